// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace vexlo {

// Which display server the user's session runs and, on Wayland, which
// compositor: that decides which platform services Vexlo uses. Only X11 and
// the compositors with an adapter get working shortcuts; any other Wayland
// compositor is reported as unsupported, and browsers running on XWayland
// still work through the X11 services there.
struct DesktopSession {
    enum class Server { X11, Wayland, None };
    enum class Compositor { None, Sway, Hyprland, Gnome, Kde, Other };

    Server server = Server::None;
    Compositor compositor = Compositor::None;
    // XDG_CURRENT_DESKTOP as found (or the compositor's own name), for the
    // log and the setup window.
    QString desktopName;

    bool isWayland() const { return server == Server::Wayland; }
    // Whether this build has an adapter for the session's compositor.
    bool hasAdapter() const;
    // The Qt platform plugins to try, in order.
    QByteArray qtPlatform() const;
    // One line for the log: "Desktop session: Wayland (sway), ...".
    QString describe() const;
    // For the setup window when shortcuts cannot work natively; empty when
    // they can.
    QString unsupportedNotice() const;
};

// What the setup window says about the desktop: a line, and one action that
// may help (its result replaces the line).
struct DesktopNotice {
    QString text;
    QString actionLabel;
    std::function<QString()> action;
};

using EnvironmentLookup = std::function<QString(const char *name)>;

// Reads WAYLAND_DISPLAY, XDG_SESSION_TYPE, DISPLAY, XDG_CURRENT_DESKTOP,
// SWAYSOCK and HYPRLAND_INSTANCE_SIGNATURE.
DesktopSession detectDesktopSession(const EnvironmentLookup &environment);
DesktopSession detectDesktopSession();

} // namespace vexlo
