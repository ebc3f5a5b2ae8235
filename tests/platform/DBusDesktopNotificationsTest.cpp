// SPDX-License-Identifier: MIT
// Desktop notifications against a test notification server on a private bus.
#include "platform/DBusDesktopNotifications.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"
#include "support/TestNotificationServer.h"

#include <QCoreApplication>
#include <QDBusArgument>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Runs the notification client against a server on a private bus and checks both directions: the
// Notify call that goes out and the action signals that come back. The fixture owns the bus, one
// client connection and the client itself, and gathers reported clicks in one list. A test starts
// its own server, sends requests through add() and reads the calls the server recorded. Replies
// and signals arrive only while the event loop runs, so tests wait in processEventsUntil; settle()
// spins it for a fixed 200 ms where nothing is expected to come.
void settle() { processEventsUntil([] { return false; }, 200ms); }

class DBusDesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notifications.setCategories({{"APP_UPDATE", {{"UPDATE_ACTION", "View Update"}}}});
        notifications.setClickHandler([this](const QVariantMap &userInfo, const QString &action) {
            clicks << qMakePair(userInfo, action);
        });
    }
    void TearDown() override
    {
        // Qt keeps a connection under its name until it is disconnected. Without this the next
        // test's connectToBus("client") would return this connection, tied to a bus that is gone.
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("stranger");
    }

    // Adds one request and waits for the server's answer.
    QString add(const QString &identifier, const QVariantMap &userInfo)
    {
        std::optional<QString> answer;
        notifications.add({identifier, "Title", "Body", "APP_UPDATE", userInfo},
                          [&](const QString &error) { answer = error; });
        EXPECT_TRUE(processEventsUntil([&] { return answer.has_value(); }, 30s));
        // An empty string means success, so a timeout has to return something else or a comparison
        // with QString() would pass.
        return answer.value_or("<no answer>");
    }

    // Declaration order matters: the client needs the address of a running bus, and the
    // notifications need the client. Destruction runs the other way round.
    PrivateBus bus;
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "client");
    DBusDesktopNotifications notifications{client};
    QList<QPair<QVariantMap, QString>> clicks;
};

TEST_F(DBusDesktopNotificationsTest, NotifyCarriesTitleBodyActionsAndHints)
{
    TestNotificationServer server(bus.address());
    EXPECT_EQ(add("app-update-3.7.6", {{"type", "app"}}), QString());
    ASSERT_EQ(server.notifyCalls().size(), 1);
    const QVariantList args = server.notifyCalls()[0].arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), "Vexlo");
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[3].toString(), "Title");
    EXPECT_EQ(args[4].toString(), "Body");
    // Keys and labels alternate. The single category action yields two pairs, because "default",
    // the click on the notification itself, borrows its label.
    EXPECT_EQ(args[5].toStringList(), (QStringList{"default", "View Update", "UPDATE_ACTION", "View Update"}));
    QVariantMap hints;
    // The hints arrive still marshalled and must be streamed into a map before they can be looked
    // up.
    args[6].value<QDBusArgument>() >> hints;
    EXPECT_EQ(hints.value("category").toString(), "APP_UPDATE");
    EXPECT_EQ(hints.value("sound-name").toString(), "message-new-instant");
    EXPECT_EQ(args[7].toInt(), -1);

    // The same identifier replaces the notification shown before.
    EXPECT_EQ(add("app-update-3.7.6", {{"type", "app"}}), QString());
    ASSERT_EQ(server.notifyCalls().size(), 2);
    // Argument 1 is the id to replace: 0 for the first call, and now the id 1 which the server
    // gave that one.
    EXPECT_EQ(server.notifyCalls()[1].arguments()[1].toUInt(), 1u);
}

TEST_F(DBusDesktopNotificationsTest, ClicksCountOnlyForOurIdsFromTheServer)
{
    TestNotificationServer server(bus.address());
    add("app-update-3.7.6", {{"type", "app"}, {"version", "3.7.6"}});
    const uint id = server.lastId();

    // Two separate reasons to drop a signal: first the right sender with an id never handed out,
    // then the right id from a connection that is not the server.
    server.invokeAction(id + 7, "default");
    TestNotificationServer::emitAction(QDBusConnection::connectToBus(bus.address(), "stranger"), id, "default");
    // The list is empty at this point anyway; only after the loop has had time to deliver both
    // signals does that prove they were ignored.
    settle();
    EXPECT_TRUE(clicks.isEmpty());

    server.invokeAction(id, "UPDATE_ACTION");
    server.invokeAction(id, "default");
    ASSERT_TRUE(processEventsUntil([&] { return clicks.size() == 2; }));
    const QVariantMap userInfo{{"type", "app"}, {"version", "3.7.6"}};
    EXPECT_EQ(clicks[0], qMakePair(userInfo, QStringLiteral("UPDATE_ACTION")));
    // The second click still carries the user info, so the first one must not use up the entry for
    // this id.
    EXPECT_EQ(clicks[1], qMakePair(userInfo, QStringLiteral("default")));
}

TEST_F(DBusDesktopNotificationsTest, PermissionIsAServerThatAnswers)
{
    std::optional<std::pair<bool, QString>> permission;
    const auto ask = [&] {
        permission.reset();
        notifications.requestAuthorization([&](bool granted, const QString &error) { permission = {granted, error}; });
        EXPECT_TRUE(processEventsUntil([&] { return permission.has_value(); }));
    };
    ask();
    EXPECT_FALSE(permission->first);
    EXPECT_FALSE(permission->second.isEmpty());
    EXPECT_NE(add("app-update-3.7.6", {}), QString()) << "no server: the request fails";

    // The server appears while the same notifications object lives on, so an earlier refusal must
    // not be remembered.
    TestNotificationServer server(bus.address());
    ask();
    EXPECT_EQ(*permission, std::make_pair(true, QString()));
}

TEST_F(DBusDesktopNotificationsTest, ASilentServerDoesNotHoldTheCaller)
{
    TestNotificationServer server(bus.address());
    server.answer = false;
    bool answered = false;
    const auto start = std::chrono::steady_clock::now();
    notifications.add({"app-update-3.7.6", "Title", "Body", "APP_UPDATE", {}}, [&](const QString &) { answered = true; });
    // Bounds the time add() itself takes. A blocking call would sit here until the D-Bus timeout,
    // far beyond 100 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    // Waits until the request has reached the server, so that the missing answer is due to its
    // silence and not to an unsent call.
    ASSERT_TRUE(processEventsUntil([&] { return server.notifyCalls().size() == 1; }));
    EXPECT_FALSE(answered);
}

} // namespace
