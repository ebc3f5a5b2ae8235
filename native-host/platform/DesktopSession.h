// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <span>

namespace vexlo {

struct CompositorAdapter;

// Which display server the user's session runs and, on Wayland, which
// compositor: that decides which platform services Vexlo uses. Only X11 and
// the compositors with an adapter get working shortcuts; any other Wayland
// compositor is reported as unsupported, and browsers running on XWayland
// still work through the X11 services there.
struct DesktopSession {
    enum class Server { X11, Wayland, None };

    Server server = Server::None;
    // The adapter that serves this Wayland session; null on X11, without a
    // display, and under a compositor no adapter recognises.
    const CompositorAdapter *adapter = nullptr;
    // XDG_CURRENT_DESKTOP as found (or the compositor's own name), for the
    // log and the setup window.
    QString desktopName;
    // Why the desktop that runs here gets no adapter, when its adapter could
    // tell (an older release); empty otherwise.
    QString notServed;

    bool isWayland() const { return server == Server::Wayland; }
    bool hasAdapter() const { return adapter != nullptr; }
    // The Qt platform plugins to try, in order.
    QByteArray qtPlatform() const;
    // One line for the log: "Desktop session: Wayland (sway), ...".
    QString describe() const;
    // For the setup window and the extension's popup when shortcuts cannot
    // work natively; empty when they can.
    QString unsupportedNotice() const;
};

// What the setup window says about the desktop: a line, and one action that
// may help (its result replaces the line).
struct DesktopNotice {
    QString text;
    QString actionLabel;
    std::function<QString()> action;
    // The shortcuts now set that the desktop leaves to someone else, a
    // sentence each; asked whenever the shortcuts show.
    std::function<QStringList()> shortcutsTaken;
};

using EnvironmentLookup = std::function<QString(const char *name)>;

// Reads WAYLAND_DISPLAY, XDG_SESSION_TYPE, DISPLAY and XDG_CURRENT_DESKTOP,
// and on Wayland asks each adapter in turn whether the session is its own.
DesktopSession detectDesktopSession(const EnvironmentLookup &environment,
                                    std::span<const CompositorAdapter *const> adapters);
// The process's environment and every adapter this build has.
DesktopSession detectDesktopSession();

} // namespace vexlo
