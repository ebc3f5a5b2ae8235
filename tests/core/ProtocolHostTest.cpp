// SPDX-License-Identifier: MIT
// The extension's messages against the real vexlo executable.
#include "support/HostProcess.h"
#include "support/Missing.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vexlo::test;

namespace {

class ProtocolHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostProcess::Options o;
        o.home = home.home();
        o.busAddress = bus.address();
        // The test runner itself runs offscreen; the host gets the real X server.
        o.extraEnvironment << QStringLiteral("QT_QPA_PLATFORM=xcb");
        host = std::make_unique<HostProcess>(o);
        // A keyboard hook refused (another test's leader may hold the keys) is
        // reported before "ready".
        ASSERT_TRUE(host->waitForAction("ready")) << host->log().toStdString();
    }

    TempHome home;
    PrivateBus bus;
    std::unique_ptr<HostProcess> host;
};

TEST_F(ProtocolHostTest, RepliesToPingAndRegisterButNotToUnknownActions)
{
    host->writeFrame({{"action", "Ping"}});
    host->writeFrame({{"action", "ping"}});
    // Frames are answered in order: had "Ping" been answered, its reply would come first.
    EXPECT_EQ(host->readFrame(), QJsonObject({{"action", "pong"}}));
    EXPECT_TRUE(host->log().contains("Unknown action: Ping"));

    host->writeFrame({{"action", "register"}, {"bundleId", "com.google.Chrome"}, {"extensionVersion", "1.2.3"}});
    const auto reply = host->readFrame();
    ASSERT_TRUE(reply) << host->log().toStdString();
    EXPECT_EQ(*reply, QJsonObject({{"action", "registered"},
                                   {"bundleId", "com.google.Chrome"},
                                   {"shortcuts", QJsonObject{{"tabSwitch", "Ctrl+Tab"}, {"copyUrl", "Shift+Super+C"}}},
                                   {"capabilities", QJsonArray{"prepare_switcher"}}}));

    host->writeFrame({{"action", "register"}, {"bundleId", "com.brave.Browser"}});
    const auto second = host->readFrame();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value("bundleId").toString(), "com.google.Chrome");
    EXPECT_TRUE(host->log().contains("Extension version: 1.2.3"));
}

TEST_F(ProtocolHostTest, CopiedAddressIsReadableByAnotherXClient)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        VEXLO_MISSING("needs an X server (run inside scripts/with-session.sh)");
    const QString url = QStringLiteral("https://example.org/ünïcode?q=1&r=%20");
    host->writeFrame({{"action", "url_copied"}, {"url", url}});
    ASSERT_TRUE(host->waitForLog(QStringLiteral("Received URL to copy: https://example.org (%1 characters)").arg(url.size())));

    // The host must stay alive while xclip asks it for the selection.
    QString seen;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (seen != url && std::chrono::steady_clock::now() < deadline) {
        QProcess xclip;
        xclip.start("xclip", {"-o", "-selection", "clipboard"});
        ASSERT_TRUE(xclip.waitForStarted(2000)) << "xclip is not installed";
        xclip.waitForFinished(2000);
        seen = QString::fromUtf8(xclip.readAllStandardOutput());
    }
    EXPECT_EQ(seen, url);
    EXPECT_FALSE(host->waitForExit(0ms)) << host->log().toStdString();
}

} // namespace
