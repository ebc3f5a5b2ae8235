// SPDX-License-Identifier: MIT
// A program on a test's private session bus that takes a name the way GNOME
// Shell holds org.gnome.Shell (letting others replace it) or the way a
// stranger would take it (replacing the holder), and prints every method
// call it receives: "call MEMBER". Calls to Vexlo's extension object get the
// answers the extension gives. One command per line on stdin:
//   emit DESTINATION MEMBER   sends the extension's signal MEMBER to
//                             DESTINATION ("*": to everyone)
//   sync                      prints "synced" once every message that
//                             reached the bus before it has been read
//   refuse MEMBER             answers MEMBER with an error from now on
//   accept MEMBER             answers MEMBER again
//   ping DESTINATION MS       asks DESTINATION's com.vexlo.GnomeLeader1.Alive
//                             as the extension does, waiting MS at most;
//                             prints "alive" or "silent ERROR-NAME"
// Usage: gnome_bus_program ADDRESS NAME...
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSet>
#include <QSocketNotifier>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPath = QStringLiteral("/com/vexlo/GnomeShell");
const QString kInterface = QStringLiteral("com.vexlo.GnomeShell1");

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QDBusMessage busCall(const char *member)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QLatin1String(member));
}

class Recorder final : public QDBusVirtualObject {
public:
    explicit Recorder(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }
    QString introspect(const QString &) const override { return {}; }
    QSet<QString> refused;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        say(QStringLiteral("call ") + message.member());
        // What came as pixels: a memory file, its size and its seals.
        for (const QVariant &argument : message.arguments()) {
            if (argument.metaType() != QMetaType::fromType<QDBusUnixFileDescriptor>())
                continue;
            const int fd = argument.value<QDBusUnixFileDescriptor>().fileDescriptor();
            struct stat file {};
            const int seals = ::fcntl(fd, F_GET_SEALS);
            const bool sealed = seals >= 0 && (seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL)) == (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
            if (::fstat(fd, &file) == 0)
                say(QStringLiteral("pixels %1 bytes%2").arg(file.st_size).arg(sealed ? QStringLiteral(", sealed") : QString()));
        }
        const QString member = message.member();
        if (refused.contains(member)) {
            m_bus.send(message.createErrorReply(kInterface + QStringLiteral(".Error.NotNow"), QStringLiteral("not now")));
            return true;
        }
        QDBusMessage reply = message.createReply();
        if (member == QLatin1String("Hello"))
            reply << QStringLiteral("3.7.5") << uint(1);
        else if (member == QLatin1String("Lead"))
            reply << uint(5) << uint(100);
        else if (member == QLatin1String("Grab"))
            reply << uint(3);
        m_bus.send(reply);
        return true;
    }

private:
    QDBusConnection m_bus;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(arguments.at(1), QStringLiteral("program"));
    if (!bus.isConnected())
        return 1;
    Recorder recorder(bus);
    bus.registerVirtualObject(kPath, &recorder, QDBusConnection::SubPath);
    for (const QString &name : arguments.mid(2)) {
        // DBUS_NAME_FLAG_ALLOW_REPLACEMENT | DBUS_NAME_FLAG_REPLACE_EXISTING
        QDBusMessage request = busCall("RequestName");
        request << name << uint(0x1 | 0x2);
        const QDBusMessage reply = bus.call(request);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toUInt() != 1)
            return 1;
        say(QStringLiteral("name ") + name + QLatin1Char(' ') + bus.baseService());
    }
    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray pending;
    const auto perform = [&](const QString &line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("emit") && words.size() == 3) {
            QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, words.at(2));
            if (words.at(1) != QLatin1String("*"))
                signal = QDBusMessage::createTargetedSignal(words.at(1), kPath, kInterface, words.at(2));
            const QString member = words.at(2);
            if (member == QLatin1String("FocusChanged"))
                signal << uint(9) << uint(300);
            else if (member == QLatin1String("Serving"))
                signal << false;
            else
                signal << uint(0);
            bus.send(signal);
        } else if (words.value(0) == QLatin1String("refuse") && words.size() == 2) {
            recorder.refused.insert(words.at(1));
        } else if (words.value(0) == QLatin1String("accept") && words.size() == 2) {
            recorder.refused.remove(words.at(1));
        } else if (words.value(0) == QLatin1String("ping") && words.size() == 3) {
            const QDBusMessage alive = QDBusMessage::createMethodCall(words.at(1), QStringLiteral("/com/vexlo/GnomeLeader"),
                                                                      QStringLiteral("com.vexlo.GnomeLeader1"), QStringLiteral("Alive"));
            auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(alive, words.at(2).toInt()), &app);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &app, [](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                say(done->isError() ? QStringLiteral("silent ") + done->error().name() : QStringLiteral("alive"));
            });
        } else if (words.value(0) == QLatin1String("sync")) {
            // The bus answers after routing everything that reached it
            // first, and we read in order.
            auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(busCall("GetId")), &app);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &app, [&app](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                QMetaObject::invokeMethod(&app, [] { say(QStringLiteral("synced")); }, Qt::QueuedConnection);
            });
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            perform(QString::fromUtf8(pending.left(end)));
    });
    return app.exec();
}
