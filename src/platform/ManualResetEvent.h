#pragma once
// A manual-reset event: once set it stays set, releasing every waiter, until someone resets it.

#include <atomic>
#include <condition_variable>
#include <mutex>

class TEvent {
  public:
    explicit TEvent(bool initiallySet = false) : set_(initiallySet) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    // Lock-free, so that a waiter may poll it.
    bool IsSet() const;
    // Waits until the event is set or ms milliseconds have passed; true when it is set.
    bool Wait(int ms);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> set_;
};
