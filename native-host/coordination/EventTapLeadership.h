// SPDX-License-Identifier: MIT
#pragma once

#include "LeaderLock.h"

#include "platform/Scheduler.h"

#include <functional>

namespace vexlo {

class NotificationCenter;

// Which instance hooks the keyboard. The outcome lives in the process-wide
// isEventTapLeader; this object holds the claim behind it.
class EventTapLeadership {
public:
    EventTapLeadership(LeaderLock &lock, NotificationCenter &center, Scheduler &scheduler,
                       std::function<bool()> setupEventTap, std::function<void()> releaseEventTap = {});

    bool tryBecomeEventTapLeader();
    void cleanupEventTapLock();
    // The tap lost its display for good: resign as at termination and stay
    // a follower, so that an instance that can still hook takes over.
    void leaveAfterHookLoss();

    // Handler of the resignation notification.
    void onLeaderResigned();
    // Followers look for a dead leader, and the leader for its file gone or
    // overwritten, for the life of the process: whenever the lock file
    // changes or the process it names ends, so an idle instance never looks
    // for nothing (every five seconds where the system cannot tell us).
    void startLeaderWatch();
    void watchTick();

private:
    void takeOverAfterResignation();
    void lockFileChanged();
    void look();
    void tick();
    void followHolder();

    LeaderLock &m_lock;
    NotificationCenter &m_center;
    Scheduler &m_scheduler;
    std::function<bool()> m_setupEventTap;
    std::function<void()> m_releaseEventTap;
    bool m_retired = false;
    std::unique_ptr<LockWatch> m_lockWatch;
    bool m_lookPosted = false;
    JobHandle m_watch; // the timer, without a lock watch
    JobHandle m_retry; // a tick one period later, while the file names no live holder
};

inline constexpr double leaderWatchInterval = 5.0;
inline constexpr double leaderTakeoverDelay = 0.1;

} // namespace vexlo
