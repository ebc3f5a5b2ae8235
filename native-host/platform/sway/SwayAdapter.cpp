// SPDX-License-Identifier: MIT
#include "SwayAdapter.h"

#include "SwayConnection.h"

#include "SwayDesktopWindows.h"
#include "SwayKeyboardHook.h"
#include "platform/CompositorServices.h"
#include "platform/qt/QtClipboard.h"
#include "platform/system/ProcessProbe.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ModifierWatch.h"

namespace vexlo {

namespace {

// SWAYSOCK names the socket we talk to, and it has to answer: a desktop that
// calls itself "sway" without one, or a SWAYSOCK left from another session,
// leaves us nothing to talk to.
bool recognisesSway(const EnvironmentLookup &environment)
{
    const QString socket = environment("SWAYSOCK");
    if (socket.isEmpty())
        return false;
    sway::Connection connection;
    connection.setTimeout(std::chrono::milliseconds(500));
    return connection.open(socket) && connection.request(sway::getVersion, {}).has_value();
}

CompositorServices buildSway(const CompositorEnvironment &environment)
{
    CompositorServices services;
    const auto log = environment.log;
    // Started by the leader's hook when it first needs it.
    const auto watchdog = std::make_shared<Watchdog>(log);
    const QString socket = qEnvironmentVariable("SWAYSOCK");
    const ProcessProbe &probe = environment.probe;
    const auto ours = [&probe](pid_t pid) { return pid > 0 && probe.isVexloInstance(pid); };
    services.keyboardHook = std::make_unique<SwayKeyboardHook>(SwayKeyboardHook::Options{
        .socketPath = socket,
        .bindingsRecord = environment.runtimeFolder + QStringLiteral("/vexlo-sway-bindings"),
        .processes = environment.processes,
        .scheduler = environment.scheduler,
        .makeModifierWatch = layerShellOrWindowWatches(environment.scheduler, log, watchdog),
        .isVexloProcess = ours,
        .log = log,
        .watchdog = watchdog,
    });
    services.desktopWindows = std::make_unique<SwayDesktopWindows>(SwayDesktopWindows::Options{socket, ours, log});
    services.takenShortcuts = [socket, log](const std::vector<KeyCombination> &combinations) {
        QStringList texts;
        for (const KeyCombination &combination : SwayKeyboardHook::usersOwn(socket, combinations, sway::configOrigin, log))
            texts << sway::takenText(combination);
        return texts;
    };
    services.clipboard = std::make_unique<DataControlClipboard>(std::make_unique<QtClipboard>(), environment.scheduler, log);
    return services;
}

} // namespace

const CompositorAdapter swayAdapter{
    .name = "sway",
    .recognises = recognisesSway,
    .shortcutsThrough = "shortcuts through its IPC",
    .build = buildSway,
};

} // namespace vexlo
