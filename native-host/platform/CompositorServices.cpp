// SPDX-License-Identifier: MIT
#include "CompositorServices.h"

#include "ProcessProbe.h"
#include "QtClipboard.h"
#include "X11KeyboardHook.h"
#include "sway/SwayDesktopWindows.h"
#include "sway/SwayKeyboardHook.h"
#include "wayland/DataControlClipboard.h"
#include "wayland/ModifierWatchWindow.h"

namespace vexlo {

CompositorServices createCompositorServices(const CompositorEnvironment &environment)
{
    CompositorServices services;
    const auto log = environment.log;
    if (environment.session.hasAdapter() && environment.session.compositor == DesktopSession::Compositor::Sway) {
        const QString socket = qEnvironmentVariable("SWAYSOCK");
        const ProcessProbe &probe = environment.probe;
        const auto ours = [&probe](pid_t pid) { return pid > 0 && probe.isVexloInstance(pid); };
        services.keyboardHook = std::make_unique<SwayKeyboardHook>(SwayKeyboardHook::Options{
            socket, environment.runtimeFolder + QStringLiteral("/vexlo-sway-bindings"), environment.processes,
            environment.scheduler, [&scheduler = environment.scheduler, log](ModifierWatch::FlagsChanged report) -> std::unique_ptr<ModifierWatch> {
                if (auto watch = createLayerShellModifierWatch(scheduler, report, log))
                    return watch;
                return std::make_unique<ModifierWatchWindow>(scheduler, report);
            },
            ours, log});
        services.desktopWindows = std::make_unique<SwayDesktopWindows>(SwayDesktopWindows::Options{socket, ours, log});
        services.clipboard = std::make_unique<DataControlClipboard>(std::make_unique<QtClipboard>(), log);
        return services;
    }
    services.keyboardHook = std::make_unique<X11KeyboardHook>(environment.processes, log);
    services.desktopWindows = createX11DesktopWindows();
    if (!services.desktopWindows)
        services.desktopWindows = std::make_unique<NoDesktopWindows>();
    services.clipboard = std::make_unique<QtClipboard>();
    return services;
}

} // namespace vexlo
