// SPDX-License-Identifier: MIT
// Which session and compositor is there, and what follows from it: the Qt
// platform, the log line, the notice for the setup window. A compositor is
// recognised by what answers: sway's socket (a stand-in here), KWin's
// version and GNOME Shell's extension system on a private session bus
// (services of the test's).
#include "platform/CompositorAdapter.h"
#include "platform/DesktopSession.h"
#include "support/EventLoop.h"
#include "support/FakeSway.h"
#include "support/HostProcess.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>

#include <thread>

using namespace vexlo;
using Server = DesktopSession::Server;
using namespace std::chrono_literals;

namespace {

// KWin's and GNOME Shell's answers as those desktops give them; a Shell
// without an extension system (another shell that took its name) refuses.
class DesktopServices final : public QDBusVirtualObject {
public:
    // Empty stands for a desktop without KWin: supportInformation is then refused like an unknown
    // call.
    QString kwinVersion;
    // Decides whether a property read on org.gnome.Shell.Extensions is answered. When false the
    // Shell's name is still on the bus, but the read gets an error.
    bool shellExtensions = false;
    bool silent = false; // a Shell still busy at log-in

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning true claims the message as handled, so Qt sends no error on its own and the
        // caller waits until its timeout. Returning false would produce a quick refusal, which is
        // a different case.
        if (silent)
            return true;
        // The version has to be picked out of a longer text. The Qt line holds a second number,
        // 6.8.2, which would make a Plasma 5 look like a 6 if it were read by mistake.
        if (message.member() == QLatin1String("supportInformation") && !kwinVersion.isEmpty()) {
            connection.send(message.createReply(QStringLiteral("KWin Support Information:\nThe following information "
                                                               "should be used when requesting support.\n\nVersion\n"
                                                               "=======\nKWin version: %1\nQt Version: 6.8.2\n")
                                                    .arg(kwinVersion)));
        } else if (message.member() == QLatin1String("Get") && shellExtensions
                   && message.arguments().value(0).toString() == QLatin1String("org.gnome.Shell.Extensions")) {
            // A property Get returns a variant, so the string is wrapped in a QDBusVariant; a bare
            // string would give the reply another signature.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("48.7")))));
        } else {
            // An immediate error, in contrast to the silent case: the caller learns at once that
            // nothing of the kind is here.
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                                     QStringLiteral("no")));
        }
        return true;
    }
};

// A session bus with a desktop's services on it.
struct DesktopBus {
    // Each desktop gets a bus of its own, so that several can claim the same service name, as both
    // Plasmas do with org.kde.KWin.
    test::PrivateBus bus;
    QString name;
    DesktopServices services;

    DesktopBus(const QString &connectionName, const QString &kwinVersion, bool shell, bool shellExtensions)
        : name(connectionName)
    {
        services.kwinVersion = kwinVersion;
        services.shellExtensions = shellExtensions;
        // The connection name must differ between instances, because connectToBus returns the
        // existing connection when the name is already in use.
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), name);
        // Without a version neither the service nor the object is registered, so a question to
        // KWin finds no owner on this bus.
        if (!kwinVersion.isEmpty()) {
            EXPECT_TRUE(connection.registerService(QStringLiteral("org.kde.KWin")));
            EXPECT_TRUE(connection.registerVirtualObject(QStringLiteral("/KWin"), &services));
        }
        // Shell and extension system are separate switches: a Shell that is registered but lacks
        // extensions is what the Phosh row needs.
        if (shell) {
            EXPECT_TRUE(connection.registerService(QStringLiteral("org.gnome.Shell")));
            EXPECT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/gnome/Shell"), &services));
        }
    }
    // Runs before the members are destroyed, so the connection is dropped while the services
    // object registered on it still exists.
    ~DesktopBus() { QDBusConnection::disconnectFromBus(name); }
};

struct Row {
    const char *name;
    QHash<QString, QString> environment; // "SWAY", "PLASMA6" ... stand for the live ones
    Server server;
    // Null when no adapter is expected, which also decides whether the row must have a notice.
    const char *adapter; // the adapter's name, or none
    // Qt tries the platforms in this order. Wayland leads the list only in rows with an adapter; a
    // Wayland session without one stays on xcb.
    QByteArray platform;
    const char *notice = ""; // what the notice starts with, when there is one
};

} // namespace

TEST(DesktopSession, RecognisesTheCompositorByWhatAnswers)
{
    test::FakeSway sway;
    DesktopBus plasma6(QStringLiteral("plasma6"), QStringLiteral("6.3.6"), false, false);
    DesktopBus plasma5(QStringLiteral("plasma5"), QStringLiteral("5.27.11"), false, false);
    DesktopBus gnome(QStringLiteral("gnome"), {}, true, true);
    DesktopBus phosh(QStringLiteral("phosh"), {}, true, false);
    DesktopBus nothing(QStringLiteral("nothing"), {}, false, false);
    DesktopBus busyShell(QStringLiteral("busy"), {}, true, true);
    // Set after construction, so the Shell's name is already on the bus and only its answers stay
    // out.
    busyShell.services.silent = true;
    // Sockets and bus addresses are known only at run time, so the rows use these words and the
    // lookup below swaps them.
    const QHash<QString, QString> live{{"SWAY", sway.path()}, {"PLASMA6", plasma6.bus.address()},
                                       {"PLASMA5", plasma5.bus.address()}, {"GNOMESHELL", gnome.bus.address()},
                                       {"PHOSH", phosh.bus.address()}, {"NOTHING", nothing.bus.address()},
                                       {"BUSYSHELL", busyShell.bus.address()}};
    // A path next to the live socket at which nothing listens, so that SWAYSOCK is set but
    // connecting to it fails.
    const QString deadSocket = sway.path() + QStringLiteral(".gone");
    // Rows come in near pairs that differ in one fact. With KDE, KWin's own version wins over
    // KDE_SESSION_VERSION: 5.27.11 is turned down although the variable says 6. The variable
    // counts only when no KWin answers, and without it the name KDE alone yields no adapter. With
    // GNOME, a Shell that stays silent is taken at the session's word, while one that refuses or
    // is absent is not.
    const Row rows[] = {
        {"x11", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         Server::X11, nullptr, "xcb;offscreen"},
        {"nothing at all", {}, Server::None, nullptr, "xcb;offscreen"},
        {"sway by its socket", {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "SWAY"}, {"DISPLAY", ":0"}},
         Server::Wayland, "sway", "wayland;xcb;offscreen"},
        {"a sway socket that does not answer", {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", deadSocket}, {"XDG_CURRENT_DESKTOP", "sway"}},
         Server::Wayland, nullptr, "xcb;offscreen", "Wayland session on sway:"},
        {"sway named but its socket unknown", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         Server::Wayland, nullptr, "xcb;offscreen", "Wayland session on sway:"},
        {"session type alone says wayland", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}, {"SWAYSOCK", "SWAY"}},
         Server::Wayland, "sway", "wayland;xcb;offscreen"},
        {"GNOME Shell answers", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DBUS_SESSION_BUS_ADDRESS", "GNOMESHELL"}},
         Server::Wayland, "GNOME", "wayland;xcb;offscreen"},
        {"a GNOME Shell that does not answer in time: the session's word (the hook asks again)",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"DBUS_SESSION_BUS_ADDRESS", "BUSYSHELL"}},
         Server::Wayland, "GNOME", "wayland;xcb;offscreen"},
        {"a desktop named after GNOME without its Shell", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Budgie:GNOME"}, {"DBUS_SESSION_BUS_ADDRESS", "NOTHING"}},
         Server::Wayland, nullptr, "xcb;offscreen", "Wayland session on Budgie:GNOME:"},
        {"another shell under the Shell's name", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Phosh:GNOME"}, {"DBUS_SESSION_BUS_ADDRESS", "PHOSH"}},
         Server::Wayland, nullptr, "xcb;offscreen", "Wayland session on Phosh:GNOME:"},
        {"Plasma 6 by KWin's version", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"DBUS_SESSION_BUS_ADDRESS", "PLASMA6"}},
         Server::Wayland, "KDE Plasma", "wayland;xcb;offscreen"},
        {"Plasma 5, whatever the session says", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "6"}, {"DBUS_SESSION_BUS_ADDRESS", "PLASMA5"}},
         Server::Wayland, nullptr, "xcb;offscreen", "KDE Plasma 5 on Wayland (KWin 5.27.11) is not supported here"},
        {"a KWin that does not answer: the session's word", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "6"}, {"DBUS_SESSION_BUS_ADDRESS", "NOTHING"}},
         Server::Wayland, "KDE Plasma", "wayland;xcb;offscreen"},
        {"KDE named without any KWin", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"DBUS_SESSION_BUS_ADDRESS", "NOTHING"}},
         Server::Wayland, nullptr, "xcb;offscreen", "Wayland session on KDE:"},
        {"Hyprland by its signature", {{"WAYLAND_DISPLAY", "wayland-1"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}},
         Server::Wayland, nullptr, "xcb;offscreen", "Wayland session on Hyprland:"},
        {"some other compositor", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Wayfire"}},
         Server::Wayland, nullptr, "xcb;offscreen", "Wayland session on Wayfire:"},
        {"an empty WAYLAND_DISPLAY is none", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}, {"SWAYSOCK", "SWAY"}},
         Server::X11, nullptr, "xcb;offscreen"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto environment = [&](const char *name) {
            const QString value = row.environment.value(QString::fromLatin1(name));
            // The value is also its own fallback: "PLASMA6" becomes the address of that bus, while
            // ":0" is in no table and passes through unchanged. A variable the row does not set
            // comes back as a null string.
            return live.value(value, value);
        };
        // The questions wait for their answers, which the test's services
        // give from this thread's loop.
        std::optional<DesktopSession> found;
        // Detection blocks its thread while it waits for replies, so on this one it would keep the
        // services from ever giving them.
        std::thread detect([&] { found = detectDesktopSession(environment, compositorAdapters()); });
        test::processEventsUntil([&] { return found.has_value(); }, 10s);
        // Joined before the assertion, also after a timeout: leaving the scope with a joinable
        // std::thread would end the whole test program.
        detect.join();
        ASSERT_TRUE(found);
        const DesktopSession &session = *found;
        EXPECT_EQ(session.server, row.server);
        // Compared as std::string because two const char pointers would be compared by address. A
        // missing adapter counts as an empty name on both sides.
        EXPECT_EQ(std::string(session.adapter ? session.adapter->name : ""), std::string(row.adapter ? row.adapter : ""));
        EXPECT_EQ(session.hasAdapter(), row.adapter != nullptr);
        EXPECT_EQ(session.qtPlatform(), row.platform);
        // Shortcuts that cannot work are said so, and only then.
        if (*row.notice)
            EXPECT_TRUE(session.unsupportedNotice().startsWith(QLatin1String(row.notice))) << session.unsupportedNotice().toStdString();
        // Checks both directions for every row: the notice is empty under X11, without any server,
        // and on Wayland with an adapter, and must have text on Wayland without one. A row that
        // forgets its notice text is still caught here.
        EXPECT_EQ(session.unsupportedNotice().isEmpty(), row.server != Server::Wayland || row.adapter != nullptr)
            << session.unsupportedNotice().toStdString();
        EXPECT_TRUE(session.describe().startsWith(QLatin1String("Desktop session: ")));
    }
}

TEST(DesktopSession, NamesTheDesktopItFound)
{
    const QHash<QString, QString> wayfire{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Wayfire"}};
    // This environment names neither a bus nor a socket served by the test, so detection can run
    // on this thread without a loop to answer it.
    const DesktopSession session = detectDesktopSession(
        [&](const char *name) { return wayfire.value(QString::fromLatin1(name)); }, compositorAdapters());
    // The log line is pinned word for word, including what still works without an adapter.
    EXPECT_EQ(session.describe(), QStringLiteral("Desktop session: Wayland (Wayfire), no adapter for this compositor: "
                                                 "only browsers on XWayland get the shortcuts"));
    // For the notice only the key words are checked: the desktop that was found, and the two
    // routes on which shortcuts remain possible. The rest of its wording may change freely.
    EXPECT_TRUE(session.unsupportedNotice().contains(QLatin1String("Wayfire")));
    EXPECT_TRUE(session.unsupportedNotice().contains(QLatin1String("XWayland")));
    EXPECT_TRUE(session.unsupportedNotice().contains(QLatin1String("X11 session")));
}
