// SPDX-License-Identifier: MIT
#include "DesktopSession.h"

#include <QStringList>

namespace vexlo {

namespace {

bool desktopListNames(const QString &list, QLatin1String name)
{
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first
    // ("ubuntu:GNOME", "KDE", "sway").
    for (const QString &entry : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString compositorName(DesktopSession::Compositor compositor)
{
    switch (compositor) {
    case DesktopSession::Compositor::Sway:
        return QStringLiteral("sway");
    case DesktopSession::Compositor::Hyprland:
        return QStringLiteral("Hyprland");
    case DesktopSession::Compositor::Gnome:
        return QStringLiteral("GNOME");
    case DesktopSession::Compositor::Kde:
        return QStringLiteral("KDE Plasma");
    case DesktopSession::Compositor::Other:
    case DesktopSession::Compositor::None:
        break;
    }
    return {};
}

} // namespace

DesktopSession detectDesktopSession(const EnvironmentLookup &environment)
{
    DesktopSession session;
    const QString waylandDisplay = environment("WAYLAND_DISPLAY");
    const QString sessionType = environment("XDG_SESSION_TYPE");
    const QString desktop = environment("XDG_CURRENT_DESKTOP");
    session.desktopName = desktop;

    if (!waylandDisplay.isEmpty() || sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        session.server = DesktopSession::Server::Wayland;
    else if (!environment("DISPLAY").isEmpty())
        session.server = DesktopSession::Server::X11;
    if (session.server != DesktopSession::Server::Wayland)
        return session;

    // The compositors' own variables are the surest sign: they name the
    // socket an adapter talks to (a desktop that calls itself "sway" without
    // SWAYSOCK leaves us nothing to talk to). The desktop name comes second.
    if (!environment("SWAYSOCK").isEmpty())
        session.compositor = DesktopSession::Compositor::Sway;
    else if (!environment("HYPRLAND_INSTANCE_SIGNATURE").isEmpty())
        session.compositor = DesktopSession::Compositor::Hyprland;
    else if (desktopListNames(desktop, QLatin1String("GNOME")))
        session.compositor = DesktopSession::Compositor::Gnome;
    else if (desktopListNames(desktop, QLatin1String("KDE")))
        session.compositor = DesktopSession::Compositor::Kde;
    else
        session.compositor = DesktopSession::Compositor::Other;
    if (session.desktopName.isEmpty())
        session.desktopName = compositorName(session.compositor);
    return session;
}

DesktopSession detectDesktopSession()
{
    return detectDesktopSession([](const char *name) { return qEnvironmentVariable(name); });
}

bool DesktopSession::hasAdapter() const
{
    return server == Server::Wayland && (compositor == Compositor::Sway || compositor == Compositor::Gnome);
}

QByteArray DesktopSession::qtPlatform() const
{
    // Our own windows go where the adapter can place them: a native Wayland
    // window under a compositor we speak to, else X (XWayland on a Wayland
    // desktop without an adapter, where X11 browsers still work), and
    // offscreen without any display so that a native host keeps its channel.
    if (hasAdapter())
        return "wayland;xcb;offscreen";
    return "xcb;offscreen";
}

QString DesktopSession::describe() const
{
    switch (server) {
    case Server::X11:
        return QStringLiteral("Desktop session: X11");
    case Server::None:
        return QStringLiteral("Desktop session: none (no WAYLAND_DISPLAY or DISPLAY)");
    case Server::Wayland:
        break;
    }
    const QString name = desktopName.isEmpty() ? QStringLiteral("unknown desktop") : desktopName;
    if (hasAdapter() && compositor == Compositor::Gnome)
        return QStringLiteral("Desktop session: Wayland (") + name
            + QStringLiteral("), shortcuts through Vexlo's GNOME Shell extension");
    if (hasAdapter())
        return QStringLiteral("Desktop session: Wayland (") + name + QStringLiteral("), shortcuts through its IPC");
    return QStringLiteral("Desktop session: Wayland (") + name
        + QStringLiteral("), no adapter for this compositor: only browsers on XWayland get the shortcuts");
}

QString DesktopSession::unsupportedNotice() const
{
    if (server != Server::Wayland || hasAdapter())
        return {};
    const QString name = desktopName.isEmpty() ? QStringLiteral("an unknown Wayland desktop") : desktopName;
    return QStringLiteral("Wayland session on ") + name
        + QStringLiteral(": Vexlo cannot watch the keyboard here yet, so Ctrl+Tab only works in browsers "
                         "running on XWayland.");
}

} // namespace vexlo
