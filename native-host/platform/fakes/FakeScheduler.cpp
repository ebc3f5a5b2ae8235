// SPDX-License-Identifier: MIT
#include "FakeScheduler.h"

namespace vexlo {

namespace {
// Runs posted tasks and timers on a virtual clock that moves only when told to. Timers are filed
// by due time, and each shares a cancelled flag with the job handed to the caller; cancelling sets
// the flag, and the timer is dropped when its turn comes. runPending() and advance() take posted
// tasks before timers. The mutex guards the posted queue alone, so timers and clock belong to one
// thread.
class FakeJob final : public ScheduledJob {
public:
    explicit FakeJob(std::shared_ptr<bool> cancelled) : m_cancelled(std::move(cancelled)) {}
    void cancel() override { *m_cancelled = true; }

private:
    std::shared_ptr<bool> m_cancelled;
};
} // namespace

void FakeScheduler::post(Task task)
{
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(task));
}

JobHandle FakeScheduler::after(double seconds, Task task)
{
    auto cancelled = std::make_shared<bool>(false);
    // A negative delay counts as zero; even then the task waits for the next run.
    m_timers.emplace(std::make_pair(m_now + std::max(0.0, seconds), m_sequence++),
                     Timer{m_now + std::max(0.0, seconds), 0, std::move(task), cancelled});
    return std::make_shared<FakeJob>(cancelled);
}

JobHandle FakeScheduler::every(double seconds, Task task)
{
    auto cancelled = std::make_shared<bool>(false);
    m_timers.emplace(std::make_pair(m_now + seconds, m_sequence++),
                     Timer{m_now + seconds, seconds, std::move(task), cancelled});
    return std::make_shared<FakeJob>(cancelled);
}

bool FakeScheduler::runOnePosted()
{
    Task task;
    {
        // The lock ends before the task runs, so the task can call post() itself.
        std::lock_guard lock(m_mutex);
        if (m_posted.empty())
            return false;
        task = std::move(m_posted.front());
        m_posted.pop_front();
    }
    task();
    return true;
}

bool FakeScheduler::runOneDueTimer(double limit)
{
    while (!m_timers.empty()) {
        auto it = m_timers.begin();
        if (it->first.first > limit)
            return false;
        Timer timer = std::move(it->second);
        m_timers.erase(it);
        if (*timer.cancelled)
            continue;
        m_now = std::max(m_now, timer.due);
        // The next turn is filed before the task runs, with the same flag, so a task can cancel
        // its own repetition. It counts from the due time: every(2) started at 0 runs at 2, 4 and
        // 6.
        if (timer.interval > 0) {
            double next = timer.due + timer.interval;
            m_timers.emplace(std::make_pair(next, m_sequence++),
                             Timer{next, timer.interval, timer.task, timer.cancelled});
        }
        timer.task();
        return true;
    }
    return false;
}

void FakeScheduler::runPending()
{
    while (runOnePosted() || runOneDueTimer(m_now)) {
    }
}

void FakeScheduler::advance(double seconds)
{
    // With every(2) started at 0, advance(5) runs the task at 2 and 4 and leaves the clock at 5.
    // Tasks posted by a timer run before the next timer.
    const double target = m_now + seconds;
    runPending();
    while (runOneDueTimer(target))
        runPending();
    m_now = target;
    runPending();
}

size_t FakeScheduler::pendingTimers() const
{
    size_t count = 0;
    for (const auto &[key, timer] : m_timers)
        count += *timer.cancelled ? 0 : 1;
    return count;
}

} // namespace vexlo
