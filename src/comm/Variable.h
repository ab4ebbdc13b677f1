#pragma once
// A device variable of the driver's report mode: the latest numbers the device reported for one
// report prefix.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct TVarDescriptor {
    std::string Name;
    int32_t Count = 1;
    // Position in the driver's variable list of the variable that selects the element; -1 = none.
    int32_t IndexVar = -1;
    uint16_t MinValue = 0;
    uint16_t MaxValue = 0;
    // Stored and returned, never interpreted.
    uint16_t AuxValue = 0;
    // Query, or the suffix after a number.
    std::string Command;
    std::string ReportPrefix;
};

class TVariable {
  public:
    explicit TVariable(const TVarDescriptor& descriptor);
    TVariable(const TVariable&) = delete;
    TVariable& operator=(const TVariable&) = delete;

    void LinkIndexVariable(TVariable* variable) { indexVariable_ = variable; }
    TVariable* IndexVariable() const { return indexVariable_; }

    // The element selected by the index variable, element 0 without one. Throws
    // std::runtime_error "Variable not initialized !" when an index variable is expected but was
    // never linked, and "Variable index out of bounds." when it selects a missing element.
    uint16_t GetValue() const;
    // Ignored unless MinValue <= value <= MaxValue.
    void SetValue(uint16_t value);
    // Stores into the element that GetValue reads, without range check.
    void ForceValue(uint16_t value);
    // With Count below 2 always element 0; otherwise an element at or beyond Count throws.
    uint16_t GetElement(int element) const;
    void SetElement(int element, uint16_t value);

    const std::string Name;
    const int32_t Count;
    const int32_t IndexVar;
    const uint16_t MinValue;
    const uint16_t MaxValue;
    const uint16_t AuxValue;
    const std::string Command;
    const std::string ReportPrefix;

  private:
    size_t ElementSlot(int element) const;
    int SelectedElement() const;

    TVariable* indexVariable_ = nullptr;
    // Read by the sequencer thread while the UI thread stores reports: each element whole.
    std::unique_ptr<std::atomic<uint16_t>[]> values_;
};
