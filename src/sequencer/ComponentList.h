#pragma once
// The component choice of manual mode: group headers, each followed by the components of its
// group, each component with a check mark. The sequencer fills it from the revision list and
// reads the marks during a run; the component selection dialog shows it and changes the marks.
//
// Threads: the dialog (UI thread) and the run (sequencer thread) may look at it at the same
// time, so every access takes the list's own lock and hands out copies.

#include <mutex>
#include <string>
#include <vector>

struct TComponentEntry {
    std::string Name;
    bool Header = false;
    bool Checked = false;
};

class TComponentList {
  public:
    TComponentList() = default;
    TComponentList(const TComponentList&) = delete;
    TComponentList& operator=(const TComponentList&) = delete;

    // Appends an entry, unchecked, and returns its index.
    int Add(const std::string& name, bool header);
    void Clear();
    int Count() const;
    // Entries that are not headers.
    int ComponentCount() const;
    // A copy of entry index; a default entry when index is out of range.
    TComponentEntry Item(int index) const;
    std::vector<TComponentEntry> Items() const;

    // Index of the first entry of that name, compared without regard to case (header or not);
    // -1 when absent.
    int IndexOf(const std::string& name) const;

    // Headers carry no mark: setting one is ignored.
    void SetChecked(int index, bool checked);
    // Every entry that is not a header.
    void SetAllChecked(bool checked);
    // The rows after the header up to the next header: unticked all when all are ticked,
    // otherwise ticked all. Nothing for a row that is not a header, or a header without rows.
    void ToggleGroup(int headerIndex);

  private:
    mutable std::mutex lock_;
    std::vector<TComponentEntry> entries_;
};
