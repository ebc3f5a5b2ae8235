// SPDX-License-Identifier: MIT
#include "GnomeAdapter.h"

#include "DBusGnomeShell.h"
#include "GnomeDesktopWindows.h"
#include "GnomeExtensionSetup.h"
#include "GnomeKeyboardHook.h"
#include "platform/CompositorServices.h"

namespace vexlo {

namespace {

bool recognisesGnome(const EnvironmentLookup &environment)
{
    return currentDesktopNames(environment, "GNOME");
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
DesktopNotice gnomeSetupNotice(const QString &home, const std::function<std::vector<KeyCombination>()> &)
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
