// SPDX-License-Identifier: MIT
// The tests' hands and eyes in a headless GNOME Shell, one command per line
// on stdin, speaking the Wayland tests' typist protocol:
//   down CODE | up CODE | tap CODE   a key (evdev code) through a remote-desktop
//                                    session of mutter, as a keyboard sends it
//   sync                             answers "ok" once mutter has every key sent
// and, answered with one line ("ok ..." or "error ..."):
//   shot FILE [X Y W H]              the screen (or an area) as a binary PPM
//   eval JS                          the Shell's Eval (needs --unsafe-mode)
//   call METHOD COUNT [ARGS...]      Vexlo's extension's METHOD, COUNT times at
//                                    once, as this program: "ok accepted=N
//                                    AccessDenied=M ..." by outcome. ARGS:
//                                    SetClipboard TEXT; ShowPanel X Y W H PW PH
//                                    [leased] (pixels PW x PH in one memory
//                                    file, or with "leased" in a file of ours
//                                    on disk under a write lease that we do
//                                    not give up; the first two calls name
//                                    Vexlo's panels, the rest names of their
//                                    own); Grab PID ACCELERATOR (the outcome
//                                    is "granted" and how many the Shell took)
// With --caller it only calls: no keys, no screen.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// A shortcut as Grab takes it: the accelerator, no release to follow, no flags.
struct Shortcut {
    QString accelerator;
};
Q_DECLARE_METATYPE(Shortcut)

QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.accelerator << uint(0) << uint(0);
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    uint ignored = 0;
    argument.beginStructure();
    argument >> shortcut.accelerator >> ignored >> ignored;
    argument.endStructure();
    return argument;
}

namespace {

QString callError(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() + QLatin1Char(' ') + reply.errorMessage()
                                                      : QString();
}

void answer(const QString &line)
{
    std::printf("%s\n", qPrintable(QString(line).replace(QLatin1Char('\n'), QLatin1String("\\n"))));
    std::fflush(stdout);
}

bool writePpm(const QImage &image, const QString &path)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("P6\n%1 %2\n255\n").arg(rgb.width()).arg(rgb.height()).toLatin1());
    for (int y = 0; y < rgb.height(); ++y)
        file.write(reinterpret_cast<const char *>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    return true;
}

QDBusArgument structure(std::initializer_list<int> fields, bool unsignedFields)
{
    QDBusArgument argument;
    argument.beginStructure();
    for (const int field : fields) {
        if (unsignedFields)
            argument << uint(field);
        else
            argument << field;
    }
    argument.endStructure();
    return argument;
}

QString callExtension(QDBusConnection &bus, const QStringList &words)
{
    const QString method = words.value(0);
    const int count = std::max(1, words.value(1).toInt());
    // Where Vexlo's extension lives: the Shell's own connection.
    const QString shell = bus.interface()->serviceOwner(QStringLiteral("org.gnome.Shell"));
    if (shell.isEmpty())
        return QStringLiteral("error no Shell");
    QDBusUnixFileDescriptor pixels;
    if (method == QLatin1String("ShowPanel")) {
        const off_t size = off_t(words.value(6).toLongLong() * words.value(7).toLongLong() * 4);
        int fd = -1;
        if (words.value(8) == QLatin1String("leased")) {
            // Whoever opens the file now waits until we give the lease up
            // (we never do) or the kernel breaks it (45 seconds); the
            // break's signal must not end us.
            static QTemporaryDir leased;
            ::signal(SIGIO, SIG_IGN);
            fd = ::open(QFile::encodeName(leased.filePath(QStringLiteral("pixels"))).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::ftruncate(fd, size) != 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
                return QStringLiteral("error no leased file");
        } else {
            fd = ::memfd_create("pixels", MFD_CLOEXEC);
            if (fd < 0 || ::ftruncate(fd, size) != 0)
                return QStringLiteral("error no memory file");
        }
        pixels = QDBusUnixFileDescriptor(fd);
        ::close(fd);
    }
    QList<QDBusPendingCall> calls;
    for (int i = 0; i < count; ++i) {
        QDBusMessage message = QDBusMessage::createMethodCall(shell, QStringLiteral("/com/vexlo/GnomeShell"),
                                                              QStringLiteral("com.vexlo.GnomeShell1"), method);
        if (method == QLatin1String("SetClipboard")) {
            message << words.mid(2).join(QLatin1Char(' '));
        } else if (method == QLatin1String("Grab")) {
            message << words.value(2).toUInt() << QVariant::fromValue(QList<Shortcut>{{words.value(3)}});
        } else if (method == QLatin1String("ShowPanel")) {
            const QString name = i == 0 ? QStringLiteral("Vexlo switcher") : i == 1 ? QStringLiteral("Vexlo toast") : QStringLiteral("panel %1").arg(i);
            const int width = words.value(6).toInt();
            message << name
                    << QVariant::fromValue(structure({words.value(2).toInt(), words.value(3).toInt(), words.value(4).toInt(), words.value(5).toInt()}, false))
                    << QVariant::fromValue(structure({width, words.value(7).toInt(), width * 4}, true)) << QVariant::fromValue(pixels);
        }
        calls << bus.asyncCall(message, 60000);
    }
    QMap<QString, int> outcomes;
    for (QDBusPendingCall &call : calls) {
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        if (reply.type() == QDBusMessage::ErrorMessage)
            ++outcomes[reply.errorName().section(QLatin1Char('.'), -1)];
        else if (method == QLatin1String("Grab"))
            outcomes[QStringLiteral("granted")] += int(reply.arguments().value(0).toUInt());
        else
            ++outcomes[QStringLiteral("accepted")];
    }
    QStringList parts;
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + QString::number(it.value());
    return QStringLiteral("ok ") + parts.join(QLatin1Char(' '));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (app.arguments().contains(QStringLiteral("--caller"))) {
        for (std::string input; std::getline(std::cin, input);) {
            const QString line = QString::fromStdString(input);
            if (line.startsWith(QLatin1String("call ")))
                answer(callExtension(bus, line.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts)));
            else
                answer(QStringLiteral("error unknown command"));
        }
        return 0;
    }
    // Started beside the Shell: mutter offers the interface once it runs.
    const QString remoteName = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    for (int i = 0; i < 600 && !bus.interface()->isServiceRegistered(remoteName); ++i)
        QThread::msleep(100);
    QDBusInterface remote(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                          QStringLiteral("org.gnome.Mutter.RemoteDesktop"), bus);
    const QDBusReply<QDBusObjectPath> created = remote.call(QStringLiteral("CreateSession"));
    if (!created.isValid()) {
        std::fprintf(stderr, "gnome_remote: no remote-desktop session: %s\n", qPrintable(created.error().message()));
        return 1;
    }
    QDBusInterface session(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), created.value().path(),
                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), bus);
    if (const QString error = callError(session.call(QStringLiteral("Start"))); !error.isEmpty()) {
        std::fprintf(stderr, "gnome_remote: the remote-desktop session did not start: %s\n", qPrintable(error));
        return 1;
    }
    QDBusInterface screenshot(QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
                              QStringLiteral("org.gnome.Shell.Screenshot"), bus);
    QDBusInterface shell(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                         QStringLiteral("org.gnome.Shell"), bus);
    QTemporaryDir folder;

    std::string input;
    while (std::getline(std::cin, input)) {
        const QString line = QString::fromStdString(input);
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (command == QLatin1String("down") || command == QLatin1String("up") || command == QLatin1String("tap")) {
            const uint code = rest.toUInt();
            QString error;
            if (command != QLatin1String("up"))
                error = callError(session.call(QStringLiteral("NotifyKeyboardKeycode"), code, true));
            if (error.isEmpty() && command != QLatin1String("down"))
                error = callError(session.call(QStringLiteral("NotifyKeyboardKeycode"), code, false));
            // Each call returned once mutter had the key.
            if (!error.isEmpty())
                std::fprintf(stderr, "gnome_remote: %s\n", qPrintable(error));
        } else if (command == QLatin1String("sync")) {
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("shot")) {
            const QStringList fields = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString png = folder.filePath(QStringLiteral("shot.png"));
            QFile::remove(png);
            const QDBusMessage reply =
                fields.size() == 5
                    ? screenshot.call(QStringLiteral("ScreenshotArea"), fields[1].toInt(), fields[2].toInt(),
                                      fields[3].toInt(), fields[4].toInt(), false, png)
                    : screenshot.call(QStringLiteral("Screenshot"), false, false, png);
            QImage image(png);
            if (const QString error = callError(reply); !error.isEmpty())
                answer(QStringLiteral("error ") + error);
            else if (image.isNull() || !writePpm(image, fields.value(0)))
                answer(QStringLiteral("error no picture"));
            else
                answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("eval")) {
            const QDBusMessage reply = shell.call(QStringLiteral("Eval"), rest);
            if (const QString error = callError(reply); !error.isEmpty())
                answer(QStringLiteral("error ") + error);
            else if (!reply.arguments().value(0).toBool())
                answer(QStringLiteral("error ") + reply.arguments().value(1).toString());
            else
                answer(QStringLiteral("ok ") + reply.arguments().value(1).toString());
        } else if (command == QLatin1String("call")) {
            answer(callExtension(bus, rest.split(QLatin1Char(' '), Qt::SkipEmptyParts)));
        } else {
            answer(QStringLiteral("error unknown command"));
        }
    }
    return 0;
}
