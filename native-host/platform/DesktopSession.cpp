// SPDX-License-Identifier: MIT
#include "DesktopSession.h"

#include "CompositorAdapter.h"

#include <QStringList>

namespace vexlo {

// Classifies the user's session from its environment variables and words the outcome for the log,
// the setup window and the popup. Detection settles the display server first, then, on Wayland
// only, asks the adapters in the order given. The first to recognise the session ends up in
// `adapter`; `notServed` can be filled only when none did. The text and platform methods read just
// these stored fields and do not look at the environment again.
bool currentDesktopNames(const EnvironmentLookup &environment, const char *desktop)
{
    const QString list = environment("XDG_CURRENT_DESKTOP");
    for (const QString &entry : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Whole entries are compared, ignoring case: "ubuntu:GNOME" matches "gnome" but not "ubu".
        if (entry.compare(QLatin1String(desktop), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

DesktopSession detectDesktopSession(const EnvironmentLookup &environment,
                                    std::span<const CompositorAdapter *const> adapters)
{
    DesktopSession session;
    const QString waylandDisplay = environment("WAYLAND_DISPLAY");
    const QString sessionType = environment("XDG_SESSION_TYPE");
    session.desktopName = environment("XDG_CURRENT_DESKTOP");

    // Tested before DISPLAY because a Wayland session with XWayland sets both:
    // WAYLAND_DISPLAY=wayland-0 with DISPLAY=:0 gives Wayland. XDG_SESSION_TYPE=wayland is enough
    // on its own.
    if (!waylandDisplay.isEmpty() || sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        session.server = DesktopSession::Server::Wayland;
    else if (!environment("DISPLAY").isEmpty())
        session.server = DesktopSession::Server::X11;
    if (session.server != DesktopSession::Server::Wayland)
        return session;

    for (const CompositorAdapter *adapter : adapters) {
        if (adapter->recognises(environment)) {
            session.adapter = adapter;
            break;
        }
    }
    // A separate pass, so that an earlier adapter's reason cannot keep a later adapter from
    // recognising the session. The first non-empty reason is kept; adapters without the function
    // are passed over.
    for (const CompositorAdapter *adapter : adapters) {
        if (session.adapter || !session.notServed.isEmpty())
            break;
        if (adapter->notServed)
            session.notServed = adapter->notServed(environment);
    }
    // A name from XDG_CURRENT_DESKTOP stands even when an adapter matched; the adapter's own name
    // only fills an empty one.
    if (session.desktopName.isEmpty() && session.adapter)
        session.desktopName = QString::fromLatin1(session.adapter->name);
    // Hyprland names no desktop; its own variable still tells who it is.
    else if (session.desktopName.isEmpty() && !environment("HYPRLAND_INSTANCE_SIGNATURE").isEmpty())
        session.desktopName = QStringLiteral("Hyprland");
    return session;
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
    if (hasAdapter())
        return QStringLiteral("Desktop session: Wayland (") + name + QStringLiteral("), ")
            + QString::fromLatin1(adapter->shortcutsThrough);
    if (!notServed.isEmpty())
        return QStringLiteral("Desktop session: Wayland (") + name + QStringLiteral("), ") + notServed;
    return QStringLiteral("Desktop session: Wayland (") + name
        + QStringLiteral("), no adapter for this compositor: only browsers on XWayland get the shortcuts");
}

QString DesktopSession::unsupportedNotice() const
{
    // Only Wayland without an adapter gets a text; X11 and a session without a display return
    // empty.
    if (server != Server::Wayland || hasAdapter())
        return {};
    if (!notServed.isEmpty())
        return notServed;
    const QString name = desktopName.isEmpty() ? QStringLiteral("an unknown Wayland desktop") : desktopName;
    return QStringLiteral("Wayland session on ") + name
        + QStringLiteral(": Vexlo cannot watch the keyboard here yet, so Ctrl+Tab only works in browsers "
                         "running on XWayland. In an X11 session it works in every browser.");
}

} // namespace vexlo
