// SPDX-License-Identifier: MIT
#include "CompositorServices.h"

#include "ProcessProbe.h"
#include "QtClipboard.h"
#include "X11KeyboardHook.h"
#include "gnome/DBusGnomeShell.h"
#include "gnome/GnomeDesktopWindows.h"
#include "gnome/GnomeKeyboardHook.h"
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
    if (environment.session.hasAdapter() && environment.session.compositor == DesktopSession::Compositor::Gnome) {
        auto shell = std::make_shared<DBusGnomeShell>();
        const QString version = gnome::bundledExtensionVersion();
        services.keyboardHook = std::make_unique<GnomeKeyboardHook>(
            GnomeKeyboardHook::Options{shell, environment.processes, version, log});
        services.desktopWindows = std::make_unique<GnomeDesktopWindows>(shell, log);
        services.clipboard = std::make_unique<GnomeClipboard>(shell);
        services.missing = [shell, version, log]() -> std::optional<QString> {
            const std::optional<QString> running = shell->hello();
            if (!running)
                log(QStringLiteral("Vexlo's GNOME Shell extension does not answer: ") + shell->lastError());
            if (const std::optional<QString> problem = gnomeExtensionProblem(running, version))
                return *problem + QStringLiteral(". Vexlo's setup window installs it; GNOME loads it the next time you log in.");
            return std::nullopt;
        };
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
