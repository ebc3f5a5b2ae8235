// SPDX-License-Identifier: MIT
#include "KdeAdapter.h"

#include "KWinScript.h"
#include "KdeBus.h"
#include "KdeDesktopWindows.h"
#include "KdeKeyboardHook.h"
#include "platform/CompositorServices.h"
#include "platform/qt/QtClipboard.h"
#include "platform/system/ProcessProbe.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ModifierWatch.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace vexlo {

namespace {

bool recognisesKde(const EnvironmentLookup &environment)
{
    return currentDesktopNames(environment, "KDE");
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
    services.desktopWindows = std::make_unique<KdeDesktopWindows>(
        script, environment.scheduler, qEnvironmentVariable("VEXLO_TEST_PANEL_DUMP"));
    services.clipboard = std::make_unique<DataControlClipboard>(std::make_unique<QtClipboard>(), environment.scheduler, log);
    return services;
}

} // namespace

const CompositorAdapter kdeAdapter{
    .name = "KDE Plasma",
    .recognises = recognisesKde,
    .shortcutsThrough = "shortcuts through KGlobalAccel and a KWin script",
    .build = buildKde,
};

} // namespace vexlo
