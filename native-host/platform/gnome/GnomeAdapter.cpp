// SPDX-License-Identifier: MIT
#include "GnomeAdapter.h"

#include "DBusGnomeShell.h"
#include "GnomeDesktopWindows.h"
#include "GnomeExtensionSetup.h"
#include "GnomeKeyboardHook.h"
#include "platform/CompositorServices.h"
#include "platform/system/BlockingBus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

namespace vexlo {

namespace {

std::shared_ptr<DBusGnomeShell> gnomeShellOnSessionBus()
{
    return std::make_shared<DBusGnomeShell>(QDBusConnection::sessionBus(), [] {
        return gnome::waylandCompositorPid(qEnvironmentVariable("XDG_RUNTIME_DIR"), qEnvironmentVariable("WAYLAND_DISPLAY"));
    });
}

// GNOME Shell itself, by its extension system answering on the session bus:
// desktops that name GNOME but run another shell (Budgie, Phosh) cannot
// load our extension, and the bus says so at once. A Shell that does not
// answer in time (busy at log-in) is taken at the session's word: the
// keyboard hook asks it again until it answers.
bool recognisesGnome(const EnvironmentLookup &environment)
{
    if (!currentDesktopNames(environment, "GNOME"))
        return false;
    bool late = false;
    const bool answered = askSessionBusOnce(environment("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("org.gnome.Shell"),
                                            QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("Get"),
                                            {QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("ShellVersion")},
                                            std::chrono::milliseconds(1500), &late)
                              .has_value();
    return answered || late;
}

CompositorServices buildGnome(const CompositorEnvironment &environment)
{
    CompositorServices services;
    const auto log = environment.log;
    auto shell = gnomeShellOnSessionBus();
    shell->setLog(log);
    const QString version = gnome::bundledExtensionVersion();
    services.keyboardHook = std::make_unique<GnomeKeyboardHook>(
        GnomeKeyboardHook::Options{shell, environment.processes, log, &environment.scheduler});
    services.desktopWindows = std::make_unique<GnomeDesktopWindows>(shell, log);
    services.clipboard = std::make_unique<GnomeClipboard>(shell);
    const GnomeExtensionSetup setup = gnomeExtensionSetupFromEnvironment(version, QDir::homePath());
    services.missing = [shell, setup]() -> std::optional<QString> {
        const GnomeExtensionStatus status = setup.status(*shell);
        if (status.kind == GnomeExtensionStatus::Case::Working)
            return std::nullopt;
        return status.text;
    };
    // A lock screen turns the extension off and on; so may the user.
    services.watchMissing = [shell](std::function<void()> changed) { shell->watchExtension(std::move(changed)); };
    return services;
}

// What the Shell extension lacks, with the action that helps.
DesktopNotice gnomeSetupNotice(const QString &home)
{
    const auto waitUntil = [](const std::function<bool()> &done) {
        QDeadlineTimer deadline(3000);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QEventLoop pause;
            QTimer::singleShot(50, &pause, &QEventLoop::quit);
            pause.exec();
        }
        return true;
    };
    return gnomeExtensionNotice(gnomeExtensionSetupFromEnvironment(gnome::bundledExtensionVersion(), home), gnomeShellOnSessionBus(),
                                waitUntil);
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
