// SPDX-License-Identifier: MIT
// Vexlo's side of its GNOME Shell interface on a private session bus: a
// program holds org.gnome.Shell as GNOME Shell does (letting others replace
// it) and answers as the extension; a stranger then takes the name, as any
// program of the user may. Vexlo must go on speaking to the Shell, send the
// stranger nothing and hear nothing from it.
#include "platform/gnome/DBusGnomeShell.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>

#include <thread>

using namespace vexlo;
using namespace std::chrono_literals;

namespace {

// gnome_bus_program on the test's bus, read line by line.
class BusProgram {
public:
    BusProgram(const QString &address, const QStringList &names)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.start(QStringLiteral(GNOME_BUS_PROGRAM), QStringList{address} + names);
    }
    ~BusProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool holds(const QString &name)
    {
        return test::processEventsUntil([&] {
            return m_lines.filter(QRegularExpression(QStringLiteral("^name ") + QRegularExpression::escape(name) + QLatin1Char(' '))).size() == 1;
        }, 10s);
    }
    pid_t pid() const { return pid_t(m_process.processId()); }
    void command(const QString &line) { m_process.write((line + QLatin1Char('\n')).toUtf8()); }
    // Written to the program now, not when the event loop next runs.
    void flush() { m_process.waitForBytesWritten(5000); }
    // Once everything on its way to the program has arrived.
    void sync()
    {
        const qsizetype synced = m_lines.count(QStringLiteral("synced"));
        command(QStringLiteral("sync"));
        EXPECT_TRUE(test::processEventsUntil([&] { return m_lines.count(QStringLiteral("synced")) > synced; }, 10s));
    }
    QStringList calls() const
    {
        QStringList calls;
        for (const QString &line : m_lines) {
            if (line.startsWith(QLatin1String("call ")))
                calls << line.mid(5);
        }
        return calls;
    }
    QStringList lines() const { return m_lines; }
    // What the leader's Alive answered this program: "alive" or "silent ERROR".
    QString ping(const QString &destination, int timeoutMs)
    {
        const qsizetype before = answers();
        command(QStringLiteral("ping %1 %2").arg(destination).arg(timeoutMs));
        EXPECT_TRUE(test::processEventsUntil([&] { return answers() > before; }, 10s));
        return m_lines.filter(QRegularExpression(QStringLiteral("^(alive|silent )"))).value(before);
    }
    qsizetype answers() const { return m_lines.filter(QRegularExpression(QStringLiteral("^(alive|silent )"))).size(); }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

QImage somePixels()
{
    QImage image(8, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    return image;
}

} // namespace

TEST(DBusGnomeShell, SpeaksToTheShellAloneAndHearsOnlyIt)
{
    test::PrivateBus bus;
    BusProgram gnomeShell(bus.address(), {QStringLiteral("org.gnome.Shell")});
    ASSERT_TRUE(gnomeShell.holds(QStringLiteral("org.gnome.Shell")));
    const pid_t compositor = gnomeShell.pid();
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("vexlo"));
    ASSERT_TRUE(connection.isConnected());
    DBusGnomeShell shell(connection, [compositor] { return compositor; });

    EXPECT_EQ(shell.hello(), (GnomeShell::Greeting{QStringLiteral("3.7.5"), 1}));
    QStringList heard;
    bool gone = false;
    WindowId window = 0;
    pid_t focused = 0;
    ASSERT_TRUE(shell.lead({[&](WindowId, pid_t) { heard << QStringLiteral("focus"); },
                            [&](std::uint32_t) { heard << QStringLiteral("activated"); },
                            [&](std::uint32_t) { heard << QStringLiteral("modifiers"); }, [&](bool) { gone = true; }},
                           window, focused));
    EXPECT_EQ(focused, 100);
    gnomeShell.command(QStringLiteral("emit ") + connection.baseService() + QStringLiteral(" Activated"));
    ASSERT_TRUE(test::processEventsUntil([&] { return heard.contains(QStringLiteral("activated")); }));

    // Any program may take org.gnome.Shell from the Shell, and the old name
    // of the extension's own.
    BusProgram stranger(bus.address(), {QStringLiteral("org.gnome.Shell"), QStringLiteral("com.vexlo.GnomeShell")});
    ASSERT_TRUE(stranger.holds(QStringLiteral("org.gnome.Shell")));
    heard.clear();
    EXPECT_EQ(shell.grab(100, {{QStringLiteral("<Control>0x17"), gnome::controlBit, false}}), 3);
    shell.showPanel(QStringLiteral("Vexlo switcher"), QRect(10, 10, 8, 4), somePixels());
    shell.setClipboard(QStringLiteral("https://example.org/"));
    shell.hidePanel(QStringLiteral("Vexlo switcher"));
    shell.windows();
    // Answered after the calls that nothing waits for: they have all been
    // routed by now.
    EXPECT_TRUE(shell.hello());
    for (const char *signal : {" Activated", " FocusChanged", " ModifiersChanged"})
        stranger.command(QStringLiteral("emit ") + connection.baseService() + QLatin1String(signal));
    stranger.command(QStringLiteral("emit * Serving"));
    stranger.sync();
    // The Shell's next signal comes after the stranger's: they were heard, if at all, by then.
    gnomeShell.command(QStringLiteral("emit ") + connection.baseService() + QStringLiteral(" FocusChanged"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{QStringLiteral("focus")}) << "nothing of the stranger's";
    EXPECT_FALSE(gone) << "the stranger cannot say the extension stopped";
    gnomeShell.sync();
    EXPECT_EQ(gnomeShell.calls(), QStringList({"Hello", "Lead", "Grab", "ShowPanel", "SetClipboard", "HidePanel", "Windows", "Hello"}));
    // The pixels came as a sealed memory file, not as bytes through the bus.
    EXPECT_EQ(gnomeShell.lines().filter(QStringLiteral("pixels")), QStringList{QStringLiteral("pixels 128 bytes, sealed")});
    EXPECT_EQ(stranger.calls(), QStringList()) << "the stranger gets no pixels, no address, nothing";

    // The Shell ends: the extension is gone for good, and whoever holds the
    // name now is not spoken to.
    gnomeShell.kill();
    ASSERT_TRUE(test::processEventsUntil([&] { return gone; }));
    EXPECT_EQ(shell.hello(), std::nullopt);
    shell.showPanel(QStringLiteral("Vexlo switcher"), QRect(10, 10, 8, 4), somePixels());
    shell.setClipboard(QStringLiteral("https://example.org/"));
    // A Vexlo that starts now finds org.gnome.Shell held by a process that
    // is not its compositor.
    DBusGnomeShell later(QDBusConnection::connectToBus(bus.address(), QStringLiteral("later")), [compositor] { return compositor; });
    EXPECT_EQ(later.hello(), std::nullopt);
    EXPECT_TRUE(later.lastError().contains(QLatin1String("not the compositor"))) << later.lastError().toStdString();
    stranger.sync();
    EXPECT_EQ(stranger.calls(), QStringList());
}

// The calls nothing waits for: the copied address the extension refused
// must not vanish without a word, nor fill the log frame by frame.
TEST(DBusGnomeShell, SaysOnceWhenACallNothingWaitsForStartsFailing)
{
    test::PrivateBus bus;
    BusProgram gnomeShell(bus.address(), {QStringLiteral("org.gnome.Shell")});
    ASSERT_TRUE(gnomeShell.holds(QStringLiteral("org.gnome.Shell")));
    const pid_t compositor = gnomeShell.pid();
    DBusGnomeShell shell(QDBusConnection::connectToBus(bus.address(), QStringLiteral("refusals")), [compositor] { return compositor; });
    QStringList log;
    shell.setLog([&log](const QString &line) { log << line; });
    ASSERT_TRUE(shell.hello());

    const auto copyTwice = [&] {
        for (int i = 0; i < 2; ++i)
            shell.setClipboard(QStringLiteral("https://example.org/"));
        // Answered after both, whose answers are then waiting in the queue.
        shell.hello();
        QCoreApplication::processEvents();
    };
    gnomeShell.command(QStringLiteral("refuse SetClipboard"));
    gnomeShell.sync();
    copyTwice();
    EXPECT_EQ(log, QStringList{QStringLiteral("Vexlo's GNOME Shell extension refused SetClipboard: not now")});
    gnomeShell.command(QStringLiteral("accept SetClipboard"));
    gnomeShell.sync();
    copyTwice();
    EXPECT_EQ(log.size(), 1) << "working calls say nothing";
    gnomeShell.command(QStringLiteral("refuse SetClipboard"));
    gnomeShell.sync();
    copyTwice();
    EXPECT_EQ(log.size(), 2) << "failing again after it worked is said again";
}

// While it leads, Vexlo answers the Shell's Alive from its main thread: a
// leader whose main thread is stuck (or stopped) stays silent, and the
// extension gives the keys back to the browser until it answers. Nobody
// else gets an answer, and a Vexlo that does not lead has no such object.
TEST(DBusGnomeShell, ALeaderAnswersTheShellFromItsMainThreadAlone)
{
    test::PrivateBus bus;
    BusProgram gnomeShell(bus.address(), {QStringLiteral("org.gnome.Shell")});
    ASSERT_TRUE(gnomeShell.holds(QStringLiteral("org.gnome.Shell")));
    const pid_t compositor = gnomeShell.pid();
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("alive"));
    DBusGnomeShell shell(connection, [compositor] { return compositor; });
    const QString me = connection.baseService();
    ASSERT_TRUE(shell.hello());
    EXPECT_TRUE(gnomeShell.ping(me, 1000).startsWith(QLatin1String("silent org.freedesktop.DBus.Error.Unknown"))) << "no object before the lead";

    WindowId window = 0;
    pid_t focused = 0;
    ASSERT_TRUE(shell.lead({}, window, focused));
    EXPECT_EQ(gnomeShell.ping(me, 1000), QStringLiteral("alive"));
    BusProgram stranger(bus.address(), {QStringLiteral("com.example.Stranger")});
    ASSERT_TRUE(stranger.holds(QStringLiteral("com.example.Stranger")));
    EXPECT_EQ(stranger.ping(me, 1000), QStringLiteral("silent org.freedesktop.DBus.Error.AccessDenied"));

    // The main thread stuck for longer than the Shell waits: no answer in time.
    const qsizetype before = gnomeShell.answers();
    gnomeShell.command(QStringLiteral("ping %1 300").arg(me));
    gnomeShell.flush();
    std::this_thread::sleep_for(900ms);
    ASSERT_TRUE(test::processEventsUntil([&] { return gnomeShell.answers() > before; }, 10s));
    EXPECT_EQ(gnomeShell.lines().filter(QRegularExpression(QStringLiteral("^(alive|silent )"))).value(before),
              QStringLiteral("silent org.freedesktop.DBus.Error.NoReply"));
    EXPECT_EQ(gnomeShell.ping(me, 1000), QStringLiteral("alive")) << "and answers again once it runs";

    shell.resign();
    EXPECT_TRUE(gnomeShell.ping(me, 1000).startsWith(QLatin1String("silent org.freedesktop.DBus.Error.Unknown"))) << "gone with the lead";
}
