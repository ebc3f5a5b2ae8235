// SPDX-License-Identifier: MIT
// The real vexlo executable, with a test playing the browser on its pipes.
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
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

TEST_F(HostProcessTest, NativeHostWithoutDisplayStillServesItsChannel)
{
    auto o = options();
    o.extraEnvironment << "DISPLAY=";
    HostProcess host(o);
    EXPECT_EQ(host.readFrame(), QJsonObject({{"action", "error_no_accessibility"}}));
    const auto ready = host.readFrame();
    ASSERT_TRUE(ready) << host.log().toStdString();
    EXPECT_EQ(ready->value("action").toString(), "ready");
    EXPECT_TRUE(host.waitForLog("X display unavailable (DISPLAY is not set)"));
    host.closeStdin();
    EXPECT_EQ(host.waitForExit(1000ms), 0);
}

} // namespace
