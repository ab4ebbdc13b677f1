#pragma once
// Running a call on the thread of a Qt object and waiting for it: how worker threads hand
// their work to the UI thread.

#include <functional>

class QObject;

// Runs call on context's thread and returns when it has run, with any exception it threw
// re-thrown here. Runs it directly when context is null or the caller is that thread already.
// The target thread must be serving its events, or the caller waits for ever.
void RunOnThreadOf(QObject* context, const std::function<void()>& call);
