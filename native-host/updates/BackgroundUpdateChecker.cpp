// SPDX-License-Identifier: MIT
#include "BackgroundUpdateChecker.h"

#include "coordination/NotificationListener.h"
#include "core/DebugLog.h"
#include "platform/NotificationCenter.h"

namespace vexlo {

// Runs the repeated update check in the instance that wins the lock. startPeriodicChecks() makes
// the first claim; an instance that loses it schedules nothing and can still be promoted by
// takeOverAfterResignation(). The timed jobs test isUpdateCheckLeader each time they fire, so the
// flag decides whether a job acts.
BackgroundUpdateChecker::BackgroundUpdateChecker(LeaderLock &lock, NotificationCenter &center, Scheduler &scheduler,
                                                 std::function<void()> checkForUpdates)
    : m_lock(lock)
    , m_center(center)
    , m_scheduler(scheduler)
    , m_checkForUpdates(std::move(checkForUpdates))
    , m_self(std::make_shared<BackgroundUpdateChecker *>(this))
{
}

BackgroundUpdateChecker::~BackgroundUpdateChecker() = default;

// Only claims the lock and logs; setting isUpdateCheckLeader is left to the callers.
bool BackgroundUpdateChecker::tryBecomeUpdateCheckLeader()
{
    const auto attempt = m_lock.tryClaim();
    if (!attempt.won)
        return false;
    debugLog(QStringLiteral("We (PID %1) are the update check leader").arg(attempt.me));
    return true;
}

void BackgroundUpdateChecker::cleanupUpdateCheckLock()
{
    if (!isUpdateCheckLeader)
        return;
    // The lock is given up before the announcement, so an instance that reacts to it does not find
    // the lock still held by this one.
    m_lock.resign();
    m_center.post(QString::fromLatin1(updateCheckerResignedNotificationName));
}

void BackgroundUpdateChecker::startPeriodicChecks()
{
    isUpdateCheckLeader = tryBecomeUpdateCheckLeader();
    if (!isUpdateCheckLeader) {
        debugLog(QStringLiteral("Not the update check leader, skipping periodic checks"));
        return;
    }
    startCheckSchedule();
}

void BackgroundUpdateChecker::takeOverAfterResignation()
{
    // A leader that went on from here would start a second schedule beside its running one.
    if (isUpdateCheckLeader)
        return;
    if (!tryBecomeUpdateCheckLeader())
        return;
    isUpdateCheckLeader = true;
    debugLog(QStringLiteral("Took over as update check leader"));
    startCheckSchedule();
}

void BackgroundUpdateChecker::startCheckSchedule()
{
    const std::weak_ptr<BackgroundUpdateChecker *> weak = m_self;
    const auto fire = [weak] {
        const auto self = weak.lock();
        if (!self || !(*self)->isUpdateCheckLeader)
            return;
        (*self)->m_checkForUpdates();
    };
    // Both jobs share one closure. Only the repeating job's handle is kept; the first check relies
    // on the tests inside the closure to do nothing when it is no longer wanted.
    m_scheduler.after(firstUpdateCheckDelay, fire);
    checkTimer = m_scheduler.every(updateCheckInterval, fire);
}

} // namespace vexlo
