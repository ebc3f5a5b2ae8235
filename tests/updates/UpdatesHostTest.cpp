// SPDX-License-Identifier: MIT
// Real vexlo processes on a private session bus with a test notification
// server: the permission line, and the update request that only the
// directly launched instance follows with its updater.
#include "platform/dbus/DBusNotificationCenter.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"
#include "support/TestNotificationServer.h"

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

class UpdatesHostTest : public ::testing::Test {
protected:
    ~UpdatesHostTest() override { QDBusConnection::disconnectFromBus("poster"); }

    std::unique_ptr<HostProcess> start(bool direct)
    {
        HostProcess::Options o;
        o.home = home.home();
        o.busAddress = bus.address();
        if (direct) {
            o.arguments.clear();
            o.stdinPipe = false;
        }
        return std::make_unique<HostProcess>(o);
    }
    // Keeps the test's own bus clients (the notification server) answering while it waits.
    static bool waitForLog(HostProcess &host, const QString &text, std::chrono::milliseconds limit = 10s)
    {
        return processEventsUntil([&] { return host.log().contains(text); }, limit);
    }

    TempHome home;
    PrivateBus bus;
};

TEST_F(UpdatesHostTest, PermissionLineAndUpdateRequestInBothModes)
{
    auto host = start(false);
    ASSERT_TRUE(waitForLog(*host, "Notification permission: false, error: ")) << host->log().toStdString();

    TestNotificationServer server(bus.address());
    auto direct = start(true);
    ASSERT_TRUE(waitForLog(*direct, "Notification permission: true, error: none")) << direct->log().toStdString();
    ASSERT_TRUE(waitForLog(*direct, "Starting NSApplication run loop"));

    DBusNotificationCenter poster(QDBusConnection::connectToBus(bus.address(), "poster"));
    poster.post("com.vexlo.triggerAppUpdate");
    poster.flush();
    // The vendor address of the test build refuses connections: the check
    // half a second later fails, and says so.
    ASSERT_TRUE(waitForLog(*direct, "Update check failed: ")) << direct->log().toStdString();
    ASSERT_TRUE(waitForLog(*host, "Received triggerAppUpdate notification"));
    EXPECT_FALSE(host->log().contains("Update check failed")) << "a native host leaves it to the setup instance";
}

} // namespace
