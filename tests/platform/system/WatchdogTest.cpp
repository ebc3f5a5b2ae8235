// SPDX-License-Identifier: MIT
// The blocking bus client against a real private dbus-daemon and services of
// the test's, and the watchdog (the real vexlo started as one) undoing what
// it was told once the process that started it is gone.
#include "platform/sway/SwayIpc.h"
#include "platform/system/BlockingBus.h"
#include "platform/system/Watchdog.h"
#include "support/EventLoop.h"
#include "support/FakeSway.h"
#include "support/HostProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

using namespace vexlo;
using namespace std::chrono_literals;

namespace {

// A service on the bus that records every call and answers some.
class RecordingService final : public QDBusVirtualObject {
public:
    // One entry for each call in order of arrival, written as member(arguments) with commas
    // between arguments and '|' between the strings of a list, such as "Count(vexlo|key 48
    // 262144)".
    QStringList calls;

    QString introspect(const QString &) const override { return {}; }
    // The call is recorded before it is answered, so a caller that has its answer can rely on the
    // entry being there. The member name alone picks the answer; interface and path are not looked
    // at.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QStringList arguments;
        // QVariant turns a list of several strings into an empty string, so lists are joined by
        // hand to keep their content in the record.
        for (const QVariant &argument : message.arguments())
            arguments << (argument.metaType() == QMetaType::fromType<QStringList>() ? argument.toStringList().join(u'|')
                                                                                   : argument.toString());
        calls << message.member() + u'(' + arguments.join(u',') + u')';
        if (message.member() == QLatin1String("Echo"))
            connection.send(message.createReply(message.arguments().value(0)));
        else if (message.member() == QLatin1String("Count"))
            connection.send(message.createReply(message.arguments().value(0).toStringList().size() == 2));
        else if (message.member() == QLatin1String("Get"))
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("50.1")))));
        else if (message.member() == QLatin1String("unregister"))
            connection.send(message.createReply(true));
        else if (message.member() != QLatin1String("Silent"))
            connection.send(message.createErrorReply(QStringLiteral("com.vexlo.Test.Error"), QStringLiteral("no such thing")));
        // Silent counts as handled too, though nothing was sent: its caller gets neither a reply
        // nor an error and has to run into its own timeout.
        return true;
    }
};

// The order of the members matters: the connection's initializer needs the address of a bus that
// already runs, and destruction in reverse order drops the connection before the object and the
// daemon. The connection name "service" is shared by the whole process, so only one of these may
// exist at a time.
struct ServiceOnBus {
    test::PrivateBus bus;
    RecordingService object;
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("service"));

    explicit ServiceOnBus(const QString &name, const QString &path)
    {
        EXPECT_TRUE(connection.registerService(name));
        EXPECT_TRUE(connection.registerVirtualObject(path, &object));
    }
    ~ServiceOnBus()
    {
        connection.unregisterObject(QStringLiteral("/"));
        // Frees the name "service". Qt hands back an existing connection for a name already in
        // use, so the next instance would otherwise get this one's bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    }
};

// Runs `work` off the main thread while the main loop serves the test's
// objects (the client under test blocks until answered).
template<typename Work>
void offTheMainThread(Work work)
{
    bool done = false;
    std::thread thread([&] {
        work();
        done = true;
    });
    // Ends when the work is done or after 10 s. The join is needed in both cases, because
    // destroying a joinable thread terminates the process and the work refers to locals of the
    // caller.
    test::processEventsUntil([&] { return done; }, 10s);
    thread.join();
}

} // namespace

TEST(BlockingBus, CallsServicesAndReadsTheirAnswers)
{
    ServiceOnBus service(QStringLiteral("com.vexlo.Test"), QStringLiteral("/test"));
    offTheMainThread([&] {
        BlockingBus bus;
        // The address is a list separated by ';'. Its first entry cannot be reached, so connecting
        // succeeds only if the client moves on to the second.
        ASSERT_TRUE(bus.connect(QStringLiteral("unix:path=/nonexistent;") + service.bus.address(), 2s)) << bus.error().toStdString();
        const auto ask = [&](const QString &member, const std::vector<BlockingBus::Argument> &arguments,
                             std::chrono::milliseconds timeout = 2s) {
            return bus.call(QStringLiteral("com.vexlo.Test"), QStringLiteral("/test"), QStringLiteral("com.vexlo.Test"),
                            member, arguments, timeout);
        };
        const auto nameHasOwner = [&](const QString &name) {
            return bus.call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {name}, 2s);
        };
        EXPECT_EQ(nameHasOwner(QStringLiteral("com.vexlo.Test")), BlockingBus::Value(true));
        EXPECT_EQ(nameHasOwner(QStringLiteral("com.vexlo.Nobody")), BlockingBus::Value(false));
        // D-Bus string lengths count UTF-8 bytes, and "ü" and "ß" take two each, so a length taken
        // in characters would come out two short.
        EXPECT_EQ(ask(QStringLiteral("Echo"), {QStringLiteral("Grüße, 24 characters long")}),
                  BlockingBus::Value(QStringLiteral("Grüße, 24 characters long")));
        EXPECT_EQ(ask(QStringLiteral("Count"), {QStringList{QStringLiteral("vexlo"), QStringLiteral("key 48 262144")}}),
                  BlockingBus::Value(true));
        EXPECT_EQ(ask(QStringLiteral("Get"), {QStringLiteral("com.vexlo.Test"), QStringLiteral("Version")}),
                  BlockingBus::Value(QStringLiteral("50.1")))
            << "a string in a variant";
        // "Nothing" matches no branch of the service and gets the error reply. The client reports
        // it as an empty result, with the error's name and text joined by ": ".
        EXPECT_FALSE(ask(QStringLiteral("Nothing"), {}));
        EXPECT_EQ(bus.error(), QStringLiteral("com.vexlo.Test.Error: no such thing"));
        EXPECT_FALSE(bus.timedOut()) << "an error is an answer";
        EXPECT_FALSE(ask(QStringLiteral("Silent"), {}, 300ms)) << "a service that never answers";
        EXPECT_TRUE(bus.timedOut());
        // The same connection must stay usable after a timeout, and the next answered call clears
        // the timedOut state.
        EXPECT_TRUE(ask(QStringLiteral("Echo"), {QStringLiteral("after")})) << "the late answer is passed over";
        EXPECT_FALSE(bus.timedOut());
    });
    // The NameHasOwner calls went to the bus daemon itself, so Echo is the first call the service
    // saw.
    EXPECT_EQ(service.object.calls.first(), QStringLiteral("Echo(Grüße, 24 characters long)"));
    EXPECT_TRUE(service.object.calls.contains(QStringLiteral("Count(vexlo|key 48 262144)")));

    BlockingBus nowhere;
    EXPECT_FALSE(nowhere.connect(QStringLiteral("unix:abstract=/vexlo/nothing/here"), 1s));
    EXPECT_FALSE(nowhere.connect(QStringLiteral("tcp:host=localhost,port=1"), 1s));
}

TEST(Watchdog, UndoesWhatItWasToldOnceWeAreGone)
{
    test::FakeSway sway;
    ServiceOnBus accel(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"));
    // A BusCall names a service but no bus, so the environment has to lead to the private one, and
    // it is set before the first real undo starts the watchdog process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", accel.bus.address().toUtf8());
    QStringList log;
    pid_t pid = 0;
    {
        Watchdog watchdog([&log](const QString &line) { log << line; }, test::vexloBinary());
        EXPECT_EQ(watchdog.pid(), 0) << "nothing to undo needs no watchdog";
        // An empty list means nothing to undo under that key. It succeeds without starting a
        // process, so the pid stays 0 until the first list with content.
        EXPECT_TRUE(watchdog.undoWhenGone(QStringLiteral("nothing"), {}));
        EXPECT_EQ(watchdog.pid(), 0);
        ASSERT_TRUE(watchdog.undoWhenGone(
            QStringLiteral("sway"), {Watchdog::SocketMessage{sway.path(), sway::encode(sway::runCommand, "unbindcode Control+23")}}));
        ASSERT_TRUE(watchdog.undoWhenGone(
            QStringLiteral("kde"), {Watchdog::BusCall{QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                      QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("unregister"),
                                                      {QStringLiteral("vexlo"), QStringLiteral("key 48 262144")}}}));
        // Said, then taken back: a leader that undid it itself.
        ASSERT_TRUE(watchdog.undoWhenGone(
            QStringLiteral("undone"), {Watchdog::SocketMessage{sway.path(), sway::encode(sway::runCommand, "unbindcode Mod4+54")}}));
        // The empty list replaces what the key "undone" held, while "sway" and "kde" keep theirs.
        // Its "unbindcode Mod4+54" must therefore be missing from the commands compared below.
        ASSERT_TRUE(watchdog.undoWhenGone(QStringLiteral("undone"), {}));
        // Kept outside the block because the process outlives the Watchdog object and is waited
        // for by pid at the end.
        pid = watchdog.pid();
        ASSERT_GT(pid, 0);
        test::processEventsUntil([] { return false; }, 300ms);
        EXPECT_TRUE(sway.commands().isEmpty()) << "nothing while we are there";
        EXPECT_TRUE(accel.object.calls.isEmpty());
    } // gone: the watchdog's channel closes as it does when we are killed
    // The recording service answers from this thread's event loop, so the wait has to keep the
    // loop turning; a plain sleep would leave the watchdog's bus call unanswered.
    EXPECT_TRUE(test::processEventsUntil([&] { return sway.commands().size() == 1 && accel.object.calls.size() == 1; }, 3s));
    EXPECT_EQ(sway.commands(), QStringList({"unbindcode Control+23"}));
    EXPECT_EQ(accel.object.calls, QStringList({"unregister(vexlo,key 48 262144)"}));
    // The watchdog is still our child, so WNOHANG gives 0 while it runs and its pid once it has
    // ended. This also needs the Watchdog's destructor to leave it uncollected: waitpid would
    // otherwise give -1 until the 3 s ran out.
    EXPECT_TRUE(test::processEventsUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 3s)) << "it ends when it is done";
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
    // The variable belongs to the whole process, and the bus it names ends with this test.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Killing the watchdog must neither set off the undoing nor lose it: the owner keeps its own copy
// of what is to be undone and hands it to the next process.
TEST(Watchdog, AWatchdogThatWasKilledIsStartedAgainWithWhatItKnew)
{
    test::FakeSway sway;
    QStringList log;
    {
        Watchdog watchdog([&log](const QString &line) { log << line; }, test::vexloBinary());
        ASSERT_TRUE(watchdog.undoWhenGone(
            QStringLiteral("sway"), {Watchdog::SocketMessage{sway.path(), sway::encode(sway::runCommand, "unbindcode Control+23")}}));
        const pid_t first = watchdog.pid();
        ::kill(first, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, first, &info, WEXITED | WNOWAIT); // gone, and left for the watchdog to collect
        EXPECT_TRUE(sway.commands().isEmpty());
        // After this and the following call a new process must be running that knows both the old
        // "sway" entry and the new "other" one.
        watchdog.keepAlive();
        watchdog.undoWhenGone(QStringLiteral("other"), {Watchdog::SocketMessage{sway.path(), sway::encode(sway::runCommand, "nop")}});
        EXPECT_NE(watchdog.pid(), first);
        EXPECT_GT(watchdog.pid(), 0);
    }
    // The first command was told only to the killed process, so its arrival shows that it was
    // passed on. The exact list also rules out a second run of it and fixes the order: first told,
    // first undone.
    EXPECT_TRUE(test::processEventsUntil([&] { return sway.commands().size() == 2; }, 3s)) << sway.commands().join(", ").toStdString();
    EXPECT_EQ(sway.commands(), QStringList({"unbindcode Control+23", "nop"}));
}
