#include "comm/Variable.h"

#include <stdexcept>

TVariable::TVariable(const TVarDescriptor& d)
    : Name(d.Name),
      Count(d.Count),
      IndexVar(d.IndexVar),
      MinValue(d.MinValue),
      MaxValue(d.MaxValue),
      AuxValue(d.AuxValue),
      Command(d.Command),
      ReportPrefix(d.ReportPrefix),
      // At least one element, so that element 0 exists even for a count of 0.
      values_(new std::atomic<uint16_t>[d.Count > 1 ? static_cast<size_t>(d.Count) : 1]) {
    const size_t n = d.Count > 1 ? static_cast<size_t>(d.Count) : 1;
    for (size_t i = 0; i < n; ++i)
        values_[i].store(0);
}

size_t TVariable::ElementSlot(int element) const {
    if (Count < 2)
        return 0;
    if (element < 0 || element >= Count)
        throw std::runtime_error("Variable index out of bounds.");
    return static_cast<size_t>(element);
}

// Any IndexVar of 0 or more selects by the linked variable, the same rule that decides whether
// a link is made.
int TVariable::SelectedElement() const {
    if (IndexVar < 0)
        return 0;
    if (!indexVariable_)
        throw std::runtime_error("Variable not initialized !");
    if (indexVariable_ == this)
        return 0;
    return indexVariable_->GetValue();
}

uint16_t TVariable::GetValue() const {
    return GetElement(SelectedElement());
}

void TVariable::SetValue(uint16_t value) {
    if (value < MinValue || value > MaxValue)
        return;
    ForceValue(value);
}

void TVariable::ForceValue(uint16_t value) {
    SetElement(SelectedElement(), value);
}

uint16_t TVariable::GetElement(int element) const {
    return values_[ElementSlot(element)].load();
}

void TVariable::SetElement(int element, uint16_t value) {
    values_[ElementSlot(element)].store(value);
}
