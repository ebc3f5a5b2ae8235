// SPDX-License-Identifier: MIT
#include "HyprlandAdapter.h"

#include "HyprlandCommands.h"
#include "HyprlandDesktopWindows.h"
#include "HyprlandKeyboardHook.h"
#include "platform/CompositorServices.h"
#include "platform/qt/QtClipboard.h"
#include "platform/system/ProcessProbe.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/BindingsRecord.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ModifierWatch.h"

#include <QFileInfo>

namespace vexlo {

namespace {

// Recognises a running Hyprland, builds the services that drive it, and words what the setup
// window says about it. Recognition reads the environment through the lookup it is given, while
// building, the notice and the shortcut list read this process's own. The keyboard hook and the
// window services are built on the same sockets, process test and watchdog. The setup checks keep
// nothing between calls: they ask Hyprland again, with this timeout on each request.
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
    // Only the socket file's presence is tested; whether Hyprland answers on it is found out later
    // by probing.
    return sockets && QFileInfo(sockets->requests).exists();
}

CompositorServices buildHyprland(const CompositorEnvironment &environment)
{
    CompositorServices services;
    const auto log = environment.log;
    // Without sockets the services are still built, on empty paths; `missing` is what reports
    // whether Hyprland can be spoken to.
    const hypr::Sockets sockets = socketsOfProcess().value_or(hypr::Sockets{});
    const ProcessProbe &probe = environment.probe;
    // Holds a reference to the probe, not a copy, so the probe must outlive the hook and the
    // window services. A pid of 0 or below is never ours.
    const auto ours = [&probe](pid_t pid) { return pid > 0 && probe.isVexloInstance(pid); };
    std::shared_ptr<BindingsRecord> record = bindingsRecordFile(
        environment.runtimeFolder + QStringLiteral("/vexlo-hyprland-bindings"), hypr::isBindingKey, log);
    const auto watchdog = std::make_shared<Watchdog>(log);
    services.keyboardHook = std::make_unique<HyprlandKeyboardHook>(HyprlandKeyboardHook::Options{
        .sockets = sockets,
        .instance = qEnvironmentVariable("HYPRLAND_INSTANCE_SIGNATURE"),
        .record = record,
        .processes = environment.processes,
        .scheduler = environment.scheduler,
        .makeModifierWatch = layerShellOrWindowWatches(environment.scheduler, log, watchdog),
        .isVexloProcess = ours,
        .log = log,
        .watchdog = watchdog,
    });
    services.desktopWindows = std::make_unique<HyprlandDesktopWindows>(
        HyprlandDesktopWindows::Options{.sockets = sockets, .isVexloProcess = ours, .log = log, .watchdog = watchdog});
    services.clipboard = std::make_unique<DataControlClipboard>(std::make_unique<QtClipboard>(), environment.scheduler, log);
    services.takenShortcuts = hyprlandShortcutsTaken;
    // Probes anew on each call, so the answer follows Hyprland's present state. From 0.55 a probe
    // makes two requests, so it can wait about a second at 500 ms each. The sockets are captured
    // by value because the lambda outlives this function.
    services.missing = [sockets]() -> std::optional<QString> {
        const hypr::Probe found = hypr::probe(sockets, kSetupTimeout);
        if (found.flavour)
            return std::nullopt;
        return found.problem;
    };
    return services;
}

// What the setup window says on Hyprland beyond the shortcuts: nothing while
// all is well, or a release we cannot speak to.
DesktopNotice hyprlandSetupNotice(const QString &)
{
    const std::optional<hypr::Sockets> sockets = socketsOfProcess();
    if (!sockets)
        return {};
    const hypr::Probe found = hypr::probe(*sockets, kSetupTimeout);
    if (!found.flavour)
        return {found.problem + QStringLiteral(": Vexlo cannot bind its shortcuts here, so Ctrl+Tab only works in "
                                               "browsers running on XWayland."),
                {}, {}, {}};
    return {};
}

} // namespace

QStringList hyprlandShortcutsTaken(const std::vector<KeyCombination> &combinations)
{
    const std::optional<hypr::Sockets> sockets = socketsOfProcess();
    if (!sockets)
        return {};
    QString error;
    std::optional<QByteArray> reply = hypr::request(sockets->requests, "j/binds", kSetupTimeout, &error);
    std::optional<std::vector<hypr::Bind>> binds = reply ? hypr::parseBinds(*reply) : std::nullopt;
    // The plain list is asked for only when a JSON reply came but was unreadable or lacked keys;
    // with no reply at all, a second request would just cost another timeout.
    if (reply && (!binds || hypr::keysMissing(*binds))) {
        reply = hypr::request(sockets->requests, "binds", kSetupTimeout, &error);
        // If this request fails, binds already parsed from the JSON still serve, even with some
        // keys missing.
        if (reply)
            binds = hypr::parseBindsText(*reply);
    }
    // An empty list therefore means either that nothing is taken or that Hyprland could not tell.
    if (!binds)
        return {};
    QStringList texts;
    for (const KeyCombination &combination : hypr::usersBindings(*binds, combinations)) {
        const QString text = hypr::describe(combination)
            + QStringLiteral(" is bound in your Hyprland configuration, so Vexlo leaves it to that binding. Remove or "
                             "change it there, or choose another shortcut here, to use it for Vexlo.");
        // Two combinations can read the same, as describe() leaves out flags beyond its four
        // modifiers; the sentence is then shown once.
        if (!texts.contains(text))
            texts << text;
    }
    return texts;
}

// The header's extern declaration gives this const external linkage; without it the adapter would
// be visible in this file alone.
const CompositorAdapter hyprlandAdapter{
    .name = "Hyprland",
    .recognises = recognisesHyprland,
    .shortcutsThrough = "shortcuts through its IPC",
    .build = buildHyprland,
    .setupNotice = hyprlandSetupNotice,
};

} // namespace vexlo
