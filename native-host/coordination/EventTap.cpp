// SPDX-License-Identifier: MIT
#include "EventTap.h"

#include "NotificationListener.h"

#include "core/DebugLog.h"
#include "core/Globals.h"
#include "platform/NotificationCenter.h"

namespace vexlo {

namespace {

// Turns keyboard events into tab switch and copy URL broadcasts while a supported browser is in
// front. The hook calls eventTapCallback, which lets stepSwitch advance the stored state and
// returns whether to swallow the key, together with a closure that performs the step's actions.
// Those actions post notifications or manage the one timer that delays the request to show the UI.
// setupEventTap has to succeed before shortcutsChanged or release has any effect, and losing the
// hook returns the object to the state before setup.
const QString kTargetBrowser = QStringLiteral("targetBrowser");
const QString kCombineWindows = QStringLiteral("combineWindows");
const QString kFrontPid = QStringLiteral("frontPid");

} // namespace

// The hook, the center and the scheduler are held by reference and must outlive this object. No
// key is grabbed until setupEventTap runs.
EventTap::EventTap(Services services)
    : m_services(std::move(services))
{
}

bool EventTap::setupEventTap()
{
    if (m_installed)
        return true;
    KeyboardHook &hook = m_services.hook;
    // Both callbacks capture this, so the object must stay alive and in place for as long as the
    // hook may call them.
    const bool started = hook.start([this](const KeyboardEvent &event) { return eventTapCallback(event); },
                                    [this] { onHookLost(); });
    QString reason;
    if (started) {
        m_grabbed = m_services.shortcuts();
        // One grabbed combination is enough to count as installed. With none, the started hook is
        // stopped again, so a failed setup can be retried from the beginning.
        if (hook.grab(combinationsToGrab(m_grabbed)) > 0) {
            m_installed = true;
            return true;
        }
        // Taken before stop(), so that stopping cannot alter the reason reported below.
        reason = hook.unavailableReason();
        hook.stop();
    } else {
        reason = hook.unavailableReason();
    }
    if (m_services.send) {
        // What the desktop says goes to the extension's popup, in place of
        // its own advice (which is about X11).
        QJsonObject error{{QStringLiteral("action"), QStringLiteral("error_no_accessibility")}};
        if (!reason.isEmpty())
            error.insert(QStringLiteral("missing"), reason);
        m_services.send(error);
    }
    return false;
}

void EventTap::shortcutsChanged()
{
    if (!m_installed)
        return;
    const ActiveShortcuts current = m_services.shortcuts();
    // Equal shortcuts leave the existing grab untouched, so this may be called after any settings
    // change.
    if (current == m_grabbed)
        return;
    m_grabbed = current;
    m_services.hook.grab(combinationsToGrab(current));
    debugLog(QStringLiteral("Keyboard hook follows the new shortcuts"));
}

void EventTap::release()
{
    if (!m_installed)
        return;
    // Cleared before the hook stops: a loss reported during stop() then finds the tap uninstalled,
    // and a deliberate release is not passed on as a lost display.
    m_installed = false;
    cancelShowUI();
    m_services.hook.stop();
}

void EventTap::onHookLost()
{
    if (!m_installed)
        return;
    m_installed = false;
    cancelShowUI();
    // The key release that would have ended a running switch can no longer arrive, so the state
    // starts over instead of waiting for it.
    m_state = {};
    // Called last, when the tap already counts as uninstalled: a release() made from inside this
    // callback returns at once.
    if (m_services.hookLost)
        m_services.hookLost();
}

KeyVerdict EventTap::eventTapCallback(const KeyboardEvent &event)
{
    const bool browserInFront = getFrontmostBrowserBundleId().has_value();
    const TapStep step = stepSwitch(m_state, event, browserInFront, m_services.shortcuts());
    // Stored before the actions run, so the next event builds on this step even if its closure has
    // not been called yet.
    m_state = step.state;
    if (step.actionCount == 0)
        return {step.swallow, {}};
    // The step is captured by value. perform() then works with this event's actions and press
    // count, even when m_state has moved on.
    return {step.swallow, [this, step] { perform(step); }};
}

void EventTap::perform(const TapStep &step)
{
    // Only the first actionCount entries belong to this step, and they run in the order stepSwitch
    // put them.
    for (std::size_t i = 0; i < step.actionCount; ++i) {
        const TapAction &action = step.actions[i];
        switch (action.kind) {
        case TapAction::PostCtrlTab:
            debugLog(QStringLiteral("Broadcasting tab switch: direction=%1, tabPressCount=%2")
                         .arg(QLatin1String(directionName(action.direction)))
                         .arg(step.state.tabPressCount));
            postCtrlTabNotification(action.direction, action.showUI);
            break;
        case TapAction::CancelShowUI:
            cancelShowUI();
            break;
        case TapAction::ScheduleShowUI:
            // The UI is requested only if the delay runs out; a CancelShowUI before that means no
            // request is posted. The handle is dropped first when the job fires, so a later cancel
            // does not reach for a finished job.
            m_showUITimer = m_services.scheduler.after(showUIDelay, [this] {
                m_showUITimer.reset();
                requestShowUI();
            });
            break;
        case TapAction::PostCtrlRelease:
            postCtrlReleaseNotification();
            break;
        case TapAction::PostCopyUrl:
            debugLog(QStringLiteral("Copy URL shortcut detected"));
            postCopyUrlNotification();
            break;
        }
    }
}

void EventTap::cancelShowUI()
{
    if (m_showUITimer)
        m_showUITimer->cancel();
    m_showUITimer.reset();
}

std::optional<QString> EventTap::getFrontmostBrowserBundleId() const
{
    std::optional<QString> front = m_services.hook.frontmostApplication();
    // Nothing in front and an unsupported program in front give the same empty result, so callers
    // need a single test.
    if (!front || !m_services.supportedBrowsers.contains(*front))
        return std::nullopt;
    return front;
}

bool EventTap::combineFor(const QString &bundleId) const
{
    // Without a callback the answer is false; calling an empty std::function would throw.
    return m_services.combineWindows && m_services.combineWindows(bundleId);
}

void EventTap::postCtrlTabNotification(Direction direction, bool showUI)
{
    // Looked up anew, since the front window may have changed after the key event was judged. If
    // no supported browser is in front by now, nothing is posted.
    const auto id = getFrontmostBrowserBundleId();
    if (!id)
        return;
    QVariantMap info{{QStringLiteral("direction"), QString::fromLatin1(directionName(direction))},
                     {QStringLiteral("showUI"), showUI},
                     {kCombineWindows, combineFor(*id)},
                     {kTargetBrowser, *id}};
    // Which process's window was in front: its host tells its extension,
    // which may no longer count as focused by the time the press reaches it.
    if (const std::optional<pid_t> pid = m_services.hook.frontmostProcess())
        info.insert(kFrontPid, QString::number(*pid));
    m_services.center.post(QString::fromLatin1(ctrlTabNotificationName), info);
    debugLog(QStringLiteral("Posted ctrl-tab notification for browser: ") + *id);
}

void EventTap::postCtrlReleaseNotification()
{
    const auto id = getFrontmostBrowserBundleId();
    if (!id)
        return;
    m_services.center.post(QString::fromLatin1(ctrlReleaseNotificationName), {{kTargetBrowser, *id}});
}

void EventTap::postCopyUrlNotification()
{
    const auto id = getFrontmostBrowserBundleId();
    if (!id)
        return;
    m_services.center.post(QString::fromLatin1(copyUrlNotificationName), {{kTargetBrowser, *id}});
    debugLog(QStringLiteral("Posted copy-url notification for browser: ") + *id);
}

// Runs from the timer, so the target is the browser in front when the delay ends, not the one in
// front when the key was pressed.
void EventTap::requestShowUI()
{
    const auto id = getFrontmostBrowserBundleId();
    if (!id)
        return;
    m_services.center.post(QString::fromLatin1(requestShowUINotificationName), {{kCombineWindows, combineFor(*id)}, {kTargetBrowser, *id}});
}

} // namespace vexlo
