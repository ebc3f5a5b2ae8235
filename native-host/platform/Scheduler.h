// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>

namespace vexlo {

// A job scheduled on the main loop that can be cancelled before it runs.
// Cancelling a job that already ran (or was cancelled) does nothing.
class ScheduledJob {
public:
    virtual ~ScheduledJob() = default;
    virtual void cancel() = 0;
};

using JobHandle = std::shared_ptr<ScheduledJob>;

// The main queue and its timers. Everything the logic defers goes through
// here, so tests can drive it with a virtual clock.
class Scheduler {
public:
    using Task = std::function<void()>;
    virtual ~Scheduler() = default;

    // Runs the task on the main thread, after the tasks posted before it.
    // Callable from any thread.
    virtual void post(Task task) = 0;

    // Runs the task once on the main thread after `seconds`. Main thread only.
    virtual JobHandle after(double seconds, Task task) = 0;

    // Runs the task every `seconds`, the first time one interval from now.
    // Main thread only.
    virtual JobHandle every(double seconds, Task task) = 0;
};

} // namespace vexlo
