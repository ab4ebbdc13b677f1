/*
 * Keeps the headers and components in one flat vector behind a single mutex. Each method holds the
 * lock for its whole body and returns counts, indexes or copies, never references into the vector.
 * A header's group is the run of non-header entries after it, up to the next header. Marks change
 * only on non-header entries.
 */
#include "sequencer/ComponentList.h"

#include "platform/Text.h"

int TComponentList::Add(const std::string& name, bool header) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(TComponentEntry{name, header, false});
    // The new entry is the last one, so its index is the size minus one.
    return static_cast<int>(entries_.size()) - 1;
}

void TComponentList::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
}

int TComponentList::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(entries_.size());
}

int TComponentList::ComponentCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    for (const auto& entry : entries_)
        if (!entry.Header)
            ++count;
    return count;
}

TComponentEntry TComponentList::Item(int index) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || index >= static_cast<int>(entries_.size()))
        return {};
    return entries_[static_cast<size_t>(index)];
}

std::vector<TComponentEntry> TComponentList::Items() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy made under the lock, so the dialog can walk it while the run changes marks.
    return entries_;
}

int TComponentList::IndexOf(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (SameText(entries_[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

void TComponentList::SetChecked(int index, bool checked) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || index >= static_cast<int>(entries_.size()))
        return;
    auto& entry = entries_[static_cast<size_t>(index)];
    if (!entry.Header)
        entry.Checked = checked;
}

void TComponentList::SetAllChecked(bool checked) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : entries_)
        if (!entry.Header)
            entry.Checked = checked;
}

void TComponentList::ToggleGroup(int headerIndex) {
    std::lock_guard<std::mutex> guard(lock_);
    if (headerIndex < 0 || headerIndex >= static_cast<int>(entries_.size()) ||
        !entries_[static_cast<size_t>(headerIndex)].Header)
        return;
    size_t end = static_cast<size_t>(headerIndex) + 1;
    bool allChecked = true;
    // With a header at 2, components at 3 and 4 and a header at 5, the scan stops with end at 5.
    while (end < entries_.size() && !entries_[end].Header) {
        allChecked = allChecked && entries_[end].Checked;
        ++end;
    }
    // An empty group leaves end at headerIndex + 1, so nothing changes. Marks true,false give
    // allChecked false, and both become ticked.
    for (size_t i = static_cast<size_t>(headerIndex) + 1; i < end; ++i)
        entries_[i].Checked = !allChecked;
}
