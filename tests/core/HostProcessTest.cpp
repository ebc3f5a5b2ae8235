// SPDX-License-Identifier: MIT
// The real vexlo executable, with a test playing the browser on its pipes.
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// True when `expected` appears in `log` line by line in this order.
::testing::AssertionResult linesInOrder(const QString &log, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &line : expected) {
        const qsizetype found = log.indexOf(QStringLiteral("] Vexlo: ") + line + QLatin1Char('\n'), at);
        if (found < 0)
            return ::testing::AssertionFailure() << "missing or out of order: " << line.toStdString() << "\nlog:\n"
                                                 << log.toStdString();
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

class HostProcessTest : public ::testing::Test {
protected:
    HostProcess::Options options(bool browser = true)
    {
        HostProcess::Options o;
        o.home = home.home();
        o.busAddress = bus.address();
        if (!browser) {
            o.arguments.clear();
            o.stdinPipe = false;
        }
        return o;
    }
    TempHome home;
    PrivateBus bus;
};

TEST_F(HostProcessTest, BrowserStartSendsReadyAfterStartUpSequence)
{
    // Without a display the keyboard hook fails the same way every time (with
    // one, another test's leader may hold the keys); the extension hears of it
    // before "ready".
    auto o = options();
    o.extraEnvironment << "DISPLAY=";
    HostProcess host(o);
    EXPECT_EQ(host.readFrame(), QJsonObject({{"action", "error_no_accessibility"}}));
    const auto ready = host.readFrame();
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, QJsonObject({{"action", "ready"}}));
    ASSERT_TRUE(host.waitForLog("Starting NSApplication run loop"));
    const QStringList sequence{
        QStringLiteral("Vexlo Native Host starting (PID %1)...").arg(host.pid()),
        "Detected chrome-extension:// arg - launched via native messaging",
        "Launched directly: false",
        QStringLiteral("We (PID %1) are now the event tap leader").arg(host.pid()),
        "Failed to setup event tap - likely missing accessibility permission",
        QStringLiteral("Notification listener setup complete (PID %1, browser=unknown)").arg(host.pid()),
        "WARNING: Could not auto-detect browser, will wait for registration",
        "Starting message reader thread",
        "Ready message sent",
        "Starting NSApplication run loop",
    };
    EXPECT_TRUE(linesInOrder(host.log(), sequence));

    // The shared log file holds the same lines and only its owner may read it.
    // Each line reaches stderr before the file, so the file may lag behind.
    const QString logFile = home.file("vexlo_debug.log");
    QString fileText;
    for (int attempt = 0; attempt < 200 && !fileText.contains("Starting NSApplication run loop"); ++attempt) {
        if (attempt)
            ::usleep(10000);
        QFile file(logFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        fileText = QString::fromUtf8(file.readAll());
    }
    EXPECT_TRUE(linesInOrder(fileText, sequence));
    struct stat st {};
    ASSERT_EQ(::stat(logFile.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostProcessTest, EndOfInputExitsWithStatusZero)
{
    HostProcess host(options());
    ASSERT_TRUE(host.readFrame());
    host.closeStdin();
    EXPECT_EQ(host.waitForExit(1000ms), 0);
    EXPECT_TRUE(host.log().contains("Connection closed (EOF on stdin) - extension disconnected, exiting..."));
}

// A browser gone away leaves our stdout without a reader: the reply to
// "ping" then fails to write, and the process must still end cleanly (not
// die of SIGPIPE with its lock files left behind).
TEST_F(HostProcessTest, ClosedStdoutIsAWriteErrorNotADeath)
{
    HostProcess host(options());
    ASSERT_TRUE(host.readFrame());
    ASSERT_TRUE(host.waitForLog("Starting NSApplication run loop"));
    host.closeStdout();
    host.writeFrame(QJsonObject{{"action", "ping"}});
    ASSERT_TRUE(host.waitForLog("Received ping, sending pong"));
    host.closeStdin();
    EXPECT_EQ(host.waitForExit(2s), 0) << host.log().toStdString();
    EXPECT_FALSE(QFile::exists(home.file(".vexlo_eventtap.lock")));
    EXPECT_FALSE(QFile::exists(home.file(".vexlo_updatechecker.lock")));
}

// Browsers send up to 64 MiB; a frame over our cap is skipped whole, and the
// channel stays in step for the frames after it.
TEST_F(HostProcessTest, FrameOverTheCapIsSkippedAndTheNextOneAnswered)
{
    HostProcess host(options());
    ASSERT_TRUE(host.waitForAction("ready"));
    const uint32_t length = 12 * 1000 * 1000;
    QByteArray body(length, 'x');
    // Valid frames inside the rejected body must not be taken for messages.
    const QByteArray ping = R"({"action":"copy_url"})";
    const uint32_t inner = ping.size();
    body.replace(0, 4, QByteArray(reinterpret_cast<const char *>(&inner), 4));
    body.replace(4, ping.size(), ping);
    std::thread writer([&] {
        host.writeRaw(QByteArray(reinterpret_cast<const char *>(&length), 4) + body);
        host.writeFrame(QJsonObject{{"action", "ping"}});
    });
    const auto pong = host.waitForAction("pong", 10s);
    writer.join();
    ASSERT_TRUE(pong) << host.log().toStdString();
    const QString log = host.log();
    EXPECT_EQ(log.count("Invalid message length: 12000000"), 1);
    EXPECT_EQ(log.count("Invalid message length"), 1);
    EXPECT_FALSE(log.contains("Received message: copy_url"));
    host.closeStdin();
    EXPECT_EQ(host.waitForExit(2s), 0);
}

// Megabytes of outside text with forged log lines in it: the log quotes
// each string cut and escaped, so it stays small and every line is ours.
TEST_F(HostProcessTest, OutsideTextNeitherFloodsNorForgesTheLog)
{
    auto o = options();
    o.extraEnvironment << "DISPLAY=";
    HostProcess host(o);
    ASSERT_TRUE(host.waitForAction("ready"));
    const QString forged = QStringLiteral("\n[2025-03-01T14:05:09Z] Vexlo: forged\n");
    host.writeFrame(QJsonObject{{"action", "register"}, {"bundleId", "com.google.Chrome" + forged}});
    ASSERT_TRUE(host.waitForAction("registered"));
    const QString url = "https://example.com/" + QString(2'000'000, 'u') + forged;
    // Written beside the reading: a host that logs what it reads in full
    // fills its stderr while we write.
    std::thread writer([&] {
        for (int i = 0; i < 10; ++i)
            host.writeFrame(QJsonObject{{"action", "url_copied"}, {"url", url}});
        host.writeFrame(QJsonObject{{"action", "ping" + forged}});
        host.writeFrame(QJsonObject{{"action", "ping"}});
    });
    const auto pong = host.waitForAction("pong", 60s);
    writer.join();
    ASSERT_TRUE(pong);
    host.closeStdin();
    // The main thread first works through the ten copies and their toasts.
    EXPECT_EQ(host.waitForExit(20s), 0);

    QFile file(home.file("vexlo_debug.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_LT(file.size(), 64 * 1024);
    const QString log = QString::fromUtf8(file.readAll());
    EXPECT_EQ(log.count(QStringLiteral("Received URL to copy: https://example.com (%1 characters)\n").arg(url.size())), 10);
    for (const QString &line : log.split('\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(line.startsWith("[2025-03-01T14:05:09Z] Vexlo: forged")) << line.left(300).toStdString();
}

// Resident memory of a process in KiB, 0 when it cannot be read.
long residentKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// A burst of large frames (here forty 3 MB copied addresses) leaves the
// allocator holding hundreds of megabytes it no longer uses; once the input
// rests, the host gives them back.
TEST_F(HostProcessTest, AfterABurstOfLargeFramesTheMemoryGoesBack)
{
    auto o = options();
    o.extraEnvironment << "DISPLAY=";
    HostProcess host(o);
    ASSERT_TRUE(host.waitForAction("ready"));
    ASSERT_TRUE(host.waitForLog("Starting NSApplication run loop"));
    const long before = residentKiB(host.pid());
    const QString url = "https://example.com/" + QString(3'000'000, 'u');
    for (int i = 0; i < 40; ++i)
        host.writeFrame(QJsonObject{{"action", "url_copied"}, {"url", url}});
    host.writeFrame(QJsonObject{{"action", "ping"}});
    ASSERT_TRUE(host.waitForAction("pong", 60s));
    // What stays: the clipboard's and the toast's copy of the last address.
    const long allowed = before + 64 * 1024;
    long now = residentKiB(host.pid());
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (now > allowed && std::chrono::steady_clock::now() < deadline) {
        host.waitForExit(200ms);
        now = residentKiB(host.pid());
    }
    EXPECT_LE(now, allowed) << "resident " << now / 1024 << " MiB, " << before / 1024 << " MiB before the burst";
}

// A FIFO at any path the host reads or writes would block it in open(2)
// or read(2) for ever. Each row must still reach "ready", answer a ping,
// and end on end of input.
TEST_F(HostProcessTest, FifoAtAnyOfItsPathsNeverBlocksTheHost)
{
    const char *paths[] = {".config/Vexlo/browser_config.json", ".config/Vexlo/shortcuts.json",
                           ".config/Vexlo/browser_list_cache.json", ".vexlo_eventtap.lock", ".vexlo_eventtap.lock.guard",
                           ".vexlo_updatechecker.lock", ".vexlo_updatechecker.lock.guard", "vexlo_debug.log"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        TempHome rowHome;
        QDir().mkpath(rowHome.file(".config/Vexlo"));
        ASSERT_EQ(::mkfifo(rowHome.file(path).toLocal8Bit().constData(), 0600), 0);
        auto o = options();
        o.home = rowHome.home();
        HostProcess host(o);
        ASSERT_TRUE(host.waitForAction("ready")) << host.log().toStdString();
        host.writeFrame(QJsonObject{{"action", "ping"}});
        EXPECT_TRUE(host.waitForAction("pong"));
        host.closeStdin();
        EXPECT_EQ(host.waitForExit(2s), 0) << host.log().toStdString();
        // Lock files are replaced whole (and removed at exit); everything
        // else is left where it is.
        if (!QByteArray(path).endsWith(".lock")) {
            struct stat st {};
            ASSERT_EQ(::lstat(rowHome.file(path).toLocal8Bit().constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
    }
}

TEST_F(HostProcessTest, TerminationSignalsExitWithStatusZero)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        HostProcess host(options());
        ASSERT_TRUE(host.readFrame());
        ASSERT_TRUE(host.waitForLog("Starting NSApplication run loop"));
        host.signal(signal);
        EXPECT_EQ(host.waitForExit(2000ms), 0) << "signal " << signal;
    }
}

TEST_F(HostProcessTest, SecondDirectLaunchActivatesFirstAndExits)
{
    HostProcess first(options(false));
    ASSERT_TRUE(first.waitForLog("Starting NSApplication run loop", 10s)) << first.log().toStdString();
    EXPECT_TRUE(linesInOrder(first.log(), {"Launched directly: true",
                                           "No directly-launched instance found, we will show config",
                                           "Accessibility permission: true"}));

    HostProcess second(options(false));
    EXPECT_EQ(second.waitForExit(5s), 0);
    // It leaves before taking any lock, and says nothing beyond deciding that.
    QStringList messages;
    for (const QString &line : second.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.section(QStringLiteral("] Vexlo: "), 1);
    EXPECT_EQ(messages, (QStringList{QStringLiteral("Vexlo Native Host starting (PID %1)...").arg(second.pid()),
                                     "stdin mode: 8192, isPipe: false", "isatty check: false", "Launched directly: true",
                                     "Another directly-launched instance exists, activating it"}));
    EXPECT_FALSE(first.waitForExit(0ms)) << "the first instance must keep running";
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(2s), 0);
}

// The host picks its platform itself: X, or offscreen without an X server,
// whatever the inherited environment names.
TEST_F(HostProcessTest, NativeHostChoosesItsPlatformAndAlwaysServesItsChannel)
{
    struct Row {
        const char *name;
        QStringList environment;
        QStringList lines;
    };
    const QString ignored = QStringLiteral("Ignoring QT_QPA_PLATFORM=%1: Vexlo runs on X (xcb), or offscreen without an X server");
    const QString noDisplay = QStringLiteral("X display unavailable (DISPLAY is not set): no keyboard hook, overlay or clipboard in this instance");
    const std::vector<Row> rows{
        {"no_display", {"DISPLAY="}, {noDisplay}},
        {"wayland_without_its_plugin", {"DISPLAY=", "QT_QPA_PLATFORM=wayland"}, {ignored.arg("wayland"), noDisplay}},
        {"typo", {"DISPLAY=", "QT_QPA_PLATFORM=xbc"}, {ignored.arg("xbc"), noDisplay}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto o = options();
        o.extraEnvironment << row.environment;
        HostProcess host(o);
        // Without X no key can be grabbed, and the extension hears so first.
        EXPECT_EQ(host.readFrame(), QJsonObject({{"action", "error_no_accessibility"}}));
        const auto ready = host.readFrame();
        ASSERT_TRUE(ready) << host.log().toStdString();
        EXPECT_EQ(ready->value("action").toString(), "ready");
        ASSERT_TRUE(host.waitForLog("Starting NSApplication run loop"));
        EXPECT_TRUE(linesInOrder(host.log(), row.lines));
        host.closeStdin();
        EXPECT_EQ(host.waitForExit(1000ms), 0);
    }
}

} // namespace

namespace {

// On Wayland the host says which desktop it found and, where the shortcuts
// cannot work, tells its extension, whatever else happens.
TEST_F(HostProcessTest, WaylandSessionsAreNamedAndMissingShortcutsReported)
{
    struct Row {
        const char *name;
        QStringList environment;
        QStringList lines;
        const char *missing; // what the extension's popup hears, as it begins
    };
    const QString noAdapter = QStringLiteral("Desktop session: Wayland (Wayfire), no adapter for this compositor: "
                                             "only browsers on XWayland get the shortcuts");
    const QString noAdapterHere = QStringLiteral("No keyboard shortcuts for this browser: it runs on a Wayland desktop Vexlo has no adapter for");
    const std::vector<Row> rows{
        // Qt stays on X (XWayland here stands in for it): the X11 hook works
        // for X browsers, but this one has no window there.
        {"a compositor without adapter",
         {"WAYLAND_DISPLAY=wayland-vexlo-none", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=Wayfire"},
         {noAdapter, noAdapterHere}, "Wayland session on Wayfire: Vexlo cannot watch the keyboard here yet"},
        // SWAYSOCK names a socket nobody listens on: no sway to talk to.
        {"sway whose socket is gone",
         {"WAYLAND_DISPLAY=wayland-vexlo-none", "SWAYSOCK=/nonexistent/sway-ipc.sock", "XDG_CURRENT_DESKTOP=sway"},
         {"Desktop session: Wayland (sway), no adapter for this compositor: only browsers on XWayland get the shortcuts",
          noAdapterHere},
         "Wayland session on sway: Vexlo cannot watch the keyboard here yet"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto o = options();
        o.extraEnvironment << row.environment;
        HostProcess host(o);
        ASSERT_TRUE(host.waitForLog(row.lines.last())) << host.log().toStdString();
        // Whatever else the shared test display allows (another test may
        // hold the same grabs), the extension hears that its keys cannot work.
        QStringList actions;
        QStringList missing;
        while (const auto frame = host.readFrame(1s)) {
            actions << frame->value("action").toString();
            if (frame->contains("missing"))
                missing << frame->value("missing").toString();
        }
        EXPECT_TRUE(actions.contains("ready")) << actions.join(", ").toStdString();
        EXPECT_TRUE(actions.contains("error_no_accessibility")) << actions.join(", ").toStdString();
        // Its own words, not the popup's advice for X11.
        EXPECT_TRUE(std::any_of(missing.begin(), missing.end(), [&](const QString &m) { return m.startsWith(QLatin1String(row.missing)); }))
            << missing.join(" | ").toStdString();
        EXPECT_TRUE(linesInOrder(host.log(), row.lines));
        host.closeStdin();
        EXPECT_EQ(host.waitForExit(1000ms), 0);
    }
}

} // namespace
