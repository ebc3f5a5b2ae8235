// SPDX-License-Identifier: MIT
#include "KdeAdapter.h"

#include "KWinScript.h"
#include "KdeBus.h"
#include "KdeDesktopWindows.h"
#include "KdeKeyboardHook.h"
#include "platform/CompositorServices.h"
#include "platform/qt/QtClipboard.h"
#include "platform/system/BlockingBus.h"
#include "platform/system/ProcessProbe.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ModifierWatch.h"

#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace vexlo {

namespace {

// KWin's version as KWin itself tells it over the session bus ("6.3.6");
// nothing when it does not answer.
std::optional<QString> kwinVersion(const EnvironmentLookup &environment)
{
    const std::optional<BlockingBus::Value> answer = askSessionBusOnce(
        environment("DBUS_SESSION_BUS_ADDRESS"), kde::kwinService, QStringLiteral("/KWin"), QStringLiteral("org.kde.KWin"),
        QStringLiteral("supportInformation"), {}, std::chrono::milliseconds(1500));
    if (!answer || !std::holds_alternative<QString>(*answer))
        return std::nullopt;
    static const QRegularExpression line(QStringLiteral(R"(KWin version: ([0-9]+(\.[0-9]+)*))"));
    const QRegularExpressionMatch match = line.match(std::get<QString>(*answer));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

int majorOf(const QString &version)
{
    return version.section(u'.', 0, 0).toInt();
}

// Plasma 6's KWin, by what KWin says. A KWin that does not answer in time
// (a busy start of the session) is taken at the session's word.
bool recognisesKde(const EnvironmentLookup &environment)
{
    if (!currentDesktopNames(environment, "KDE"))
        return false;
    if (const std::optional<QString> version = kwinVersion(environment))
        return majorOf(*version) >= 6;
    return environment("KDE_SESSION_VERSION").toInt() >= 6;
}

QString notServedKde(const EnvironmentLookup &environment)
{
    if (!currentDesktopNames(environment, "KDE"))
        return {};
    const std::optional<QString> version = kwinVersion(environment);
    if (!version || majorOf(*version) >= 6)
        return {};
    return QStringLiteral("KDE Plasma 5 on Wayland (KWin ") + *version
        + QStringLiteral(") is not supported here: Vexlo needs Plasma 6 on Wayland. In a Plasma (X11) session the "
                         "shortcuts work, and here they work in browsers running on XWayland.");
}

CompositorServices buildKde(const CompositorEnvironment &environment)
{
    CompositorServices services;
    const auto log = environment.log;
    // Started by the leader's hook when it first needs it.
    const auto watchdog = std::make_shared<Watchdog>(log);
    const ProcessProbe &probe = environment.probe;
    std::shared_ptr<kde::KdeBus> bus = kde::createSessionBus(log);
    auto script = std::make_shared<kde::KWinScript>(kde::KWinScript::Options{
        bus, environment.runtimeFolder, ::getpid(),
        [&probe](pid_t pid) { return pid > 0 && probe.isVexloInstance(pid); },
        [](pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }, environment.scheduler, log});
    // Every process reads the windows through its own copy of the script;
    // the leader's hook adds the shortcuts.
    script->load();
    services.keyboardHook = std::make_unique<KdeKeyboardHook>(KdeKeyboardHook::Options{
        bus, script, environment.processes, environment.scheduler,
        layerShellOrWindowWatches(environment.scheduler, log, watchdog), log, watchdog});
#ifdef VEXLO_TEST_HOOKS
    // Test builds only: a browser hands its environment down to us.
    const QString panelDumpFolder = qEnvironmentVariable("VEXLO_TEST_PANEL_DUMP");
#else
    const QString panelDumpFolder;
#endif
    services.desktopWindows = std::make_unique<KdeDesktopWindows>(script, environment.scheduler, panelDumpFolder);
    services.takenShortcuts = [bus](const std::vector<KeyCombination> &combinations) {
        return KdeKeyboardHook::takenByOthers(*bus, combinations);
    };
    services.clipboard = std::make_unique<DataControlClipboard>(std::make_unique<QtClipboard>(), environment.scheduler, log);
    return services;
}

} // namespace

const CompositorAdapter kdeAdapter{
    .name = "KDE Plasma",
    .recognises = recognisesKde,
    .shortcutsThrough = "shortcuts through KGlobalAccel and a KWin script",
    .build = buildKde,
    .notServed = notServedKde,
};

} // namespace vexlo
