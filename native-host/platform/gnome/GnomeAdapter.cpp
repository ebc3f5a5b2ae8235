// SPDX-License-Identifier: MIT
#include "GnomeAdapter.h"

#include "DBusGnomeShell.h"
#include "GnomeDesktopWindows.h"
#include "GnomeExtensionSetup.h"
#include "GnomeKeyboardHook.h"
#include "platform/CompositorServices.h"
#include "platform/system/BlockingBus.h"

namespace vexlo {

namespace {

// GNOME Shell itself, by its extension system answering on the session bus:
// desktops that name GNOME but run another shell (Budgie, Phosh) cannot
// load our extension.
bool recognisesGnome(const EnvironmentLookup &environment)
{
    return currentDesktopNames(environment, "GNOME")
        && askSessionBusOnce(environment("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("org.gnome.Shell"),
                             QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("Get"), {QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("ShellVersion")},
                             std::chrono::milliseconds(1500));
}

CompositorServices buildGnome(const CompositorEnvironment &environment)
{
    CompositorServices services;
    const auto log = environment.log;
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

// What the Shell extension lacks, with the offer to install it.
DesktopNotice gnomeSetupNotice(const QString &home)
{
    const QString version = gnome::bundledExtensionVersion();
    return gnomeExtensionNotice(gnomeExtensionSetupFromEnvironment(version, home), DBusGnomeShell().hello());
}

} // namespace

const CompositorAdapter gnomeAdapter{
    .name = "GNOME",
    .recognises = recognisesGnome,
    .shortcutsThrough = "shortcuts through Vexlo's GNOME Shell extension",
    .build = buildGnome,
    .setupNotice = gnomeSetupNotice,
};

} // namespace vexlo
