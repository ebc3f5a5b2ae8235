// SPDX-License-Identifier: MIT
// The vexlo executable: wires the platform services to the program's parts.
#include "AppDelegate.h"
#include "config/BrowserConfigManager.h"
#include "coordination/EventTap.h"
#include "coordination/EventTapLeadership.h"
#include "coordination/LeaderLock.h"
#include "coordination/NotificationListener.h"
#include "coordination/ShortcutStateMachine.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/LogText.h"
#include "core/MessageChannel.h"
#include "core/MessageProtocol.h"
#include "core/OwnerBrowser.h"
#include "core/ParentBrowser.h"
#include "core/Startup.h"
#include "overlay/BrowserWindowLocator.h"
#include "overlay/FaviconLoader.h"
#include "overlay/ModelScheduler.h"
#include "overlay/OverlayController.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/CompositorAdapter.h"
#include "platform/CompositorServices.h"
#include "platform/dbus/DBusDesktopNotifications.h"
#include "platform/dbus/DBusNotificationCenter.h"
#include "platform/dbus/DBusSetupInstanceBus.h"
#include "platform/DesktopSession.h"
#include "platform/DesktopWindows.h"
#include "platform/qt/HttpClient.h"
#include "platform/qt/ImageDecoder.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtScheduler.h"
#include "platform/system/Folders.h"
#include "platform/system/FreeMemory.h"
#include "platform/system/LockFiles.h"
#include "platform/system/ProcessFacts.h"
#include "platform/system/ProcessProbe.h"
#include "platform/system/ProcessTree.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/CompositorLoss.h"
#include "platform/x11/DisplayLoss.h"
#include "platform/x11/DisplayProbe.h"
#include "setup/SetupWindow.h"
#include "updates/BackgroundUpdateChecker.h"
#include "updates/UpdateDialog.h"
#include "updates/UpdateNotifier.h"
#include "updates/UpdaterViewModel.h"
#include "updates/VersionCheck.h"

#include <QApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace vexlo;

namespace {

// Qt's warnings may quote what came from outside: a bus message, an image, an address.
constexpr qsizetype kQtMessageLength = 1000;

QSet<QString> catalogueIds()
{
    QSet<QString> ids;
    for (const BrowserInfo &browser : knownBrowsers())
        ids.insert(browser.id);
    return ids;
}

ActiveShortcuts activeShortcuts()
{
    return {tabSwitchKeyCode, tabSwitchModifiers, copyUrlKeyCode, copyUrlModifiers};
}

// "Cycle through all windows" of the browser in front. The setting may have
// changed in another instance since this one started, so the saved file is
// read; the manager's copy serves when it cannot be.
bool combineAllWindowsOf(const QString &bundleId)
{
    const BrowserConfigManager &config = BrowserConfigManager::shared();
    QFile file(config.configPath());
    std::optional<QList<BrowserInfo>> saved;
    if (file.open(QIODevice::ReadOnly))
        saved = decodeBrowserInfoList(file.readAll());
    for (const BrowserInfo &browser : saved ? *saved : config.browsers()) {
        if (browser.id == bundleId)
            return browser.combineAllWindows;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    keepOneAllocatorArena();

    // Our watchdog, started by ourselves: nothing else of the program runs.
    if (argc == 2 && std::strcmp(argv[1], watchdogArgument) == 0)
        return runWatchdog(3);

    // A browser that closed our stdout must not kill us silently before the
    // clean-up; a failed write is enough.
    std::signal(SIGPIPE, SIG_IGN);

    const Folders folders = Folders::fromEnvironment();
    configureDebugLog({DEBUG_LOGGING, folders.inHome(QString::fromLatin1(DEBUG_LOG_FILE)), STDERR_FILENO, {}});

    // The keyboard hook, the overlay and the clipboard need a display server
    // we can work with, so the platform is ours to choose, whatever the
    // environment names (an inherited "wayland" without its plugin, or a
    // typo, would abort the process): X (xcb), or Wayland under a compositor
    // we have an adapter for. Without a display the native host keeps
    // serving its channel: Qt falls back to its offscreen platform, and
    // start-up logs why.
    const DesktopSession session = detectDesktopSession();
    const QByteArray qtPlatform = session.qtPlatform();
    const QByteArray inheritedPlatform = qgetenv("QT_QPA_PLATFORM");
    if (!inheritedPlatform.isEmpty() && inheritedPlatform != qtPlatform
        && inheritedPlatform != qtPlatform.left(qtPlatform.indexOf(';'))) {
        debugLog(QStringLiteral("Ignoring QT_QPA_PLATFORM=") + logText(QString::fromLocal8Bit(inheritedPlatform))
                 + (session.hasAdapter()
                        ? QStringLiteral(": Vexlo runs on Wayland here, or X (xcb), or offscreen without a display")
                        : QStringLiteral(": Vexlo runs on X (xcb), or offscreen without an X server")));
    }
    qputenv("QT_QPA_PLATFORM", qtPlatform);
    // Wayland compositors know our windows by this (their app_id).
    QGuiApplication::setDesktopFileName(QStringLiteral("vexlo"));
    // While Qt starts, its complaints (a failed X connection among them) would
    // come before our first line; start-up logs the reason itself. A fatal
    // one is still written down, since the process ends with it. After that,
    // Qt's warnings belong in our log.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg)
            debugLog(QStringLiteral("Qt: ") + logText(message, kQtMessageLength));
    });

    // Qt takes no options from our command line: only the extension origin counts.
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        debugLog(QStringLiteral("Qt: ") + logText(message, kQtMessageLength));
        // Qt warns of a broken display connection right before its exit(1),
        // and of a broken Wayland connection before its _exit().
        leaveIfTheDisplayIsLost();
        leaveIfTheCompositorIsLost(message);
    });

    QtDisplayProbe display;
    LinuxProcessFacts process(argc, argv);
    DBusSetupInstanceBus setupBus;
    QtApplication application;
    QtScheduler scheduler;
    MessageChannel channel(STDIN_FILENO, STDOUT_FILENO);
    StartupPlatform platform{process, setupBus, display, application, scheduler, channel};

    QtHttpClient http;
    // The notifications between instances on connections of their own: a
    // flood of them can cost the connection that carries them, never the one
    // that owns our bus name and talks to the notification server.
    DBusNotificationCenter notifications({
        .scheduler = scheduler,
        .connect = [count = 0]() mutable {
            return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                 QStringLiteral("vexlo-notifications-%1").arg(count++));
        },
        .log = [](const QString &line) { debugLog(line); },
    });
    BrowserConfigManager::setSharedFactory([&] {
        return std::make_unique<BrowserConfigManager>(BrowserConfigManager::Services{
            folders, scheduler, notifications, http, BrowserConfigManager::defaultVendorBaseUrl()});
    });
    // Updates: the version document and our updater with its dialog.
    QtHttpClient versionHttp(versionDocumentMaxBytes);
    VersionSource versions(versionHttp, scheduler, BrowserConfigManager::defaultVendorBaseUrl());
    QtUpdateDialogs updateDialogs;
    UpdaterViewModel updaterViewModel(versions, updateDialogs);
    // What the setup window says about the desktop: that it has no adapter,
    // or what the adapter has to say (on GNOME: what the Shell extension
    // lacks, with the offer to install it).
    DesktopNotice desktopNotice = session.adapter && session.adapter->setupNotice
        ? session.adapter->setupNotice(folders.home)
        : DesktopNotice{session.unsupportedNotice(), {}, {}, {}};
    // The shortcuts the desktop keeps for others, once its services exist.
    auto takenShortcuts = std::make_shared<std::function<QStringList()>>();
    desktopNotice.shortcutsTaken = [takenShortcuts] { return *takenShortcuts ? (*takenShortcuts)() : QStringList(); };
    SetupWindowController setupWindows({
        .application = application,
        .updater = updaterViewModel,
        .config = []() -> BrowserConfigManager & { return BrowserConfigManager::shared(); },
#ifdef VEXLO_TEST_HOOKS
        // Tests find the window's controls through this file (test builds only).
        .widgetDumpPath = qEnvironmentVariable("VEXLO_TEST_WIDGET_DUMP"),
#else
        .widgetDumpPath = {},
#endif
        .desktopNotice = desktopNotice,
    });
    ProcProcessTree processTree;
    LinuxProcessProbe processProbe;
    const RuntimeFolder runtime = runtimeFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), folders.home);
    CompositorServices compositor = createCompositorServices({
        .session = session,
        .processes = processTree,
        .probe = processProbe,
        .scheduler = scheduler,
        .runtimeFolder = runtime.path,
        .log = [](const QString &line) { debugLog(line); },
    });

    *takenShortcuts = [&compositor] {
        if (!compositor.takenShortcuts)
            return QStringList();
        const ShortcutsConfiguration shortcuts = BrowserConfigManager::shared().shortcuts();
        return compositor.takenShortcuts(combinationsToGrab({shortcuts.tabSwitch.keyCode, shortcuts.tabSwitch.modifiers,
                                                            shortcuts.copyUrl.keyCode, shortcuts.copyUrl.modifiers}));
    };

    StartupHooks hooks;
    // X11 sessions keep their start-up lines as they always were, unless
    // the runtime folder is amiss.
    hooks.describeSession = [&session, &runtime] {
        if (session.isWayland())
            debugLog(session.describe());
        if (runtime.problem)
            debugLog(*runtime.problem);
    };
    hooks.detectParentBrowser = [&processTree]() -> std::optional<DetectedBrowser> {
        // The manager comes into being at its first use, inside the walk.
        return detectParentBrowser(processTree, [] { return BrowserConfigManager::shared().enabledBundleIds(); });
    };

    LinuxLockFiles lockFiles;
    LeaderLock eventTapLock(folders.inHome(QString::fromLatin1(eventTapLockFile)), lockFiles, processProbe);
    LeaderLock updateCheckLock(folders.inHome(QString::fromLatin1(updateCheckerLockFile)), lockFiles, processProbe);
    EventTapLeadership *leadershipOfTap = nullptr;
    EventTap eventTap({
        .hook = *compositor.keyboardHook,
        .center = notifications,
        .scheduler = scheduler,
        .supportedBrowsers = catalogueIds(),
        .shortcuts = activeShortcuts,
        .combineWindows = combineAllWindowsOf,
        .send = sendMessage,
        .hookLost = [&leadershipOfTap] { leadershipOfTap->leaveAfterHookLoss(); },
    });
    const std::function<bool()> setupEventTap = [&eventTap] {
        // The saved shortcuts are in force from the first grab on.
        BrowserConfigManager::shared();
        return eventTap.setupEventTap();
    };
    EventTapLeadership eventTapLeadership(eventTapLock, notifications, scheduler, setupEventTap,
                                          [&eventTap] { eventTap.release(); });
    leadershipOfTap = &eventTapLeadership;
    // The notifier that announces new versions on the desktop.
    DBusDesktopNotifications desktopNotifications;
    std::unique_ptr<UpdateNotifier> updateNotifier;
    const std::function<void()> checkForUpdates = [&updateNotifier] { updateNotifier->checkForUpdates(); };
    BackgroundUpdateChecker updateChecker(updateCheckLock, notifications, scheduler, checkForUpdates);
    {
        UpdateNotifier::Services services{versions, desktopNotifications, notifications, scheduler,
                                          OwnerBrowser::shared(), folders.vexloConfig()};
        services.askSetupInstanceRuns = [&updateNotifier](std::function<void(bool)> answer) {
            askSetupInstanceRuns(QDBusConnection::sessionBus(), updateNotifier.get(), std::move(answer));
        };
        services.becomeRegularApplication = [&application] { application.setActivationPolicy(ActivationPolicy::Regular); };
        services.showSetup = [] { BrowserConfigManager::shared().setShowingSetup(true); };
        services.showExtensionUpdateInstructions = [] { BrowserConfigManager::shared().setShowExtensionUpdateInstructions(true); };
        services.startUpdater = [&updaterViewModel] { updaterViewModel.start(); };
        services.activateApplication = [&setupWindows] { setupWindows.activateIgnoringOtherApps(); };
        services.checkForAppUpdatesWithUI = [&updaterViewModel] { updaterViewModel.checkForUpdates(); };
        updateNotifier = std::make_unique<UpdateNotifier>(std::move(services));
    }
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
            .activateApplication = [&setupWindows] { setupWindows.activateIgnoringOtherApps(); },
            .checkForAppUpdatesWithUI = [&] { updaterViewModel.checkForUpdates(); },
            .reloadShortcuts = [&eventTap] {
                BrowserConfigManager::shared().loadShortcuts();
                eventTap.shortcutsChanged();
            },
            .switchStarted = [] { VexloState::shared().dropPrepared(); },
            .revealPreparedSwitcher = [] { revealPreparedSwitcher(VexloState::shared()); },
        });
        if (!notifications.isListening())
            debugLog(QStringLiteral("Session bus unavailable (") + notifications.failureReason()
                     + QStringLiteral("): no notifications between instances"));
    };
    // The setup instance's updater answers "Check for Updates..." and the
    // clicks on application-update notifications, which it announces like
    // any other instance when it leads the checks.
    hooks.startUpdater = [&] { updaterViewModel.start(); };
    hooks.startPeriodicChecks = [&] { updateChecker.startPeriodicChecks(); };
    hooks.cleanupEventTapLock = [&] { eventTapLeadership.cleanupEventTapLock(); };
    hooks.cleanupUpdateCheckLock = [&] {
        updateChecker.cleanupUpdateCheckLock();
        // The process ends right after: the resignations must have reached the bus.
        notifications.flush();
    };
    installModelScheduler(scheduler);
    Clipboard &clipboard = *compositor.clipboard;
    const auto imageDecoder = std::make_shared<QtImageDecoder>();
    // Within the exit budget: the browser kills a host about 2 s after
    // closing its pipes, and the locks are released before this.
    hooks.handOverClipboard = [&clipboard] { clipboard.handOver(std::chrono::milliseconds(100)); };
    MessageProtocol protocol(ProtocolCollaborators{
        scheduler,
        VexloState::shared(),
        ToastManager::shared(),
        clipboard,
        OwnerBrowser::shared(),
        imageDecoder,
        [] {
            const ShortcutsConfiguration shortcuts = BrowserConfigManager::shared().currentShortcuts();
            return ShortcutLabels{shortcuts.tabSwitch.displayString(), shortcuts.copyUrl.displayString()};
        },
        [&hooks] { return hooks.detectParentBrowser(); },
        sendMessage,
    });
    installMessageProtocol(&protocol);
    hooks.handleMessage = handleMessage;
    DesktopWindows *desktop = compositor.desktopWindows.get();
    const BrowserWindowLocator browserWindows({*desktop, processTree,
                                               [] { return BrowserConfigManager::shared().enabledBundleIds(); },
                                               screenLayoutFromQt});
    FaviconLoader favicons(imageDecoder, scheduler);
    OverlayController panels({scheduler, VexloState::shared(), ToastManager::shared(), *desktop, browserWindows,
                              favicons, screenLayoutFromQt});
    AppDelegate appDelegate({
        .application = application,
        .mainQueue = scheduler,
        .panels = panels,
        .setup = setupWindows,
        .state = VexloState::shared(),
        .toasts = ToastManager::shared(),
        .config = []() -> BrowserConfigManager & { return BrowserConfigManager::shared(); },
        .setupNotifications = [&] { updateNotifier->setupNotifications(); },
    });
    setupWindows.windowWillClose = [&appDelegate] { appDelegate.setupWindowWillClose(); };
    hooks.installAppDelegate = [&](bool direct) {
        launchedDirectly = direct;
        appDelegate.launchedDirectly = direct;
        // On a Wayland desktop we have no adapter for, the keys of a native
        // Wayland browser never reach us: its extension says so in its popup.
        // A browser running on XWayland has windows on the X server and keeps
        // working through the X11 services.
        if (!direct && session.isWayland() && compositor.missing) {
            // What the desktop lacks, now and each time that changes; the
            // popup shows it until the shortcuts work again.
            const auto tell = [missing = compositor.missing, said = std::make_shared<std::optional<QString>>()] {
                const std::optional<QString> problem = missing();
                if (problem == *said)
                    return;
                if (problem) {
                    debugLog(QStringLiteral("No keyboard shortcuts for this browser: ") + *problem);
                    sendMessage({{QStringLiteral("action"), QStringLiteral("error_no_accessibility")},
                                 {QStringLiteral("missing"), *problem}});
                } else {
                    debugLog(QStringLiteral("Keyboard shortcuts work for this browser again"));
                    sendMessage({{QStringLiteral("action"), QStringLiteral("keyboard_ready")}});
                }
                *said = problem;
            };
            scheduler.post(tell);
            if (compositor.watchMissing)
                compositor.watchMissing(tell);
        }
        if (!direct && session.isWayland() && !session.hasAdapter()) {
            scheduler.post([desktop, notice = session.unsupportedNotice()] {
                const std::optional<pid_t> browser = OwnerBrowser::shared().snapshot().ownerBrowserProcessId;
                if (browser && !desktop->windowsOf(*browser).isEmpty())
                    return;
                debugLog(QStringLiteral("No keyboard shortcuts for this browser: it runs on a Wayland desktop Vexlo has no adapter for"));
                sendMessage({{QStringLiteral("action"), QStringLiteral("error_no_accessibility")},
                             {QStringLiteral("missing"), notice}});
            });
        }
        // The platform's "finished launching": the first pass of the run loop.
        scheduler.post([&appDelegate] { appDelegate.applicationDidFinishLaunching(); });
    };
    // A later launch brings the application forward, then asks for a window.
    hooks.activateSetupWindow = [&] {
        setupWindows.activateIgnoringOtherApps();
        appDelegate.applicationShouldHandleReopen();
    };
    hooks.recordOwner = [](const DetectedBrowser &browser) {
        OwnerBrowser::shared().update([&](OwnerBrowser::Snapshot &owner) {
            owner.ownerBrowserBundleId = browser.bundleId;
            owner.ownerBrowserProcessId = browser.pid;
        });
    };

    const auto leaveFor = [&hooks](const QString &what) {
        return [&hooks, what] {
            debugLog(QStringLiteral("Lost the ") + what + QStringLiteral(", leaving"));
            hooks.cleanupEventTapLock();
            hooks.cleanupUpdateCheckLock();
        };
    };
    leaveAtOnceWhenTheDisplayIsLost(leaveFor(QStringLiteral("X display")));
    leaveAtOnceWhenTheCompositorIsLost(leaveFor(QStringLiteral("Wayland compositor")));
    const int status = runVexlo(platform, hooks);
    // The reader thread may still be blocked in read(2); leave without running
    // static destructors underneath it.
    std::fflush(nullptr);
    std::_Exit(status);
}
