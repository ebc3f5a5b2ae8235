// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace vexlo {

class Application;
class DisplayProbe;
class JsonObjectView;
class MessageChannel;
class ProcessFacts;
class Scheduler;
class SetupInstanceBus;

struct DetectedBrowser {
    QString bundleId;
    pid_t pid = 0;
};

// The platform services start-up needs.
struct StartupPlatform {
    ProcessFacts &process;
    SetupInstanceBus &setupBus;
    DisplayProbe &display;
    Application &application;
    Scheduler &scheduler;
    MessageChannel &channel;
};

// What start-up calls into the rest of the program. Each has a default that
// stands in until the part behind it exists.
struct StartupHooks {
    // Right after the first line: which desktop session this is, where that
    // is worth a line (a Wayland session).
    std::function<void()> describeSession = [] {};
    std::function<bool()> tryBecomeEventTapLeader = [] { return false; };
    std::function<bool()> setupEventTap = [] { return false; };
    std::function<void()> setupNotificationListener = [] {};
    std::function<std::optional<DetectedBrowser>()> detectParentBrowser = [] { return std::nullopt; };
    std::function<void(const DetectedBrowser &)> recordOwner = [](const DetectedBrowser &) {};
    std::function<void(const JsonObjectView &)> handleMessage = [](const JsonObjectView &) {};
    std::function<void(bool launchedDirectly)> installAppDelegate = [](bool) {};
    std::function<void()> activateSetupWindow = [] {};
    std::function<void()> startUpdater = [] {};
    std::function<void()> startPeriodicChecks = [] {};
    std::function<void()> cleanupEventTapLock = [] {};
    std::function<void()> cleanupUpdateCheckLock = [] {};
    std::function<void()> handOverClipboard = [] {};
};

bool checkAccessibilityPermission(DisplayProbe &display, bool prompt);

// Runs the start-up sequence and then the application loop. Returns the
// exit status.
int runVexlo(StartupPlatform &platform, const StartupHooks &hooks);

} // namespace vexlo
