// SPDX-License-Identifier: MIT
// Clicks on update notifications, through a test notification server and the
// instances' notifications on a private session bus.
#include "UpdateFixture.h"
#include "core/Globals.h"
#include "core/OwnerBrowser.h"
#include "platform/dbus/DBusDesktopNotifications.h"
#include "platform/dbus/DBusNotificationCenter.h"
#include "platform/dbus/DBusSetupInstanceBus.h"
#include "platform/fakes/FakeHttpClient.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestNotificationServer.h"
#include "updates/UpdateNotifier.h"
#include "updates/VersionCheck.h"

#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

class UpdateClicksTest : public ::testing::Test {
protected:
    UpdateClicksTest()
    {
        // A global that outlives each test. It is reset here so that a true left by an earlier
        // click cannot satisfy a later test's check.
        allowConfigUI = false;
        // Another instance on the bus, to see what this one posts.
        other.observe("com.vexlo.triggerAppUpdate", [this](const QVariantMap &) { posted << "triggerAppUpdate"; });
        other.observe("com.vexlo.showExtensionUpdate", [this](const QVariantMap &) { posted << "showExtensionUpdate"; });
        other.flush(); // its match rules are in place before anything is posted
    }
    ~UpdateClicksTest() override
    {
        // The names belong to the whole process. Left registered, they would hand the next test
        // these old connections instead of new ones to its own bus. Only one test opens "setup".
        for (const char *name : {"instance", "other", "setup"})
            QDBusConnection::disconnectFromBus(name);
    }

    UpdateNotifier::Services services()
    {
        UpdateNotifier::Services s{source, notifications, center, scheduler, owner, home.config() + "/Vexlo"};
        // The answer comes through a callback, so what a click leads to may happen after the click
        // is delivered. The tests therefore wait with runUntil() before they look at the events.
        s.askSetupInstanceRuns = [this](std::function<void(bool)> answer) {
            askSetupInstanceRuns(connection, &context, std::move(answer));
        };
        // Makes one callback per service that only notes its name, so `events` shows which
        // services the notifier called and in what order. The lambda keeps the bare pointer, which
        // is fine for the string literals passed here.
        const auto record = [this](const char *event) { return [this, event] { events << event; }; };
        s.becomeRegularApplication = record("regular");
        s.showSetup = record("show setup");
        s.showExtensionUpdateInstructions = record("extension instructions");
        s.startUpdater = record("start updater");
        s.activateApplication = record("activate");
        s.checkForAppUpdatesWithUI = record("check with dialog");
        return s;
    }
    // Shows a notification and returns the id the server gave it.
    uint shown(const std::function<void()> &send, const QString &line)
    {
        send();
        // The log line marks the send as finished, and only then is the server's last id the one
        // for this notification. Send one at a time: with two under way, the id could belong to
        // the other. A timeout fails the test but still returns whatever id is there.
        EXPECT_TRUE(runUntil(scheduler, [&] { return log.lines().contains(line); })) << log.lines().join('\n').toStdString();
        return server->lastId();
    }

    PrivateBus bus;
    TempHome home;
    LogCapture log;
    // Held by pointer so that a test can take the server off the bus early. It is created before
    // the instance's connection, so the notification service has an owner by the time the
    // notifier's side is set up.
    std::unique_ptr<TestNotificationServer> server = std::make_unique<TestNotificationServer>(bus.address());
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "instance");
    DBusDesktopNotifications notifications{connection};
    DBusNotificationCenter center{connection};
    DBusNotificationCenter other{QDBusConnection::connectToBus(bus.address(), "other")};
    FakeScheduler scheduler;
    FakeHttpClient http;
    VersionSource source{http, scheduler, QUrl("http://127.0.0.1:9")};
    OwnerBrowser owner;
    QObject context;
    QStringList events;
    QStringList posted;
    // Must stay the last member: services() reads the members above while this one is being built,
    // and the notifier is destroyed before them.
    UpdateNotifier notifier{services()};
};

TEST_F(UpdateClicksTest, AppUpdateClickWithoutSetupInstanceOpensSetupHereAndChecksASecondLater)
{
    notifier.setupNotifications();
    ASSERT_TRUE(runUntil(scheduler, [&] { return log.lines().contains("Notification permission: true, error: none"); }));
    const uint id = shown([&] { notifier.sendAppUpdateNotification("3.7.6", "Faster."); },
                          "Sent app update notification for 3.7.6");

    server->invokeAction(id, "UPDATE_ACTION");
    // Waits for both sides, because the local calls and the post seen by the other connection
    // arrive independently.
    ASSERT_TRUE(runUntil(scheduler, [&] { return events.contains("activate") && posted.size() == 1; }));
    EXPECT_TRUE(log.lines().contains("User clicked app update notification"));
    EXPECT_EQ(posted, QStringList{"triggerAppUpdate"});
    EXPECT_EQ(events, (QStringList{"regular", "show setup", "start updater", "activate"}));
    EXPECT_TRUE(allowConfigUI);
    // Stops a tenth of a second short of the delay, and the next step completes it, which pins the
    // check to that moment.
    scheduler.advance(clickedUpdateCheckDelay - 0.1);
    EXPECT_FALSE(events.contains("check with dialog"));
    scheduler.advance(0.1);
    EXPECT_EQ(events.last(), "check with dialog");

    // With a directly launched instance on the bus, the click only posts: that
    // instance runs the check.
    QDBusConnection setup = QDBusConnection::connectToBus(bus.address(), "setup");
    // Owning this name is what makes a directly launched instance appear to be running; no second
    // process is needed.
    ASSERT_TRUE(setup.registerService("com.vexlo.Setup"));
    events.clear();
    posted.clear();
    // The same notification is clicked again, this time on its body instead of its button. Both
    // action keys count as a click.
    server->invokeAction(id, "default");
    ASSERT_TRUE(runUntil(scheduler, [&] { return posted.size() == 1; }));
    // The condition never holds, so this spends the full 200 ms of real time letting late bus
    // messages in. The virtual clock then moves on, so that a delayed check would show up as well.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    scheduler.advance(2.0);
    EXPECT_EQ(posted, QStringList{"triggerAppUpdate"});
    EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();
}

TEST_F(UpdateClicksTest, ExtensionUpdateClickOpensTheInstructionsEverywhere)
{
    notifier.setupNotifications();
    const uint id = shown([&] { notifier.sendExtensionUpdateNotification("2.1.0", "2.0.0"); },
                          "Sent extension update notification for 2.1.0");
    server->invokeAction(id, "default");
    // Waits on counts alone; the exact names and their order are compared below, so a wrong event
    // shows up there as a readable difference.
    ASSERT_TRUE(runUntil(scheduler, [&] { return events.size() == 2 && posted.size() == 1; }));
    EXPECT_TRUE(log.lines().contains("User clicked extension update notification"));
    EXPECT_EQ(posted, QStringList{"showExtensionUpdate"});
    EXPECT_EQ(events, (QStringList{"show setup", "extension instructions"}));
    EXPECT_TRUE(allowConfigUI);
}

TEST_F(UpdateClicksTest, UserInfoWithoutAKnownTypeDoesNothing)
{
    notifier.setupNotifications();
    // No type at all, a string that is not a known type, and a value that is not a string. They go
    // straight to didReceive(), without the server in between.
    for (const QVariantMap &userInfo : {QVariantMap{}, QVariantMap{{"type", "other"}}, QVariantMap{{"type", true}}})
        notifier.didReceive(userInfo);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    // Runs what is already due on the virtual clock, so that work queued by didReceive() would be
    // seen too.
    scheduler.runPending();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(UpdateClicksTest, WithoutANotificationServerRequestsFailAndAreLogged)
{
    // Leaves the notification service without an owner before the first request, and the private
    // bus has no installed service to start in its place.
    server.reset();
    notifier.setupNotifications();
    notifier.sendAppUpdateNotification("3.7.6", "Faster.");
    notifier.sendExtensionUpdateNotification("2.1.0", "2.0.0");
    const auto failed = [&](const QString &start) {
        // The line must be longer than its prefix, so a failure logged with an empty error text
        // does not count. "Notification permission: false, error: " alone is not enough.
        for (const QString &line : log.lines())
            if (line.startsWith(start) && line.size() > start.size())
                return true;
        return false;
    };
    // The three requests fail independently, so their lines are awaited together and may come in
    // any order.
    ASSERT_TRUE(runUntil(scheduler, [&] {
        return failed("Notification permission: false, error: ") && failed("Failed to send app update notification: ")
               && failed("Failed to send extension update notification: ");
    })) << log.lines().join('\n').toStdString();
}

} // namespace
