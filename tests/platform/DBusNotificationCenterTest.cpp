// SPDX-License-Identifier: MIT
// Notifications on a real private dbus-daemon: two centers on their own
// connections stand for two instances.
#include "platform/DBusNotificationCenter.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>

using namespace vexlo;
using namespace vexlo::test;

namespace {

class DBusNotificationCenterTest : public ::testing::Test {
protected:
    QDBusConnection connect(const QString &name)
    {
        names << name;
        return QDBusConnection::connectToBus(bus.address(), name);
    }
    void TearDown() override
    {
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
    }

    PrivateBus bus;
    QStringList names;
};

using Received = QList<QPair<QString, QVariantMap>>;

TEST_F(DBusNotificationCenterTest, EveryInstanceThePosterIncludedReceivesEveryNotification)
{
    DBusNotificationCenter poster(connect("poster"));
    DBusNotificationCenter other(connect("other"));
    Received atPoster, atOther;
    QStringList order;
    for (const char *name : {"com.vexlo.ctrlTab", "com.vexlo.leaderResigned"}) {
        poster.observe(name, [&, name](const QVariantMap &info) { atPoster.append({name, info}); });
        other.observe(name, [&, name](const QVariantMap &info) { atOther.append({name, info}); });
    }
    other.observe("com.vexlo.ctrlTab", [&](const QVariantMap &) { order << "second observer"; });
    // The bus learns of a listener's interest asynchronously, and nothing orders
    // one connection's match rules against another's signals: wait for them.
    other.flush();

    const QVariantMap info{{"direction", "cycle_next"}, {"showUI", false}, {"targetBrowser", "com.google.Chrome"}};
    poster.post("com.vexlo.ctrlTab", info);
    poster.post("com.vexlo.leaderResigned");
    poster.post("com.vexlo.unobserved");
    ASSERT_TRUE(processEventsUntil([&] { return atPoster.size() == 2 && atOther.size() == 2; }));
    const Received expected{{"com.vexlo.ctrlTab", info}, {"com.vexlo.leaderResigned", {}}};
    EXPECT_EQ(atPoster, expected);
    EXPECT_EQ(atOther, expected);
    EXPECT_EQ(order, QStringList{"second observer"});
    EXPECT_EQ(atOther[0].second.value("showUI").metaType().id(), QMetaType::Bool);
}

TEST_F(DBusNotificationCenterTest, OnlyStringAndBooleanValuesTravel)
{
    DBusNotificationCenter poster(connect("poster"));
    Received received;
    poster.observe("com.vexlo.requestShowUI", [&](const QVariantMap &info) { received.append({"", info}); });
    poster.post("com.vexlo.requestShowUI", {{"combineWindows", 1}, {"targetBrowser", "com.google.Chrome"}});
    ASSERT_TRUE(processEventsUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received[0].second, (QVariantMap{{"targetBrowser", "com.google.Chrome"}}));
}

TEST_F(DBusNotificationCenterTest, AnyBusClientCanPost)
{
    DBusNotificationCenter listener(connect("listener"));
    Received received;
    listener.observe("com.vexlo.ctrlTab", [&](const QVariantMap &info) { received.append({"", info}); });
    // An integer where a boolean belongs arrives as absent.
    QProcess gdbus;
    gdbus.setProcessEnvironment([&] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        return env;
    }());
    gdbus.start("gdbus", {"emit", "--session", "--object-path", "/com/vexlo", "--signal",
                          "com.vexlo.Events.Notification", "com.vexlo.ctrlTab",
                          "{'direction': <'cycle_prev'>, 'showUI': <true>, 'combineWindows': <int32 1>}"});
    ASSERT_TRUE(gdbus.waitForFinished(5000));
    ASSERT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received[0].second, (QVariantMap{{"direction", "cycle_prev"}, {"showUI", true}}));
}

} // namespace
