// SPDX-License-Identifier: MIT
#include "SwayAdapter.h"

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

// SWAYSOCK names the socket we talk to; a desktop that calls itself "sway"
// without it leaves us nothing to talk to.
bool recognisesSway(const EnvironmentLookup &environment)
{
    return !environment("SWAYSOCK").isEmpty();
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
