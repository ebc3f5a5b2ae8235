// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>

#include <functional>

namespace vexlo {

class EventTapLeadership;
class NotificationCenter;
class OwnerBrowser;
class Scheduler;

inline constexpr char requestShowUINotificationName[] = "com.vexlo.requestShowUI";
inline constexpr char triggerAppUpdateNotificationName[] = "com.vexlo.triggerAppUpdate";
inline constexpr char showExtensionUpdateNotificationName[] = "com.vexlo.showExtensionUpdate";
inline constexpr char updateCheckerResignedNotificationName[] = "com.vexlo.updateCheckerResigned";
inline constexpr double appUpdateCheckDelay = 0.5;
inline constexpr double updateCheckTakeoverDelay = 0.5;

// What the listeners act on. The hooks reach state whose owners live
// elsewhere (setup window, self-update, shortcut store, update checker); an
// empty hook does nothing.
struct NotificationListenerContext {
    NotificationCenter &center;
    Scheduler &scheduler;
    const OwnerBrowser &owner;
    EventTapLeadership &leadership;
    std::function<void(const QJsonObject &)> send;

    std::function<void()> takeOverUpdateChecks;         // after an update-check leader resigned
    std::function<void()> showSetup;                    // showingSetup = true
    std::function<void()> showExtensionUpdateInstructions;
    std::function<bool()> launchedDirectly;
    std::function<void()> activateApplication;          // to the front, ignoring other applications
    std::function<void()> checkForAppUpdatesWithUI;     // the self-update framework's own check
    std::function<void()> reloadShortcuts;              // read shortcuts.json, feed the tap's globals
    // The strip of our browser: a switch's first press (a strip prepared
    // for an earlier one is stale), and the end of the show delay (a strip
    // prepared meanwhile shows at once).
    std::function<void()> switchStarted;
    std::function<void()> revealPreparedSwitcher;
};

// Installs the ten observers, and the leader watch in a follower.
void setupNotificationListener(NotificationListenerContext context);

} // namespace vexlo
