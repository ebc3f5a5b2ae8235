// SPDX-License-Identifier: MIT
// Notifications on a real private dbus-daemon: two centers on their own
// connections stand for two instances.
#include "platform/dbus/DBusNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/EventLoop.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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

// The most bytes the bus ever held back for the connections of one process,
// waiting to be read (the bus's own statistics).
quint64 peakQueuedFor(QDBusConnection &connection, pid_t pid)
{
    const QString bus = QStringLiteral("org.freedesktop.DBus");
    const QString path = QStringLiteral("/org/freedesktop/DBus");
    const auto ask = [&](const QString &interface, const QString &method, const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(bus, path, interface, method);
        call.setArguments(arguments);
        return connection.call(call).arguments().value(0);
    };
    quint64 peak = 0;
    for (const QString &name : ask(bus, "ListNames", {}).toStringList()) {
        if (!name.startsWith(':') || ask(bus, "GetConnectionUnixProcessID", {name}).toUInt() != quint32(pid))
            continue;
        QVariantMap stats;
        ask("org.freedesktop.DBus.Debug.Stats", "GetConnectionStats", {name}).value<QDBusArgument>() >> stats;
        peak += stats.value("PeakOutgoingBytes").toULongLong();
    }
    return peak;
}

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

// The watched center on the virtual clock. Its first connection stops
// hearing its probes, as a flooded one does: at the first probe after
// traffic it moves to a new connection, once, and there it hears its probes
// again and stays for as long as notifications keep coming (a center deaf
// to the new connection's probes would open one more connection and log a
// line every probe cycle, for ever). Idle, before and after, it has nothing
// scheduled: no probe goes out while nothing arrives.
TEST_F(DBusNotificationCenterTest, MovesOnceFromAConnectionDeafToItsProbesAndProbesOnlyAfterTraffic)
{
    FakeScheduler clock;
    QStringList lines;
    int opened = 0;
    DBusNotificationCenter center({
        .scheduler = clock,
        .connect = [&] { return connect(QStringLiteral("watched-%1").arg(opened++)); },
        .log = [&](const QString &line) { lines << line; },
    });
    int received = 0;
    center.observe("com.vexlo.ctrlTab", [&](const QVariantMap &) { ++received; });
    DBusNotificationCenter poster(connect("poster"));
    const QVariantMap info{{"direction", "cycle_next"}, {"showUI", false}, {"combineWindows", false},
                           {"targetBrowser", "com.google.Chrome"}};
    // A round trip on the center's connection, then its queue: every probe
    // that came back has reached the center.
    const auto settle = [&] {
        QDBusConnection(QStringLiteral("watched-%1").arg(opened - 1))
            .call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.Peer", "Ping"));
        QCoreApplication::processEvents();
    };
    const auto traffic = [&] {
        const int before = received;
        poster.post("com.vexlo.ctrlTab", info);
        ASSERT_TRUE(processEventsUntil([&] { return received > before; }));
    };

    settle();
    EXPECT_EQ(clock.pendingTimers(), 0u) << "a center that heard nothing probes nothing";
    traffic();
    EXPECT_EQ(clock.pendingTimers(), 1u) << "traffic is followed by a probe";
    clock.advance(10);
    settle();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(3600);
    EXPECT_TRUE(lines.isEmpty());
    ASSERT_EQ(opened, 1);

    QDBusConnection first(QStringLiteral("watched-0"));
    ASSERT_TRUE(first.disconnect(QString(), "/com/vexlo", "com.vexlo.Events", "Probe", QStringList{first.baseService()},
                                 QString(), &center, SLOT(onProbe())));
    traffic();
    clock.advance(10);
    settle();
    clock.advance(5);
    ASSERT_EQ(lines, QStringList{"Session bus: notifications stopped arriving, moving to a new connection"});
    ASSERT_EQ(opened, 2);

    for (int step = 0; step < 24; ++step) {
        traffic();
        clock.advance(5);
        settle();
    }
    clock.advance(10);
    settle();
    clock.advance(5);
    EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(center.isListening());
}

// Any client of the session bus can send the signal in any shape. Every row
// goes to a running vexlo, which must drop it and keep serving: afterwards a
// well-formed ctrlRelease still reaches its extension as "end_switch".
TEST_F(DBusNotificationCenterTest, SignalsOfAnyOtherShapeAreDroppedByTheRealHost)
{
    using Fill = std::function<void(QDBusMessage &)>;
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
    HostProcess host({.home = home.home(), .busAddress = bus.address()});
    ASSERT_TRUE(host.waitForAction("ready"));
    ASSERT_TRUE(host.waitForLog("Starting NSApplication run loop"));
    QDBusConnection sender = connect("hostile");
    for (const auto &[name, fill] : rows) {
        QDBusMessage signal = QDBusMessage::createSignal("/com/vexlo", "com.vexlo.Events", "Notification");
        fill(signal);
        ASSERT_TRUE(sender.send(signal)) << name;
    }
    // Signals from one sender arrive in order: this one comes after them all.
    QDBusMessage release = QDBusMessage::createSignal("/com/vexlo", "com.vexlo.Events", "Notification");
    release << QStringLiteral("com.vexlo.ctrlRelease") << QVariant::fromValue(QVariantMap{});
    ASSERT_TRUE(sender.send(release));
    const auto endSwitch = host.waitForAction("end_switch", 20s);
    EXPECT_TRUE(endSwitch) << host.log().toStdString();
    EXPECT_FALSE(host.waitForExit(0ms)) << "the host died";
    EXPECT_EQ(host.log().count("Received ctrl-release notification"), 1);
    // The 50 MB value has the right shape: it is read, and not ours.
    EXPECT_EQ(host.log().count("Ignoring copy-url notification - not our browser"), 1);
}

// Another client floods the bus while the host's main thread waits for a
// stalled X server (any moment of a busy main thread does the same). A name
// nobody observes never reaches the host; a flood of one of ours that leaves
// its connection deaf is noticed, and the host moves to a new one. Either
// way a ctrlTab for the host's browser reaches its extension afterwards.
TEST_F(DBusNotificationCenterTest, TheRealHostHearsAgainAfterAFloodWhileItsMainThreadWaits)
{
    struct Row {
        const char *name;
        QString flooded;
        bool reachesTheHost;
    };
    const Row rows[] = {
        {"a name nobody observes", "com.example.flood", false},
        {"ctrl-tab for another browser", "com.vexlo.ctrlTab", true},
    };
    const QString owner = QStringLiteral("com.brave.Browser");
    const QVariantMap toOwner{{"direction", "cycle_next"}, {"showUI", false}, {"combineWindows", false}, {"targetBrowser", owner}};
    // 30,000 signals of 3 KB: past the 63 MB a connection holds unread.
    QVariantMap toOther = toOwner;
    toOther["targetBrowser"] = QStringLiteral("com.google.Chrome") + QString(3000, QLatin1Char('x'));
    DBusNotificationCenter poster(connect("poster"));
    QDBusConnection flooder = connect("flooder");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PrivateDisplay x;
        ASSERT_FALSE(x.display().isEmpty());
        TempHome home;
        HostProcess host({.home = home.home(), .busAddress = bus.address(), .extraEnvironment = {"DISPLAY=" + x.display()}});
        ASSERT_TRUE(host.waitForAction("ready", 10s)) << host.log().toStdString();
        host.writeFrame(QJsonObject{{"action", "register"}, {"bundleId", owner}});
        ASSERT_TRUE(host.waitForAction("registered"));

        // Taking the clipboard waits for the X server's answer on the main thread.
        x.pause();
        host.writeFrame(QJsonObject{{"action", "url_copied"}, {"url", "https://example.com/"}});
        QDBusMessage signal = QDBusMessage::createSignal("/com/vexlo", "com.vexlo.Events", "Notification");
        signal << row.flooded << QVariant::fromValue(toOther);
        for (int i = 0; i < 30000; ++i)
            flooder.send(signal);
        const QDBusMessage written = flooder.call(
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping"),
            QDBus::Block, 120000);
        ASSERT_EQ(written.type(), QDBusMessage::ReplyMessage) << written.errorMessage().toStdString();
        // Read while the host still waits: a deaf connection is soon replaced.
        if (!row.reachesTheHost)
            EXPECT_LT(peakQueuedFor(flooder, host.pid()), 8'000'000u) << "the bus sent the host the flood";
        x.resume();

        std::optional<QJsonObject> cycle;
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        while (!cycle && std::chrono::steady_clock::now() < deadline) {
            poster.post("com.vexlo.ctrlTab", toOwner);
            cycle = host.waitForAction("cycle_next", 1s);
        }
        EXPECT_TRUE(cycle) << "deaf after the flood";
        EXPECT_FALSE(host.waitForExit(0ms)) << "the host died";
    }
}

} // namespace
