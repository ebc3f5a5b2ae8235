// SPDX-License-Identifier: MIT
#include "Startup.h"

#include "DebugLog.h"
#include "Globals.h"
#include "LaunchMode.h"
#include "LogText.h"
#include "MessageChannel.h"
#include "MessageProtocol.h"
#include "platform/Application.h"
#include "platform/Scheduler.h"
#include "platform/SetupInstanceBus.h"
#include "platform/system/FreeMemory.h"
#include "platform/system/ProcessFacts.h"
#include "platform/system/TerminationSignals.h"
#include "platform/x11/DisplayProbe.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vexlo {

bool checkAccessibilityPermission(DisplayProbe &display, bool prompt)
{
    const bool trusted = display.displayReachable();
    debugLog((prompt ? QStringLiteral("Accessibility check with prompt: ") : QStringLiteral("Accessibility check (no prompt): "))
             + boolText(trusted));
    return trusted;
}

int runVexlo(StartupPlatform &platform, const StartupHooks &hooks)
{
    myProcessId = platform.process.pid();
    debugLog(QStringLiteral("Vexlo Native Host starting (PID %1)...").arg(myProcessId));
    hooks.describeSession();

    const bool launchedDirectly = isLaunchedDirectly(platform.process);
    debugLog(QStringLiteral("Launched directly: ") + boolText(launchedDirectly));

    // From here on everything sent reaches the extension, an accessibility
    // error from the keyboard hook before "ready" included.
    if (!launchedDirectly)
        setProcessChannel(&platform.channel);

    if (launchedDirectly) {
        if (!platform.setupBus.claim(hooks.activateSetupWindow)) {
            debugLog(QStringLiteral("Another directly-launched instance exists, activating it"));
            platform.setupBus.activateOwner();
            return 0;
        }
        debugLog(QStringLiteral("No directly-launched instance found, we will show config"));
        const bool trusted = checkAccessibilityPermission(platform.display, true);
        debugLog(QStringLiteral("Accessibility permission: ") + boolText(trusted));
    }

    if (!platform.display.displayReachable())
        debugLog(QStringLiteral("X display unavailable (") + platform.display.failureReason()
                 + QStringLiteral("): no keyboard hook, overlay or clipboard in this instance"));

    isEventTapLeader = hooks.tryBecomeEventTapLeader();

    Application &application = platform.application;
    // A signal can arrive while the end of input is being handled: release
    // and announce each lock once.
    const auto cleanUp = [hooks, done = std::make_shared<bool>(false)] {
        if (std::exchange(*done, true))
            return;
        hooks.cleanupEventTapLock();
        hooks.cleanupUpdateCheckLock();
        // Last: the locks matter more if the browser's SIGKILL comes early.
        hooks.handOverClipboard();
    };
    TerminationSignals::install([cleanUp](int) {
        cleanUp();
        std::_Exit(0);
    });
    application.setTerminationHook([cleanUp] {
        debugLog(QStringLiteral("Application will terminate - cleaning up locks"));
        cleanUp();
    });

    if (isEventTapLeader) {
        if (hooks.setupEventTap())
            debugLog(QStringLiteral("Event tap setup complete (we are the leader)"));
        else
            debugLog(QStringLiteral("Failed to setup event tap - likely missing accessibility permission"));
    } else {
        debugLog(QStringLiteral("Not the event tap leader, will listen for notifications only"));
    }

    hooks.setupNotificationListener();

    if (!launchedDirectly) {
        if (const auto owner = hooks.detectParentBrowser()) {
            hooks.recordOwner(*owner);
            debugLog(QStringLiteral("Auto-detected owner browser: ") + owner->bundleId + QStringLiteral(" with PID ")
                     + QString::number(owner->pid));
        } else {
            debugLog(QStringLiteral("WARNING: Could not auto-detect browser, will wait for registration"));
        }
        Scheduler &scheduler = platform.scheduler;
        platform.channel.startMessageReader(
            hooks.handleMessage, [&scheduler, &application] { scheduler.post([&application] { application.terminate(); }); },
            // On the main queue, behind the work those frames put there: the
            // copies it frees are given back too.
            [&scheduler] {
                releaseSpareThumbnailBlocks();
                scheduler.post([] { releaseFreeMemory(); });
            });
        sendMessage(QJsonObject{{QStringLiteral("action"), QStringLiteral("ready")}});
        debugLog(QStringLiteral("Ready message sent"));
    }

    hooks.installAppDelegate(launchedDirectly);

    if (launchedDirectly) {
        application.setActivationPolicy(ActivationPolicy::Regular);
        hooks.startUpdater();
    } else {
        application.setActivationPolicy(ActivationPolicy::Accessory);
    }

    hooks.startPeriodicChecks();

    // Qt leaves through exit(1) when its display connection breaks; static
    // destructors would then run underneath the reader and bus threads.
    // Release the locks as on a signal and leave at once instead. Nothing of
    // ours calls exit(): every other way out ends in _Exit.
    static StartupHooks *hooksAtExit = nullptr;
    hooksAtExit = new StartupHooks(hooks);
    std::atexit([] {
        debugLog(QStringLiteral("Leaving at a library's request"));
        hooksAtExit->cleanupEventTapLock();
        hooksAtExit->cleanupUpdateCheckLock();
        std::fflush(nullptr);
        std::_Exit(1);
    });

    debugLog(QStringLiteral("Starting NSApplication run loop"));
    return application.run();
}

} // namespace vexlo
