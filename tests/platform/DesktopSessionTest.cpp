// SPDX-License-Identifier: MIT
// Which session and compositor the environment describes, and what follows
// from it: the Qt platform, the log line, the notice for the setup window.
#include "platform/CompositorAdapter.h"
#include "platform/DesktopSession.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace vexlo;
using Server = DesktopSession::Server;

namespace {

struct Row {
    const char *name;
    QHash<QString, QString> environment;
    Server server;
    const char *adapter; // the adapter's name, or none
    QByteArray platform;
};

} // namespace

TEST(DesktopSession, DetectsTheSessionFromTheEnvironment)
{
    const Row rows[] = {
        {"x11", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         Server::X11, nullptr, "xcb;offscreen"},
        {"nothing at all", {}, Server::None, nullptr, "xcb;offscreen"},
        {"sway by its socket", {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}, {"DISPLAY", ":0"}},
         Server::Wayland, "sway", "wayland;xcb;offscreen"},
        {"sway named but its socket unknown", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         Server::Wayland, nullptr, "xcb;offscreen"},
        {"session type alone says wayland", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}, {"SWAYSOCK", "/s"}},
         Server::Wayland, "sway", "wayland;xcb;offscreen"},
        {"GNOME on Wayland, listed second", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         Server::Wayland, "GNOME", "wayland;xcb;offscreen"},
        {"KDE on Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         Server::Wayland, "KDE Plasma", "wayland;xcb;offscreen"},
        {"Hyprland by its signature", {{"WAYLAND_DISPLAY", "wayland-1"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}},
         Server::Wayland, nullptr, "xcb;offscreen"},
        {"some other compositor", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Wayfire"}},
         Server::Wayland, nullptr, "xcb;offscreen"},
        {"an empty WAYLAND_DISPLAY is none", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}, {"SWAYSOCK", "/s"}},
         Server::X11, nullptr, "xcb;offscreen"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const DesktopSession session = detectDesktopSession(
            [&row](const char *name) { return row.environment.value(QString::fromLatin1(name)); }, compositorAdapters());
        EXPECT_EQ(session.server, row.server);
        EXPECT_EQ(std::string(session.adapter ? session.adapter->name : ""), std::string(row.adapter ? row.adapter : ""));
        EXPECT_EQ(session.hasAdapter(), row.adapter != nullptr);
        EXPECT_EQ(session.qtPlatform(), row.platform);
        // Shortcuts that cannot work are said so, once, and only then.
        EXPECT_EQ(session.unsupportedNotice().isEmpty(), row.server != Server::Wayland || row.adapter != nullptr)
            << session.unsupportedNotice().toStdString();
        EXPECT_TRUE(session.describe().startsWith(QLatin1String("Desktop session: ")));
    }
}

TEST(DesktopSession, NamesTheDesktopItFound)
{
    const QHash<QString, QString> wayfire{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Wayfire"}};
    const DesktopSession session = detectDesktopSession(
        [&](const char *name) { return wayfire.value(QString::fromLatin1(name)); }, compositorAdapters());
    EXPECT_EQ(session.describe(), QStringLiteral("Desktop session: Wayland (Wayfire), no adapter for this compositor: "
                                                 "only browsers on XWayland get the shortcuts"));
    EXPECT_TRUE(session.unsupportedNotice().contains(QLatin1String("Wayfire")));
    EXPECT_TRUE(session.unsupportedNotice().contains(QLatin1String("XWayland")));
}
