// SPDX-License-Identifier: MIT
#include "EventTapLeadership.h"

#include "core/DebugLog.h"
#include "core/Globals.h"
#include "platform/NotificationCenter.h"

namespace vexlo {

EventTapLeadership::EventTapLeadership(LeaderLock &lock, NotificationCenter &center, Scheduler &scheduler,
                                       std::function<bool()> setupEventTap, std::function<void()> releaseEventTap)
    : m_lock(lock)
    , m_center(center)
    , m_scheduler(scheduler)
    , m_setupEventTap(std::move(setupEventTap))
    , m_releaseEventTap(std::move(releaseEventTap))
{
}

bool EventTapLeadership::tryBecomeEventTapLeader()
{
    const auto attempt = m_lock.tryClaim();
    const pid_t me = attempt.me;
    if (attempt.guardBusy) {
        debugLog(QStringLiteral("Another Vexlo instance (PID %1) owns the event tap, we (PID %2) will listen only")
                     .arg(attempt.guardHolder.value_or(-1))
                     .arg(me));
        return false;
    }
    switch (attempt.found.kind) {
    case LockHolder::Absent:
        break;
    case LockHolder::Unreadable:
        debugLog(QStringLiteral("Lock file exists but couldn't read PID - removing"));
        break;
    case LockHolder::Dead:
        debugLog(QStringLiteral("Lock file has dead PID %1 - removing stale lock").arg(attempt.found.pid));
        break;
    case LockHolder::NotVexlo:
        debugLog(QStringLiteral("Lock file has PID %1 but it's not Vexlo - removing stale lock").arg(attempt.found.pid));
        break;
    case LockHolder::LiveVexlo:
        if (attempt.won)
            break;
        debugLog(QStringLiteral("Another Vexlo instance (PID %1) owns the event tap, we (PID %2) will listen only")
                     .arg(attempt.found.pid)
                     .arg(me));
        return false;
    }
    if (attempt.writeError) {
        debugLog(QStringLiteral("Failed to write lock file: ") + *attempt.writeError);
        return false;
    }
    debugLog(QStringLiteral("We (PID %1) are now the event tap leader").arg(me));
    return true;
}

void EventTapLeadership::cleanupEventTapLock()
{
    if (!isEventTapLeader)
        return;
    // The successor grabs the same keys as soon as it hears of us: ours must
    // be gone from the display by then.
    if (m_releaseEventTap)
        m_releaseEventTap();
    m_lock.resign();
    debugLog(QStringLiteral("Cleaned up event tap lock file"));
    m_center.post(QString::fromLatin1(leaderResignedNotificationName));
    debugLog(QStringLiteral("Posted leader-resigned notification"));
}

void EventTapLeadership::leaveAfterHookLoss()
{
    if (!isEventTapLeader)
        return;
    debugLog(QStringLiteral("Keyboard hook lost its display, leaving the event tap leadership"));
    cleanupEventTapLock();
    isEventTapLeader = false;
    m_retired = true;
}

void EventTapLeadership::onLeaderResigned()
{
    debugLog(QStringLiteral("Received leader-resigned notification"));
    if (isEventTapLeader || m_retired)
        return;
    m_scheduler.after(leaderTakeoverDelay, [this] { takeOverAfterResignation(); });
}

void EventTapLeadership::takeOverAfterResignation()
{
    if (!tryBecomeEventTapLeader())
        return;
    isEventTapLeader = true;
    if (m_setupEventTap())
        debugLog(QStringLiteral("Successfully became new event tap leader after resignation"));
    else
        debugLog(QStringLiteral("Failed to setup event tap after becoming leader"));
}

void EventTapLeadership::startLeaderWatch()
{
    m_lockWatch = m_lock.watch([this] { lockFileChanged(); });
    if (!m_lockWatch) {
        m_watch = m_scheduler.every(leaderWatchInterval, [this] { watchTick(); });
        return;
    }
    // Once now, to learn which process to follow.
    lockFileChanged();
}

// Changes come in bursts (a temporary file, its rename; a leader's end and
// its file's removal): one look at the end of the burst.
void EventTapLeadership::lockFileChanged()
{
    if (m_lookPosted)
        return;
    m_lookPosted = true;
    m_scheduler.post([this] {
        m_lookPosted = false;
        look();
    });
}

// What a tick would do, as soon as it has something to find. Only an absent
// file waits one watch period: a leader that quits removes its file a moment
// before it announces its resignation, and the takeover that announcement
// starts is the one that should win.
void EventTapLeadership::look()
{
    if (m_retired || m_lock.holdsClaim() || m_lock.inspect().kind != LockHolder::Absent) {
        watchTick();
        return;
    }
    followHolder();
}

void EventTapLeadership::watchTick()
{
    tick();
    followHolder();
}

void EventTapLeadership::followHolder()
{
    if (!m_lockWatch)
        return;
    const LockHolder holder = m_retired || m_lock.holdsClaim() ? LockHolder{} : m_lock.inspect();
    const bool live = holder.kind == LockHolder::LiveVexlo || holder.kind == LockHolder::NotVexlo;
    m_lockWatch->follow(live ? std::optional<pid_t>(holder.pid) : std::nullopt);
    const bool unclaimed = !m_retired && !m_lock.holdsClaim()
                           && (holder.kind == LockHolder::Absent || holder.kind == LockHolder::Dead);
    if (!unclaimed) {
        if (m_retry)
            m_retry->cancel();
        m_retry.reset();
        return;
    }
    // Nobody has it yet. A claimer that writes its id is a change we hear
    // of; one that dies first, or a write that keeps failing, is not.
    if (!m_retry)
        m_retry = m_scheduler.after(leaderWatchInterval, [this] {
            m_retry.reset();
            watchTick();
        });
}

void EventTapLeadership::tick()
{
    if (m_retired)
        return;
    // The leader watches too: a file deleted or overwritten under it would
    // otherwise leave followers asking for the lead every tick, for as long
    // as it lives.
    if (m_lock.holdsClaim()) {
        if (m_lock.restore())
            debugLog(QStringLiteral("Restored event tap lock file"));
        return;
    }
    const LockHolder holder = m_lock.inspect();
    switch (holder.kind) {
    case LockHolder::Absent:
        debugLog(QStringLiteral("No lock file exists, attempting to become leader"));
        // A leader whose file vanished has just written it again; its tap
        // is already installed and must not be installed twice.
        if (!tryBecomeEventTapLeader() || isEventTapLeader.exchange(true))
            return;
        if (m_setupEventTap())
            debugLog(QStringLiteral("Successfully became event tap leader (no previous lock file)"));
        return;
    case LockHolder::Unreadable:
    case LockHolder::NotVexlo:
    case LockHolder::LiveVexlo:
        return;
    case LockHolder::Dead:
        debugLog(QStringLiteral("Detected dead leader (PID %1), attempting to take over").arg(holder.pid));
        if (!tryBecomeEventTapLeader() || isEventTapLeader.exchange(true))
            return;
        if (m_setupEventTap())
            debugLog(QStringLiteral("Successfully became event tap leader after detecting dead leader"));
        return;
    }
}

} // namespace vexlo
