// SPDX-License-Identifier: MIT
// Desktop notifications against a test notification server on a private bus.
#include "platform/dbus/DBusDesktopNotifications.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"
#include "support/TestNotificationServer.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// The condition is never true, so this runs the event loop for the whole 200 ms. It is for checks
// that nothing arrives, which have no event to wait for.
void settle() { processEventsUntil([] { return false; }, 200ms); }

// Each test gets its own bus with no notification server on it. A test that needs one creates it,
// so the case without a server can be tested too.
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
        // Qt keeps connections by name for the whole process. Without this the next test's
        // connectToBus("client") would be given the old connection, to a bus that is gone.
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("stranger");
    }

    // Adds one request and waits for the server's answer.
    QString add(const QString &identifier, const QVariantMap &userInfo)
    {
        // Empty until the callback runs, which tells "no answer yet" from the empty string that
        // means success.
        std::optional<QString> answer;
        notifications.add({identifier, "Title", "Body", "APP_UPDATE", userInfo},
                          [&](const QString &error) { answer = error; });
        EXPECT_TRUE(processEventsUntil([&] { return answer.has_value(); }, 30s));
        return answer.value_or("<no answer>");
    }

    // The order of these members matters: the connection needs the address of a running bus, and
    // the notifications need the connection. They are destroyed in reverse, the bus last.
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
    // The arguments of Notify in order: application name, id to replace, icon, title, body,
    // actions, hints, timeout. The icon at index 2 is not checked.
    const QVariantList args = server.notifyCalls()[0].arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), "Vexlo");
    // Zero means that no earlier notification is replaced.
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[3].toString(), "Title");
    EXPECT_EQ(args[4].toString(), "Body");
    // A flat list of key and label pairs. A click on the notification itself, "default", carries
    // the label of the category's action.
    EXPECT_EQ(args[5].toStringList(), (QStringList{"default", "View Update", "UPDATE_ACTION", "View Update"}));
    QVariantMap hints;
    // A nested map arrives still marshalled inside a QDBusArgument and has to be streamed out
    // before it can be read.
    args[6].value<QDBusArgument>() >> hints;
    EXPECT_EQ(hints.value("category").toString(), "APP_UPDATE");
    EXPECT_EQ(hints.value("sound-name").toString(), "message-new-instant");
    // -1 leaves the time on screen to the server.
    EXPECT_EQ(args[7].toInt(), -1);

    // The same identifier replaces the notification shown before.
    EXPECT_EQ(add("app-update-3.7.6", {{"type", "app"}}), QString());
    ASSERT_EQ(server.notifyCalls().size(), 2);
    EXPECT_EQ(server.notifyCalls()[1].arguments()[1].toUInt(), 1u);
}

TEST_F(DBusDesktopNotificationsTest, ClicksCountOnlyForOurIdsFromTheServer)
{
    TestNotificationServer server(bus.address());
    add("app-update-3.7.6", {{"type", "app"}, {"version", "3.7.6"}});
    const uint id = server.lastId();

    // Two signals that must not count: an id that was not handed out to us, then the right id sent
    // by a connection that is not the server.
    server.invokeAction(id + 7, "default");
    TestNotificationServer::emitAction(QDBusConnection::connectToBus(bus.address(), "stranger"), id, "default");
    settle();
    EXPECT_TRUE(clicks.isEmpty());

    server.invokeAction(id, "UPDATE_ACTION");
    server.invokeAction(id, "default");
    // Both actions are on the same id, so the first click must not make the center forget the
    // notification.
    ASSERT_TRUE(processEventsUntil([&] { return clicks.size() == 2; }));
    // The signal carries just the id and the action key. The userInfo given to add must therefore
    // have been kept on our side under that id.
    const QVariantMap userInfo{{"type", "app"}, {"version", "3.7.6"}};
    EXPECT_EQ(clicks[0], qMakePair(userInfo, QStringLiteral("UPDATE_ACTION")));
    EXPECT_EQ(clicks[1], qMakePair(userInfo, QStringLiteral("default")));
}

TEST_F(DBusDesktopNotificationsTest, PermissionIsAServerThatAnswers)
{
    std::optional<std::pair<bool, QString>> permission;
    const auto ask = [&] {
        // Cleared first, or the second question would be satisfied by the answer to the first.
        permission.reset();
        notifications.requestAuthorization([&](bool granted, const QString &error) { permission = {granted, error}; });
        EXPECT_TRUE(processEventsUntil([&] { return permission.has_value(); }));
    };
    ask();
    EXPECT_FALSE(permission->first);
    EXPECT_FALSE(permission->second.isEmpty());
    EXPECT_NE(add("app-update-3.7.6", {}), QString()) << "no server: the request fails";

    // The server appears after a refusal, and the same object must find it when asked again: the
    // refusal is not remembered.
    TestNotificationServer server(bus.address());
    ask();
    EXPECT_EQ(*permission, std::make_pair(true, QString()));
}

// A notification daemon installed on the machine (dunst, Plasma's) has a
// service file in the session service folders. The tests' buses, the one of
// scripts/with-session.sh and each test's own, never start it on demand: the
// cases without a server would meet it.
TEST(PrivateSessionBus, StartsNoServiceInstalledOnTheMachine)
{
    TempHome data;
    // The fake service's only act is to touch this file, so its existence proves that a bus
    // started the service.
    const QString marker = data.file("started");
    ASSERT_TRUE(QDir().mkpath(data.file("dbus-1/services")));
    QFile service(data.file("dbus-1/services/org.freedesktop.Notifications.service"));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    service.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/touch " + marker.toUtf8() + "\n");
    service.close();
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // Set before either bus starts, because a daemon takes its service folders from the
    // environment it is started with. The assertions that can leave the test early stand above
    // this line, so the old value is put back at the end.
    qputenv("XDG_DATA_HOME", data.home().toUtf8());
    // A call to a name without an owner makes a bus start the matching service if it knows one,
    // and answer ServiceUnknown if not. With --print-reply dbus-send waits for that answer and
    // prints the error to standard error.
    const QStringList ask{"--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                          "/org/freedesktop/Notifications", "org.freedesktop.Notifications.GetServerInformation"};

    const auto onTestBus = [&] {
        PrivateBus bus;
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        client.setProcessEnvironment(environment);
        client.start("dbus-send", ask);
        client.waitForFinished(30000);
        return QString::fromUtf8(client.readAllStandardError());
    };
    const auto inWithSession = [&] {
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("VEXLO_FORCE_XVFB");
        script.setProcessEnvironment(environment);
        script.start("bash", QStringList{QFileInfo(VEXLO_PRIVATE_BUS_CONFIG).dir().filePath("with-session.sh"), "dbus-send"} + ask);
        script.waitForFinished(30000);
        return QString::fromUtf8(script.readAllStandardError());
    };
    // The two lambdas have different types; std::function lets them share one list.
    for (const auto &[name, errorOf] : {std::pair<const char *, std::function<QString()>>{"a test's own bus", onTestBus},
                                        {"scripts/with-session.sh", inWithSession}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(errorOf().contains("org.freedesktop.DBus.Error.ServiceUnknown"));
        EXPECT_FALSE(QFile::exists(marker)) << "the installed service was started";
        // A marker left by the first bus would otherwise fail the second one as well.
        QFile::remove(marker);
    }
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so each is restored as it was.
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
}

TEST_F(DBusDesktopNotificationsTest, ASilentServerDoesNotHoldTheCaller)
{
    TestNotificationServer server(bus.address());
    // The server takes the call but sends no reply.
    server.answer = false;
    bool answered = false;
    const auto start = std::chrono::steady_clock::now();
    notifications.add({"app-update-3.7.6", "Title", "Body", "APP_UPDATE", {}}, [&](const QString &) { answered = true; });
    // The event loop has not run yet, so this times add alone: waiting for the reply inside it
    // would go past 100 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    // Shows that the call really went out, so the quick return above was not a request dropped on
    // the way.
    ASSERT_TRUE(processEventsUntil([&] { return server.notifyCalls().size() == 1; }));
    EXPECT_FALSE(answered);
}

} // namespace
