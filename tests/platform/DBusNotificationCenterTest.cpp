// SPDX-License-Identifier: MIT
// Notifications on a real private dbus-daemon: two centers on their own
// connections stand for two instances.
#include "platform/DBusNotificationCenter.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Exercises notifications as D-Bus signals on a private bus, from center to center, from a foreign
// command line client, and from a raw connection to a running host process. A test opens its
// connections through connect(), which notes each name so that TearDown can close them all.
// Observers must be registered before anything is posted, and the event loop must run for signals
// to reach them. The checks cover who receives a notification, which value types survive the trip,
// and that malformed signals leave the host serving.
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
        // The name is captured by value because the loop variable changes with each pass and is
        // gone when the handler runs.
        poster.observe(name, [&, name](const QVariantMap &info) { atPoster.append({name, info}); });
        other.observe(name, [&, name](const QVariantMap &info) { atOther.append({name, info}); });
    }
    // A second observer of the same name on the same center adds to the first and does not replace
    // it: both lists are checked below.
    other.observe("com.vexlo.ctrlTab", [&](const QVariantMap &) { order << "second observer"; });
    // The bus learns of a listener's interest asynchronously, and nothing orders
    // one connection's match rules against another's signals: wait for them.
    other.flush();

    const QVariantMap info{{"direction", "cycle_next"}, {"showUI", false}, {"targetBrowser", "com.google.Chrome"}};
    poster.post("com.vexlo.ctrlTab", info);
    poster.post("com.vexlo.leaderResigned");
    // Has no observer at either center, so it must not add a third entry to the lists compared
    // below.
    poster.post("com.vexlo.unobserved");
    ASSERT_TRUE(processEventsUntil([&] { return atPoster.size() == 2 && atOther.size() == 2; }));
    const Received expected{{"com.vexlo.ctrlTab", info}, {"com.vexlo.leaderResigned", {}}};
    EXPECT_EQ(atPoster, expected);
    EXPECT_EQ(atOther, expected);
    EXPECT_EQ(order, QStringList{"second observer"});
    // Comparing variants converts between numeric types, so the map comparison above would also
    // accept an integer 0 for false. The type is therefore checked by itself.
    EXPECT_EQ(atOther[0].second.value("showUI").metaType().id(), QMetaType::Bool);
}

TEST_F(DBusNotificationCenterTest, OnlyStringAndBooleanValuesTravel)
{
    DBusNotificationCenter poster(connect("poster"));
    Received received;
    poster.observe("com.vexlo.requestShowUI", [&](const QVariantMap &info) { received.append({"", info}); });
    // Filtering works per entry: the integer is left out while the string beside it still arrives.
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
    // The --session option takes its address from this variable, which points gdbus at the private
    // bus and not at the user's own.
    gdbus.setProcessEnvironment([&] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        return env;
    }());
    // The angle brackets wrap each value in a variant, which gives the map the signature a{sv}.
    gdbus.start("gdbus", {"emit", "--session", "--object-path", "/com/vexlo", "--signal",
                          "com.vexlo.Events.Notification", "com.vexlo.ctrlTab",
                          "{'direction': <'cycle_prev'>, 'showUI': <true>, 'combineWindows': <int32 1>}"});
    ASSERT_TRUE(gdbus.waitForFinished(5000));
    ASSERT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received[0].second, (QVariantMap{{"direction", "cycle_prev"}, {"showUI", true}}));
}

// Any client of the session bus can send the signal in any shape. Every row
// goes to a running vexlo, which must drop it and keep serving: afterwards a
// well-formed ctrlRelease still reaches its extension as "end_switch".
TEST_F(DBusNotificationCenterTest, SignalsOfAnyOtherShapeAreDroppedByTheRealHost)
{
    using Fill = std::function<void(QDBusMessage &)>;
    // Builds a fill function for a map with one entry, whose C++ value type decides the signature:
    // a QString gives a{ss}, an int gives a{si}. A QVariantMap could not produce these, since it
    // is always sent as a{sv}.
    const auto map = [](auto value) {
        return [value](QDBusMessage &m) {
            QDBusArgument argument;
            argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<decltype(value)>());
            argument.beginMapEntry();
            argument << QStringLiteral("targetBrowser") << value;
            argument.endMapEntry();
            argument.endMap();
            m << QStringLiteral("com.vexlo.ctrlRelease") << QVariant::fromValue(argument);
        };
    };
    // Latin letters take one byte each in UTF-8, so this is 50 MB on the wire, below the 128 MiB a
    // D-Bus message may have.
    const QString huge(50 * 1000 * 1000, QLatin1Char('x'));
    const std::vector<std::pair<const char *, Fill>> rows{
        {"(s)", [](QDBusMessage &m) { m << QStringLiteral("com.vexlo.ctrlRelease"); }},
        {"(sa{ss})", map(QStringLiteral("org.chromium.Chromium"))},
        {"(sa{si})", map(7)},
        {"(sv)", [](QDBusMessage &m) { m << QStringLiteral("com.vexlo.ctrlRelease") << QVariant::fromValue(QDBusVariant(1)); }},
        {"(ss)", [](QDBusMessage &m) { m << QStringLiteral("com.vexlo.ctrlRelease") << QStringLiteral("x"); }},
        {"()", [](QDBusMessage &) {}},
        {"(sa{sv}) nested and integer values",
         [](QDBusMessage &m) {
             // The signature is the right one here; only the values inside the variants have types
             // that a ctrlTab does not use.
             m << QStringLiteral("com.vexlo.ctrlTab")
               << QVariant::fromValue(QVariantMap{{"direction", QVariantMap{{"a", QVariantMap{{"b", 1}}}}},
                                                  {"showUI", 1}, {"combineWindows", QVariantList{1, "x"}},
                                                  {"targetBrowser", QStringList{"a", "b"}}});
         }},
        {"(sa{sv}) 50 MB name", [&](QDBusMessage &m) { m << huge << QVariant::fromValue(QVariantMap{}); }},
        {"(sa{sv}) 50 MB value",
         [&](QDBusMessage &m) { m << QStringLiteral("com.vexlo.copyUrl") << QVariant::fromValue(QVariantMap{{"targetBrowser", huge}}); }},
    };

    TempHome home;
    // The home is declared before the host and so outlives the process that uses it.
    HostProcess host({.home = home.home(), .busAddress = bus.address()});
    // The bus does not keep signals for late listeners, so the host has to be up before the first
    // row is sent.
    ASSERT_TRUE(host.waitForAction("ready"));
    ASSERT_TRUE(host.waitForLog("Starting NSApplication run loop"));
    QDBusConnection sender = connect("hostile");
    for (const auto &[name, fill] : rows) {
        QDBusMessage signal = QDBusMessage::createSignal("/com/vexlo", "com.vexlo.Events", "Notification");
        fill(signal);
        // A true result only says that the message was queued for sending, not that the host has
        // seen it.
        ASSERT_TRUE(sender.send(signal)) << name;
    }
    // Signals from one sender arrive in order: this one comes after them all.
    QDBusMessage release = QDBusMessage::createSignal("/com/vexlo", "com.vexlo.Events", "Notification");
    // An empty QVariantMap still has the signature a{sv}, so this release is well-formed although
    // it names no browser.
    release << QStringLiteral("com.vexlo.ctrlRelease") << QVariant::fromValue(QVariantMap{});
    ASSERT_TRUE(sender.send(release));
    // The wait is long because both 50 MB messages travel ahead of the release.
    const auto endSwitch = host.waitForAction("end_switch", 20s);
    EXPECT_TRUE(endSwitch) << host.log().toStdString();
    // A zero timeout only looks whether the process has ended, without waiting for it.
    EXPECT_FALSE(host.waitForExit(0ms)) << "the host died";
    // Five of the rows also carry the name ctrlRelease: (s), a{ss}, a{si}, (sv) and (ss). A count
    // of 1 shows that none of them was taken for a release and only the last signal was.
    EXPECT_EQ(host.log().count("Received ctrl-release notification"), 1);
    // The 50 MB value has the right shape: it is read, and not ours.
    EXPECT_EQ(host.log().count("Ignoring copy-url notification - not our browser"), 1);
}

} // namespace
