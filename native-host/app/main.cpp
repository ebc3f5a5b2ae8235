// SPDX-License-Identifier: MIT
// The vexlo executable: wires the platform services to the program's parts.
#include "AppDelegate.h"
#include "config/BrowserConfigManager.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/MessageChannel.h"
#include "core/MessageProtocol.h"
#include "core/OwnerBrowser.h"
#include "core/ParentBrowser.h"
#include "core/Startup.h"
#include "coordination/EventTapLeadership.h"
#include "coordination/LeaderLock.h"
#include "coordination/NotificationListener.h"
#include "overlay/ModelScheduler.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/DBusSetupInstanceBus.h"
#include "platform/DisplayProbe.h"
#include "platform/Folders.h"
#include "platform/HttpClient.h"
#include "platform/ImageDecoder.h"
#include "platform/LockFiles.h"
#include "platform/ProcessFacts.h"
#include "platform/ProcessProbe.h"
#include "platform/ProcessTree.h"
#include "platform/QtApplication.h"
#include "platform/QtClipboard.h"
#include "platform/QtScheduler.h"
#include "updates/BackgroundUpdateChecker.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace vexlo;

int main(int argc, char **argv)
{
    // A browser that closed our stdout must not kill us silently before the
    // clean-up; a failed write is enough.
    std::signal(SIGPIPE, SIG_IGN);

    const Folders folders = Folders::fromEnvironment();
    configureDebugLog({DEBUG_LOGGING, folders.inHome(QString::fromLatin1(DEBUG_LOG_FILE)), STDERR_FILENO, {}});

    // The keyboard hook, the overlay and the clipboard need X, so the platform
    // is ours to choose, whatever the environment names (an inherited
    // "wayland" without its plugin, or a typo, would abort the process).
    // Without an X server the native host keeps serving its channel: Qt falls
    // back to its offscreen platform, and start-up logs why.
    const QByteArray inheritedPlatform = qgetenv("QT_QPA_PLATFORM");
    if (!inheritedPlatform.isEmpty() && inheritedPlatform != "xcb" && inheritedPlatform != "xcb;offscreen")
        debugLog(QStringLiteral("Ignoring QT_QPA_PLATFORM=") + QString::fromLocal8Bit(inheritedPlatform)
                 + QStringLiteral(": Vexlo runs on X (xcb), or offscreen without an X server"));
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    // While Qt starts, its complaints (a failed X connection among them) would
    // come before our first line; start-up logs the reason itself. A fatal
    // one is still written down, since the process ends with it. After that,
    // Qt's warnings belong in our log.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg)
            debugLog(QStringLiteral("Qt: ") + message);
    });

    // Qt takes no options from our command line: only the extension origin counts.
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        debugLog(QStringLiteral("Qt: ") + message);
    });

    QtDisplayProbe display;
    LinuxProcessFacts process(argc, argv);
    DBusSetupInstanceBus setupBus;
    QtApplication application;
    QtScheduler scheduler;
    MessageChannel channel(STDIN_FILENO, STDOUT_FILENO);
    StartupPlatform platform{process, setupBus, display, application, scheduler, channel};

    QtHttpClient http;
    DBusNotificationCenter notifications;
    BrowserConfigManager::setSharedFactory([&] {
        return std::make_unique<BrowserConfigManager>(BrowserConfigManager::Services{
            folders, scheduler, notifications, http, BrowserConfigManager::defaultVendorBaseUrl()});
    });
    ProcProcessTree processTree;

    StartupHooks hooks;
    hooks.detectParentBrowser = [&processTree]() -> std::optional<DetectedBrowser> {
        // The manager comes into being at its first use, inside the walk.
        return detectParentBrowser(processTree, [] { return BrowserConfigManager::shared().enabledBundleIds(); });
    };

    LinuxLockFiles lockFiles;
    LinuxProcessProbe processProbe;
    LeaderLock eventTapLock(folders.inHome(QString::fromLatin1(eventTapLockFile)), lockFiles, processProbe);
    LeaderLock updateCheckLock(folders.inHome(QString::fromLatin1(updateCheckerLockFile)), lockFiles, processProbe);
    // Until the keyboard hook exists the leader has no tap, and says so only in its log.
    const std::function<bool()> setupEventTap = [] { return false; };
    EventTapLeadership eventTapLeadership(eventTapLock, notifications, scheduler, setupEventTap);
    const std::function<void()> checkForUpdates = [] {};
    BackgroundUpdateChecker updateChecker(updateCheckLock, notifications, scheduler, checkForUpdates);
    bool launchedDirectly = false;

    hooks.tryBecomeEventTapLeader = [&] { return eventTapLeadership.tryBecomeEventTapLeader(); };
    hooks.setupEventTap = setupEventTap;
    hooks.setupNotificationListener = [&] {
        setupNotificationListener({
            .center = notifications,
            .scheduler = scheduler,
            .owner = OwnerBrowser::shared(),
            .leadership = eventTapLeadership,
            .send = sendMessage,
            .takeOverUpdateChecks = [&] { updateChecker.takeOverAfterResignation(); },
            .showSetup = [] { BrowserConfigManager::shared().setShowingSetup(true); },
            .showExtensionUpdateInstructions = [] { BrowserConfigManager::shared().setShowExtensionUpdateInstructions(true); },
            .launchedDirectly = [&] { return launchedDirectly; },
            .activateApplication = {},
            .checkForAppUpdatesWithUI = {},
            .reloadShortcuts = [] { BrowserConfigManager::shared().loadShortcuts(); },
        });
        if (!notifications.isListening())
            debugLog(QStringLiteral("Session bus unavailable (") + notifications.failureReason()
                     + QStringLiteral("): no notifications between instances"));
    };
    // The setup instance offers application updates itself, through its updater.
    hooks.startUpdater = [&] { updateChecker.skipAppUpdateNotifications = true; };
    hooks.startPeriodicChecks = [&] { updateChecker.startPeriodicChecks(); };
    hooks.cleanupEventTapLock = [&] { eventTapLeadership.cleanupEventTapLock(); };
    hooks.cleanupUpdateCheckLock = [&] {
        updateChecker.cleanupUpdateCheckLock();
        // The process ends right after: the resignations must have reached the bus.
        notifications.flush();
    };
    installModelScheduler(scheduler);
    QtClipboard clipboard;
    // Within the exit budget: the browser kills a host about 2 s after
    // closing its pipes, and the locks are released before this.
    hooks.handOverClipboard = [&clipboard] { clipboard.handOver(std::chrono::milliseconds(100)); };
    MessageProtocol protocol(ProtocolCollaborators{
        scheduler,
        VexloState::shared(),
        ToastManager::shared(),
        clipboard,
        OwnerBrowser::shared(),
        std::make_shared<QtImageDecoder>(),
        [] {
            const ShortcutsConfiguration shortcuts = BrowserConfigManager::shared().currentShortcuts();
            return ShortcutLabels{shortcuts.tabSwitch.displayString(), shortcuts.copyUrl.displayString()};
        },
        [&hooks] { return hooks.detectParentBrowser(); },
        sendMessage,
    });
    installMessageProtocol(&protocol);
    hooks.handleMessage = handleMessage;
    // Windows come in through these seams as their parts land.
    NoOverlayPanels panels;
    NoSetupWindows setupWindows;
    AppDelegate appDelegate({
        .application = application,
        .mainQueue = scheduler,
        .panels = panels,
        .setup = setupWindows,
        .state = VexloState::shared(),
        .toasts = ToastManager::shared(),
        .config = []() -> BrowserConfigManager & { return BrowserConfigManager::shared(); },
    });
    hooks.installAppDelegate = [&](bool direct) {
        launchedDirectly = direct;
        appDelegate.launchedDirectly = direct;
        // The platform's "finished launching": the first pass of the run loop.
        scheduler.post([&appDelegate] { appDelegate.applicationDidFinishLaunching(); });
    };
    hooks.activateSetupWindow = [&appDelegate] { appDelegate.applicationShouldHandleReopen(); };
    hooks.recordOwner = [](const DetectedBrowser &browser) {
        OwnerBrowser::shared().update([&](OwnerBrowser::Snapshot &owner) {
            owner.ownerBrowserBundleId = browser.bundleId;
            owner.ownerBrowserProcessId = browser.pid;
        });
    };

    const int status = runVexlo(platform, hooks);
    // The reader thread may still be blocked in read(2); leave without running
    // static destructors underneath it.
    std::fflush(nullptr);
    std::_Exit(status);
}
