// SPDX-License-Identifier: MIT
#include "NotificationListener.h"

#include "EventTapLeadership.h"

#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/LogText.h"
#include "core/OwnerBrowser.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

#include <QMetaType>

#include <memory>
#include <optional>

namespace vexlo {

namespace {

// Turns named notifications into messages for the extension, calls of hooks and work for the
// leadership object. The setup function moves its context into one shared object that the
// observers capture, so the hooks stay available after it returns. Payload values count only when
// present with the exact type expected, and a browser named as target is compared with the one
// that owns this process. Some work runs directly in the observer, the rest as a scheduler job, at
// once or after a delay.
std::optional<QString> stringValue(const QVariantMap &userInfo, const QString &key)
{
    const auto it = userInfo.constFind(key);
    if (it == userInfo.cend() || it->metaType().id() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// A number or a text such as "true" is refused instead of converted, so a value of the wrong type
// reads like a missing key.
std::optional<bool> boolValue(const QVariantMap &userInfo, const QString &key)
{
    const auto it = userInfo.constFind(key);
    if (it == userInfo.cend() || it->metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

// An unknown owner matches no target, so an instance that cannot name its browser does not act for
// another one.
bool isOurs(const std::optional<QString> &owner, const QString &target)
{
    return owner && *owner == target;
}

// Calling an empty std::function throws, hence the test before each optional hook.
void run(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

const QString kDirection = QStringLiteral("direction");
const QString kShowUI = QStringLiteral("showUI");
const QString kCombineWindows = QStringLiteral("combineWindows");
const QString kTargetBrowser = QStringLiteral("targetBrowser");

} // namespace

// The context holds its center, scheduler, owner and leadership by reference: sharing the context
// does not keep them alive, so they must outlive the observers and any job still waiting.
void setupNotificationListener(NotificationListenerContext context)
{
    const auto ctx = std::make_shared<const NotificationListenerContext>(std::move(context));
    NotificationCenter &center = ctx->center;
    // Captures the shared context by value, since the observers that copy this helper run after
    // the setup function has returned.
    const auto send = [ctx](const QJsonObject &message) {
        if (ctx->send)
            ctx->send(message);
    };

    center.observe(QString::fromLatin1(ctrlTabNotificationName), [ctx, send](const QVariantMap &userInfo) {
        if (userInfo.isEmpty())
            return;
        const auto direction = stringValue(userInfo, kDirection);
        const auto showUI = boolValue(userInfo, kShowUI);
        const auto combineWindows = boolValue(userInfo, kCombineWindows);
        const auto target = stringValue(userInfo, kTargetBrowser);
        // All four values are required; a payload that lacks one is dropped before any hook runs
        // or any message goes out.
        if (!direction || !showUI || !combineWindows || !target)
            return;
        // Asked anew for each notification, so the comparison uses the owner known now and not the
        // one at setup.
        const auto owner = ctx->owner.ownerBrowserBundleId();
        if (isOurs(owner, *target)) {
            debugLog(QStringLiteral("Received ctrl-tab notification for our browser: direction=") + logText(*direction)
                     + QStringLiteral(", showUI=") + boolText(*showUI));
            // The state machine posts showUI as false only for the first press of a switch, so
            // later presses leave the strip alone. The hook runs before the message goes out, so a
            // stale strip is dealt with first.
            if (!*showUI)
                run(ctx->switchStarted);
            QJsonObject message{{QStringLiteral("action"), *direction},
                                {QStringLiteral("show_ui"), *showUI},
                                {QStringLiteral("current_window_only"), !*combineWindows}};
            // The leader saw our browser's window in front at the press: the
            // extension acts on the switch even when its window no longer
            // has the focus (a window of the desktop's took the keyboard).
            bool valid = false;
            // The id travels as text. A missing or malformed one leaves valid false, and the
            // switch is still sent, just without in_front.
            const qint64 frontPid = stringValue(userInfo, QStringLiteral("frontPid")).value_or(QString()).toLongLong(&valid);
            const std::optional<pid_t> ours = ctx->owner.snapshot().ownerBrowserProcessId;
            // Compared in 64 bits: narrowed to a 32-bit id, 4294968530 would turn into 1234 and
            // could match a real process.
            if (valid && ours && frontPid == qint64(*ours))
                message.insert(QStringLiteral("in_front"), true);
            send(message);
        } else {
            debugLog(QStringLiteral("Ignoring ctrl-tab notification - target=") + logText(*target)
                     + QStringLiteral(", we are=") + logText(owner.value_or(QStringLiteral("unknown"))));
        }
    });

    center.observe(QString::fromLatin1(ctrlReleaseNotificationName), [ctx, send](const QVariantMap &userInfo) {
        // Here the target is optional: without one, every instance that hears the release ends its
        // switch. Only a target naming another browser is ignored.
        if (const auto target = stringValue(userInfo, kTargetBrowser); target && !isOurs(ctx->owner.ownerBrowserBundleId(), *target))
            return;
        debugLog(QStringLiteral("Received ctrl-release notification"));
        send({{QStringLiteral("action"), QStringLiteral("end_switch")}});
    });

    center.observe(QString::fromLatin1(requestShowUINotificationName), [ctx, send](const QVariantMap &userInfo) {
        const auto combineWindows = boolValue(userInfo, kCombineWindows);
        // Required even though the target is not, because the message carries its inverse:
        // combineWindows true gives current_window_only false.
        if (!combineWindows)
            return;
        if (const auto target = stringValue(userInfo, kTargetBrowser); target && !isOurs(ctx->owner.ownerBrowserBundleId(), *target))
            return;
        debugLog(QStringLiteral("Received request-show-ui notification"));
        // Before the extension hears of it: it answers only to confirm.
        run(ctx->revealPreparedSwitcher);
        send({{QStringLiteral("action"), QStringLiteral("request_show_ui")},
              {QStringLiteral("current_window_only"), !*combineWindows}});
    });

    center.observe(QString::fromLatin1(leaderResignedNotificationName),
                   [ctx](const QVariantMap &) { ctx->leadership.onLeaderResigned(); });

    center.observe(QString::fromLatin1(showConfigNotificationName), [ctx](const QVariantMap &) {
        debugLog(QStringLiteral("Received show-config notification"));
        // Flag and hook share one job, so allowConfigUI is already set when showSetup runs.
        ctx->scheduler.post([ctx] {
            allowConfigUI = true;
            run(ctx->showSetup);
        });
    });

    center.observe(QString::fromLatin1(copyUrlNotificationName), [ctx, send](const QVariantMap &userInfo) {
        const auto target = stringValue(userInfo, kTargetBrowser);
        // Unlike a release, a copy needs a target; otherwise each listening instance would ask its
        // own extension to copy.
        if (!target)
            return;
        if (!isOurs(ctx->owner.ownerBrowserBundleId(), *target)) {
            debugLog(QStringLiteral("Ignoring copy-url notification - not our browser"));
            return;
        }
        debugLog(QStringLiteral("Received copy-url notification for our browser"));
        send({{QStringLiteral("action"), QStringLiteral("copy_url")}});
    });

    center.observe(QString::fromLatin1(shortcutsChangedNotificationName), [ctx](const QVariantMap &) {
        debugLog(QStringLiteral("Received shortcuts-changed notification, reloading"));
        run(ctx->reloadShortcuts);
    });

    center.observe(QString::fromLatin1(triggerAppUpdateNotificationName), [ctx](const QVariantMap &) {
        debugLog(QStringLiteral("Received triggerAppUpdate notification"));
        // An empty launchedDirectly hook counts as no, so the request is then dropped before any
        // window is asked for.
        if (!ctx->launchedDirectly || !ctx->launchedDirectly())
            return;
        allowConfigUI = true;
        run(ctx->showSetup);
        run(ctx->activateApplication);
        // The check follows half a second after the setup window was requested. The job holds its
        // own reference to the context, so the hook still exists when it fires.
        ctx->scheduler.after(appUpdateCheckDelay, [ctx] { run(ctx->checkForAppUpdatesWithUI); });
    });

    center.observe(QString::fromLatin1(showExtensionUpdateNotificationName), [ctx](const QVariantMap &) {
        debugLog(QStringLiteral("Received showExtensionUpdate notification"));
        // The setup window is requested before the instructions, within the same job.
        ctx->scheduler.post([ctx] {
            allowConfigUI = true;
            run(ctx->showSetup);
            run(ctx->showExtensionUpdateInstructions);
        });
    });

    center.observe(QString::fromLatin1(updateCheckerResignedNotificationName), [ctx](const QVariantMap &) {
        debugLog(QStringLiteral("Update checker leader resigned, attempting to take over"));
        // The takeover is tried half a second after the notice, not inside the observer.
        ctx->scheduler.after(updateCheckTakeoverDelay, [ctx] { run(ctx->takeOverUpdateChecks); });
    });

    // The observers are all registered by now; the leader watch starts last, so a resignation is
    // already listened for when it begins.
    debugLog(QStringLiteral("Notification listener setup complete (PID %1, browser=%2)")
                 .arg(QString::number(myProcessId), logText(ctx->owner.ownerBrowserBundleId().value_or(QStringLiteral("unknown")))));

    // Followers look for a dead leader; the leader keeps its file in place.
    ctx->leadership.startLeaderWatch();
}

} // namespace vexlo
