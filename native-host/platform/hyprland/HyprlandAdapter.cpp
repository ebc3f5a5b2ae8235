// SPDX-License-Identifier: MIT
#include "HyprlandAdapter.h"

#include "HyprlandCommands.h"
#include "HyprlandDesktopWindows.h"
#include "HyprlandKeyboardHook.h"
#include "platform/CompositorServices.h"
#include "platform/qt/QtClipboard.h"
#include "platform/system/ProcessProbe.h"
#include "platform/wayland/BindingsRecord.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ModifierWatch.h"

#include <QFileInfo>

namespace vexlo {

namespace {

constexpr std::chrono::milliseconds kSetupTimeout{500};

std::optional<hypr::Sockets> socketsOf(const EnvironmentLookup &environment)
{
    return hypr::socketsFor(environment("XDG_RUNTIME_DIR"), environment("HYPRLAND_INSTANCE_SIGNATURE"));
}

std::optional<hypr::Sockets> socketsOfProcess()
{
    return socketsOf([](const char *name) { return qEnvironmentVariable(name); });
}

// The signature alone may be inherited from a Hyprland that is gone (a
// terminal kept open across sessions); its socket is the sign that it runs.
bool recognisesHyprland(const EnvironmentLookup &environment)
{
    const std::optional<hypr::Sockets> sockets = socketsOf(environment);
    return sockets && QFileInfo(sockets->requests).exists();
}

CompositorServices buildHyprland(const CompositorEnvironment &environment)
{
    CompositorServices services;
    const auto log = environment.log;
    const hypr::Sockets sockets = socketsOfProcess().value_or(hypr::Sockets{});
    const ProcessProbe &probe = environment.probe;
    const auto ours = [&probe](pid_t pid) { return pid > 0 && probe.isVexloInstance(pid); };
    std::shared_ptr<BindingsRecord> record = bindingsRecordFile(
        environment.runtimeFolder + QStringLiteral("/vexlo-hyprland-bindings"), hypr::isBindingKey, log);
    services.keyboardHook = std::make_unique<HyprlandKeyboardHook>(HyprlandKeyboardHook::Options{
        sockets, qEnvironmentVariable("HYPRLAND_INSTANCE_SIGNATURE"), record, environment.processes,
        environment.scheduler, layerShellOrWindowWatches(environment.scheduler, log), ours, log});
    services.desktopWindows = std::make_unique<HyprlandDesktopWindows>(HyprlandDesktopWindows::Options{sockets, ours, log});
    services.clipboard = std::make_unique<DataControlClipboard>(std::make_unique<QtClipboard>(), log);
    services.missing = [sockets]() -> std::optional<QString> {
        const hypr::Probe found = hypr::probe(sockets, kSetupTimeout);
        if (found.flavour)
            return std::nullopt;
        return found.problem;
    };
    return services;
}

// What the setup window says on Hyprland: nothing while all is well; a
// release we cannot speak to; the shortcuts the user's configuration keeps
// for itself.
DesktopNotice hyprlandSetupNotice(const QString &, const std::function<std::vector<KeyCombination>()> &shortcuts)
{
    const std::optional<hypr::Sockets> sockets = socketsOfProcess();
    if (!sockets)
        return {};
    const hypr::Probe found = hypr::probe(*sockets, kSetupTimeout);
    if (!found.flavour)
        return {found.problem + QStringLiteral(": Vexlo cannot bind its shortcuts here, so Ctrl+Tab only works in "
                                               "browsers running on XWayland."),
                {}, {}};
    QString error;
    std::optional<QByteArray> reply = hypr::request(sockets->requests, "j/binds", kSetupTimeout, &error);
    std::optional<std::vector<hypr::Bind>> binds = reply ? hypr::parseBinds(*reply) : std::nullopt;
    if (reply && !binds) {
        reply = hypr::request(sockets->requests, "binds", kSetupTimeout, &error);
        if (reply)
            binds = hypr::parseBindsText(*reply);
    }
    if (!binds)
        return {};
    QStringList taken;
    for (const KeyCombination &combination : hypr::usersBindings(*binds, shortcuts())) {
        const QString name = hypr::describe(combination);
        if (!taken.contains(name))
            taken << name;
    }
    if (taken.isEmpty())
        return {};
    return {QStringLiteral("Your Hyprland configuration binds %1 already. Vexlo leaves %2 to it: remove the binding "
                           "there, or record another shortcut here.")
                .arg(taken.join(QLatin1String(" and ")),
                     taken.size() == 1 ? QStringLiteral("that shortcut") : QStringLiteral("those shortcuts")),
            {}, {}};
}

} // namespace

const CompositorAdapter hyprlandAdapter{
    .name = "Hyprland",
    .recognises = recognisesHyprland,
    .shortcutsThrough = "shortcuts through its IPC",
    .build = buildHyprland,
    .setupNotice = hyprlandSetupNotice,
};

} // namespace vexlo
