// SPDX-License-Identifier: MIT
#pragma once

#include "coordination/LeaderLock.h"
#include "platform/Scheduler.h"

#include <functional>
#include <memory>

namespace vexlo {

class NotificationCenter;

inline constexpr char updateCheckerLockFile[] = ".vexlo_updatechecker.lock";
inline constexpr double firstUpdateCheckDelay = 30.0;
inline constexpr double updateCheckInterval = 14400.0;

// Only one instance polls the vendor's version document: the one holding the
// update-check lock, which is independent of the keyboard-hook lock.
class BackgroundUpdateChecker {
public:
    BackgroundUpdateChecker(LeaderLock &lock, NotificationCenter &center, Scheduler &scheduler,
                            std::function<void()> checkForUpdates);
    ~BackgroundUpdateChecker();

    bool isUpdateCheckLeader = false;
    JobHandle checkTimer;

    bool tryBecomeUpdateCheckLeader();
    void cleanupUpdateCheckLock();
    void startPeriodicChecks();
    // Runs half a second after a leader announced its resignation.
    void takeOverAfterResignation();

private:
    void startCheckSchedule();

    LeaderLock &m_lock;
    NotificationCenter &m_center;
    Scheduler &m_scheduler;
    std::function<void()> m_checkForUpdates;
    // The schedule's jobs hold this weakly and stop acting once the checker is gone.
    std::shared_ptr<BackgroundUpdateChecker *> m_self;
};

} // namespace vexlo
