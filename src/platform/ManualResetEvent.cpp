/*
 * Set and Reset change the flag under the lock that Wait sleeps on, so no Set is lost between a
 * waiter's check and its sleep.
 */
#include "platform/ManualResetEvent.h"

#include <chrono>

void TEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void TEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool TEvent::IsSet() const {
    return set_.load();
}

bool TEvent::Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A negative ms waits with no limit.
    if (ms < 0) {
        changed_.wait(lock, [this] { return set_.load(); });
        return true;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set_.load(); });
}
