// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Scheduler.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace vexlo {

// A main queue and timers on a virtual clock. Nothing runs until the test
// calls runPending() or advance(); posting is safe from any thread.
class FakeScheduler final : public Scheduler {
public:
    void post(Task task) override;
    JobHandle after(double seconds, Task task) override;
    JobHandle every(double seconds, Task task) override;

    // Runs posted tasks and timers that are due now until nothing is left.
    void runPending();
    // Moves the clock forward, running every timer in due order on the way.
    void advance(double seconds);

    double now() const { return m_now; }
    size_t pendingTimers() const;

private:
    struct Timer {
        double due;
        double interval; // 0 for one-shot
        Task task;
        std::shared_ptr<bool> cancelled;
    };
    bool runOnePosted();
    bool runOneDueTimer(double limit);

    mutable std::mutex m_mutex;
    std::deque<Task> m_posted;
    // Keyed by (due time, insertion order) so equal deadlines keep their order.
    std::map<std::pair<double, uint64_t>, Timer> m_timers;
    uint64_t m_sequence = 0;
    double m_now = 0;
};

} // namespace vexlo
