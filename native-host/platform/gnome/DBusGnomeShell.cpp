// SPDX-License-Identifier: MIT
#include "DBusGnomeShell.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vexlo {

namespace {

// Talks over the session bus to Vexlo's GNOME Shell extension and to the Shell itself. Calls get
// their destination from shell(), which finds and checks the Shell's bus name once and keeps it in
// m_shell; signals are compared with that name before they reach a callback. Questions block for
// their reply, while panel and clipboard calls go through send() and at most log a failure. lead()
// stores the caller's events and puts up the object that answers Alive; resign() and gone() end
// that. The reason for a failed call is left in m_error.
struct WireShortcut {
    QString accelerator;
    uint followRelease = 0;
    uint flags = 0;
};

// Shortcut flags on the interface.
constexpr uint kCopies = 1;

// Width and height count pixels, stride counts the bytes from one row to the next. At 4 bytes a
// pixel, a row of 300 pixels takes 1200 bytes, but an image laid over other memory may have longer
// rows.
struct WireSize {
    uint width = 0;
    uint height = 0;
    uint stride = 0;
};

// One entry of the reply to Windows. The ids are unsigned on the bus and are turned into WindowId
// and pid_t in windows().
struct WireWindow {
    uint id = 0;
    uint pid = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool focused = false;
};

} // namespace

} // namespace vexlo

// These declarations have to stand outside the namespace and before the first
// QVariant::fromValue() with the types, which is why the namespace is closed and opened again
// around them.
Q_DECLARE_METATYPE(vexlo::WireShortcut)
Q_DECLARE_METATYPE(vexlo::WireWindow)
Q_DECLARE_METATYPE(vexlo::WireSize)

namespace vexlo {

namespace {

// The order of the fields makes the D-Bus signature (suu). operator>> has to read in the same
// order, and the extension has to expect it.
QDBusArgument &operator<<(QDBusArgument &argument, const WireShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.accelerator << shortcut.followRelease << shortcut.flags;
    argument.endStructure();
    return argument;
}

// Shortcuts are only sent, but qDBusRegisterMetaType() needs both directions to exist.
const QDBusArgument &operator>>(const QDBusArgument &argument, WireShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.accelerator >> shortcut.followRelease >> shortcut.flags;
    argument.endStructure();
    return argument;
}

// Windows are only received; this direction is there for the registration, which also takes the
// signature (uuiiiib) from it.
QDBusArgument &operator<<(QDBusArgument &argument, const WireWindow &window)
{
    argument.beginStructure();
    argument << window.id << window.pid << window.x << window.y << window.width << window.height << window.focused;
    argument.endStructure();
    return argument;
}

// Has to read in the order of the signature: a swap of two integers, such as x and y, would still
// be accepted and give wrong frames.
const QDBusArgument &operator>>(const QDBusArgument &argument, WireWindow &window)
{
    argument.beginStructure();
    argument >> window.id >> window.pid >> window.x >> window.y >> window.width >> window.height >> window.focused;
    argument.endStructure();
    return argument;
}

// Gives the signature (uuu), so nothing on the bus tells width, height and stride apart except
// their order.
QDBusArgument &operator<<(QDBusArgument &argument, const WireSize &size)
{
    argument.beginStructure();
    argument << size.width << size.height << size.stride;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, WireSize &size)
{
    argument.beginStructure();
    argument >> size.width >> size.height >> size.stride;
    argument.endStructure();
    return argument;
}

// handleMessage() compares calls with these two, and the introspection text repeats the interface
// name, so a change has to be made in both places.
const QString kLeaderPath = QStringLiteral("/com/vexlo/GnomeLeader");
const QString kLeaderInterface = QStringLiteral("com.vexlo.GnomeLeader1");

// What the extension asks the leader while it holds grabs for it. QtDBus
// hands the call to the thread the object lives in, the main thread, so a
// leader whose main thread is stopped or stuck does not answer, and the
// extension lets the keys go to the browser. Only the Shell gets an answer,
// which tells nothing.
class AliveObject final : public QDBusVirtualObject {
public:
    // The check comes as a function, so each question is compared with the Shell's name known at
    // that moment.
    AliveObject(std::function<bool(const QString &)> fromShell, QObject *parent)
        : QDBusVirtualObject(parent)
        , m_fromShell(std::move(fromShell))
    {
    }
    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"com.vexlo.GnomeLeader1\"><method name=\"Alive\"/></interface>");
    }
    // False means the message was not for us, and QtDBus then answers with an error of its own.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage || message.path() != kLeaderPath
            || message.interface() != kLeaderInterface || message.member() != QLatin1String("Alive"))
            return false;
        // For a received message service() is the sender's unique bus name, which the bus daemon
        // fills in, so a caller cannot choose it.
        if (m_fromShell(message.service()))
            connection.send(message.createReply());
        else
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("only GNOME Shell asks")));
        // True after a refusal too: an answer has been sent, and false would bring a second one.
        return true;
    }

private:
    std::function<bool(const QString &)> m_fromShell;
};

} // namespace

DBusGnomeShell::DBusGnomeShell(QDBusConnection bus, CompositorPid compositor, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_compositor(std::move(compositor))
{
    // QtDBus can only pack and unpack these types once they are registered, and a list needs its
    // own registration besides that of its elements. So this comes before any call is made.
    qDBusRegisterMetaType<WireShortcut>();
    qDBusRegisterMetaType<QList<WireShortcut>>();
    qDBusRegisterMetaType<WireWindow>();
    qDBusRegisterMetaType<QList<WireWindow>>();
    qDBusRegisterMetaType<WireSize>();
    // The extension says when it starts and stops serving (a lock screen
    // turns it off and on): heard from any sender until we know the Shell,
    // and checked against it.
    m_bus.connect(QString(), gnome::objectPath, gnome::interfaceName, QStringLiteral("Serving"), this,
                  SLOT(onServing(QDBusMessage)));
    // The Shell's own word on its extensions' states.
    m_bus.connect(QString(), QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.gnome.Shell.Extensions"),
                  QStringLiteral("ExtensionStateChanged"), this, SLOT(onExtensionStateChanged(QDBusMessage)));
    // The user turning all extensions off or on.
    m_bus.connect(QString(), QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("PropertiesChanged"), this, SLOT(onExtensionStateChanged(QDBusMessage)));
}

// The alive object, the service watcher and the watchers of pending calls are children of this
// object and go with it. No Resign is sent from here.
DBusGnomeShell::~DBusGnomeShell() = default;

// Gives the Shell's unique bus name, from m_shell when it is known. Otherwise it asks the bus two
// questions, each blocking for up to callTimeoutMs. A failed lookup is not remembered, so the next
// call tries again, except after the Shell has left: then the answer stays empty.
std::optional<QString> DBusGnomeShell::shell()
{
    if (!m_shell.isEmpty())
        return m_shell;
    if (m_shellLeft) {
        m_error = QStringLiteral("GNOME Shell left the session bus");
        return std::nullopt;
    }
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("no session bus");
        return std::nullopt;
    }
    // Both questions take one string and return one value. An error, a time-out and a reply of
    // another shape all come back as nothing.
    const auto ask = [this](const char *member, const QString &name) -> std::optional<QVariant> {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                              QStringLiteral("org.freedesktop.DBus"), QLatin1String(member));
        message << name;
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, callTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return std::nullopt;
        return reply.arguments().first();
    };
    const std::optional<QVariant> owner = ask("GetNameOwner", gnome::shellBusName);
    if (!owner) {
        m_error = QStringLiteral("GNOME Shell is not on the session bus");
        return std::nullopt;
    }
    // The process is asked for by this unique name, not by org.gnome.Shell. If the well-known name
    // changed hands between the two questions, the check would otherwise cover one process and the
    // calls go to another.
    const QString name = owner->toString();
    // Anyone may take org.gnome.Shell from the Shell: only the process that
    // is our compositor is the Shell.
    const std::optional<QVariant> pid = ask("GetConnectionUnixProcessID", name);
    // With no function set or no compositor known the lookup fails: an owner that cannot be
    // compared is not accepted.
    const std::optional<pid_t> compositor = m_compositor ? m_compositor() : std::nullopt;
    if (!pid || !compositor || pid_t(pid->toUInt()) != *compositor) {
        m_error = QStringLiteral("org.gnome.Shell belongs to a process that is not the compositor");
        return std::nullopt;
    }
    // Set only after the check, and before the subscriptions below, which use it as the sender to
    // listen to.
    m_shell = name;
    m_watcher = new QDBusServiceWatcher(m_shell, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &DBusGnomeShell::onShellLeft);
    // Reached once at most: from here on shell() returns early, through m_shell or, after the
    // Shell has left, through m_shellLeft. So no signal is connected twice and no event arrives
    // doubled.
    const auto subscribe = [this](const char *signal, const char *slot) {
        return m_bus.connect(m_shell, gnome::objectPath, gnome::interfaceName, QLatin1String(signal), this, slot);
    };
    subscribe("FocusChanged", SLOT(onFocusChanged(QDBusMessage)));
    subscribe("Activated", SLOT(onActivated(QDBusMessage)));
    subscribe("ModifiersChanged", SLOT(onModifiersChanged(QDBusMessage)));
    return m_shell;
}

// Compares unique names. The test for an empty m_shell keeps a message without a sender from
// matching while the Shell is still unknown.
bool DBusGnomeShell::fromShell(const QDBusMessage &message) const
{
    return !m_shell.isEmpty() && message.service() == m_shell;
}

// Starts a call to the extension's object. Nothing means shell() failed and has left the reason in
// m_error.
std::optional<QDBusMessage> DBusGnomeShell::method(const QString &name)
{
    const std::optional<QString> destination = shell();
    if (!destination)
        return std::nullopt;
    return QDBusMessage::createMethodCall(*destination, gnome::objectPath, gnome::interfaceName, name);
}

// Blocks the calling thread for up to callTimeoutMs. QDBus::Block runs no event loop, so signals
// that arrive meanwhile reach their slots only after the caller has returned to the loop.
std::optional<QDBusMessage> DBusGnomeShell::call(const QDBusMessage &message)
{
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // An error may come without a text; its name is then the only thing to report.
        m_error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return std::nullopt;
    }
    return reply;
}

void DBusGnomeShell::send(const QDBusMessage &message)
{
    // Nothing waits for these: a failure is only worth a line in the log,
    // and the calls keep their order on the connection.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callTimeoutMs), this);
    // The method name is copied into the lambda because the message may be gone when the answer
    // comes. m_failing holds the methods whose failure has been logged: three failed ShowPanel
    // calls in a row give one line, and after a success the next failure is logged again.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name = message.member()](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (!done->isError()) {
            m_failing.remove(name);
            return;
        }
        // Cut to 200 characters, since the text comes from the other side and may be of any
        // length.
        m_error = name + QStringLiteral(": ") + done->error().message().left(200);
        // A name is noted only when there is a log to write to, so a failure before that does not
        // use up its line.
        if (m_log && !m_failing.contains(name)) {
            m_failing.insert(name);
            m_log(QStringLiteral("Vexlo's GNOME Shell extension refused ") + m_error);
        }
    });
}

std::optional<GnomeShell::Greeting> DBusGnomeShell::hello()
{
    const std::optional<QDBusMessage> message = method(QStringLiteral("Hello"));
    const std::optional<QDBusMessage> reply = message ? call(*message) : std::nullopt;
    // Also stops at an empty reply, since first() below needs at least one argument. With only one
    // argument the second part of the greeting becomes 0.
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    const QVariantList answer = reply->arguments();
    // The first extensions answered with their version alone.
    return Greeting{answer.first().toString(), answer.size() >= 2 ? answer.at(1).toUInt() : 0};
}

namespace {

const QString kShellPath = QStringLiteral("/org/gnome/Shell");
const QString kExtensions = QStringLiteral("org.gnome.Shell.Extensions");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kUserExtensionsEnabled = QStringLiteral("UserExtensionsEnabled");

} // namespace

// Like method(), but for the Shell's own object, which is there whether or not the extension is
// serving.
std::optional<QDBusMessage> DBusGnomeShell::shellMethod(const QString &interface, const QString &name)
{
    const std::optional<QString> destination = shell();
    if (!destination)
        return std::nullopt;
    return QDBusMessage::createMethodCall(*destination, kShellPath, interface, name);
}

// Puts together two answers: the Shell's record of the extension and the switch for all user
// extensions. If only the second question fails, the result is still returned, with
// userExtensionsEnabled at its default.
std::optional<GnomeShell::ExtensionInfo> DBusGnomeShell::extensionInfo()
{
    std::optional<QDBusMessage> info = shellMethod(kExtensions, QStringLiteral("GetExtensionInfo"));
    if (!info)
        return std::nullopt;
    *info << gnome::extensionUuid;
    const std::optional<QDBusMessage> reply = call(*info);
    if (!reply || reply->arguments().size() != 1)
        return std::nullopt;
    // The map may still be packed in a QDBusArgument, which qdbus_cast opens and a plain toMap()
    // would not.
    const QVariantMap fields = qdbus_cast<QVariantMap>(reply->arguments().first());
    ExtensionInfo result;
    // An extension the Shell does not know comes back as an empty map.
    result.known = fields.contains(QStringLiteral("uuid"));
    // Read as a double and cut to an int, so 1.0 becomes 1. A missing field gives 0 here, and
    // false or an empty text in the two lines that follow.
    result.state = int(fields.value(QStringLiteral("state")).toDouble());
    result.enabled = fields.value(QStringLiteral("enabled")).toBool();
    result.error = fields.value(QStringLiteral("error")).toString();
    // Used without a test because the first call already found the Shell: no event loop has run
    // since, so m_shell is still set and shellMethod() cannot come back empty.
    std::optional<QDBusMessage> property = shellMethod(kProperties, QStringLiteral("Get"));
    *property << kExtensions << kUserExtensionsEnabled;
    // Properties.Get returns its value wrapped in a variant, so there are two layers to open
    // before the bool.
    if (const std::optional<QDBusMessage> enabled = call(*property); enabled && enabled->arguments().size() == 1)
        result.userExtensionsEnabled = enabled->arguments().first().value<QDBusVariant>().variant().toBool();
    return result;
}

bool DBusGnomeShell::enableExtension()
{
    std::optional<QDBusMessage> message = shellMethod(kExtensions, QStringLiteral("EnableExtension"));
    if (!message)
        return false;
    *message << gnome::extensionUuid;
    const std::optional<QDBusMessage> reply = call(*message);
    // value(0) gives an invalid QVariant for a reply without arguments, which reads as false.
    const bool enabled = reply && reply->arguments().value(0).toBool();
    // Only for a reply that says no: when the call itself failed, call() has already stored the
    // better reason.
    if (reply && !enabled)
        m_error = QStringLiteral("GNOME Shell does not know the extension yet");
    return enabled;
}

// True means the Shell accepted the new value. The change itself is heard through
// PropertiesChanged, which ends in onExtensionStateChanged().
bool DBusGnomeShell::enableUserExtensions()
{
    std::optional<QDBusMessage> message = shellMethod(kProperties, QStringLiteral("Set"));
    if (!message)
        return false;
    *message << kExtensions << kUserExtensionsEnabled << QVariant::fromValue(QDBusVariant(true));
    return call(*message).has_value();
}

// Makes this process the leader and gives back the focused window and its process. On failure
// window and pid are left untouched and the events are dropped.
bool DBusGnomeShell::lead(Events events, WindowId &window, pid_t &pid)
{
    const std::optional<QDBusMessage> message = method(QStringLiteral("Lead"));
    if (!message)
        return false;
    // The state, the events and the alive object are in place before the call goes out, because
    // the extension may ask Alive or send signals as soon as it has accepted. Every failure below
    // takes all three back.
    m_leading = true;
    m_events = std::move(events);
    answerAlive(true);
    const std::optional<QDBusMessage> reply = call(*message);
    if (!reply || reply->arguments().size() != 2) {
        m_leading = false;
        m_events = {};
        answerAlive(false);
        return false;
    }
    window = reply->arguments().at(0).toUInt();
    pid = pid_t(reply->arguments().at(1).toUInt());
    return true;
}

// Does nothing unless we lead, so a second call is harmless. The gone event is not raised, since
// the caller asked for this itself.
void DBusGnomeShell::resign()
{
    if (!m_leading)
        return;
    // Cleared before the call, so signals already on their way find m_leading false and are
    // dropped.
    m_leading = false;
    m_events = {};
    answerAlive(false);
    if (const std::optional<QDBusMessage> message = method(QStringLiteral("Resign")))
        call(*message);
}

// Sends the whole list of shortcuts for one process and returns the number the extension reports.
// Nothing means the call failed, which is different from 0, an answer that none is grabbed.
std::optional<int> DBusGnomeShell::grab(pid_t pid, const std::vector<Shortcut> &shortcuts)
{
    std::optional<QDBusMessage> message = method(QStringLiteral("Grab"));
    if (!message)
        return std::nullopt;
    QList<WireShortcut> wire;
    // The copies field travels as a bit in flags: true gives 1, false gives 0.
    for (const Shortcut &shortcut : shortcuts)
        wire << WireShortcut{shortcut.accelerator, shortcut.followRelease, shortcut.copies ? kCopies : 0};
    *message << uint(pid) << QVariant::fromValue(wire);
    const std::optional<QDBusMessage> reply = call(*message);
    if (!reply || reply->arguments().size() != 1)
        return std::nullopt;
    return int(reply->arguments().first().toUInt());
}

// Keeps the order in which the extension lists the windows. An empty list is a valid answer;
// nothing means there was no usable reply.
std::optional<std::vector<GnomeShell::Window>> DBusGnomeShell::windows()
{
    const std::optional<QDBusMessage> message = method(QStringLiteral("Windows"));
    const std::optional<QDBusMessage> reply = message ? call(*message) : std::nullopt;
    if (!reply || reply->arguments().size() != 1)
        return std::nullopt;
    QList<WireWindow> wire;
    // A list of structures arrives packed in a QDBusArgument and is unpacked here by the
    // operator>> for WireWindow.
    reply->arguments().first().value<QDBusArgument>() >> wire;
    std::vector<Window> result;
    for (const WireWindow &w : wire)
        result.push_back({WindowId(w.id), pid_t(w.pid), WindowFrame{double(w.x), double(w.y), double(w.width), double(w.height)}, w.focused});
    return result;
}

// Copies the pixels into a memory file and seals it. Our own descriptor is closed on success and
// on failure alike; the caller gets the duplicate held by QDBusUnixFileDescriptor.
std::optional<QDBusUnixFileDescriptor> DBusGnomeShell::sealedPixels(const QImage &image)
{
    // Without MFD_ALLOW_SEALING the file could not be sealed later and every panel would fail.
    // MFD_CLOEXEC keeps the descriptor from programs this process starts.
    const int fd = ::memfd_create("vexlo-panel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        m_error = QStringLiteral("ShowPanel: no memory file: ") + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    const char *data = reinterpret_cast<const char *>(image.constBits());
    const off_t length = off_t(image.sizeInBytes());
    off_t written = 0;
    while (written < length) {
        // pwrite may take fewer bytes than offered, so the loop goes on from where it stopped:
        // after 1000 of 4000 bytes it offers the other 3000. It also leaves the file position at
        // 0, which matters because duplicates of a descriptor share that position with the reader.
        const ssize_t n = ::pwrite(fd, data + written, std::size_t(length - written), written);
        // An error or a write of nothing ends the loop with `written` short of `length`, which the
        // test below turns into a failure.
        if (n <= 0)
            break;
        written += n;
    }
    // Sealed, the pixels stay as they are while the Shell reads them.
    const bool sealed = written == length && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    std::optional<QDBusUnixFileDescriptor> descriptor;
    if (sealed)
        descriptor = QDBusUnixFileDescriptor(fd); // a copy of the descriptor
    else
        m_error = QStringLiteral("ShowPanel: the memory file could not be written");
    ::close(fd);
    return descriptor;
}

// Returns nothing to the caller: a step that fails here leaves its reason in m_error and sends no
// message, and a refusal by the extension is handled in send().
void DBusGnomeShell::showPanel(const QString &name, const QRect &geometry, const QImage &pixels)
{
    std::optional<QDBusMessage> message = method(QStringLiteral("ShowPanel"));
    if (!message)
        return;
    // On a bus without this ability the message could not carry the file, so it is checked before
    // any pixels are copied.
    if (!(m_bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        m_error = QStringLiteral("ShowPanel: the session bus passes no file descriptors");
        return;
    }
    // The message does not name a pixel format, so the receiver has to be able to count on one. An
    // image already in it is shared, not copied.
    const QImage image = pixels.format() == QImage::Format_ARGB32_Premultiplied
                             ? pixels
                             : pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Taken from the converted image, since the rows may have changed length: 300 pixels take 900
    // bytes in a 24-bit format and 1200 here.
    const WireSize size{uint(image.width()), uint(image.height()), uint(image.bytesPerLine())};
    // Premultiplied ARGB in this machine's byte order: B, G, R, A on the
    // little-endian machines GNOME runs on. They go as a memory file: no copy
    // through the bus daemon, nothing for a bus monitor to read.
    const std::optional<QDBusUnixFileDescriptor> file = sealedPixels(image);
    if (!file)
        return;
    *message << name << QVariant::fromValue(geometry) << QVariant::fromValue(size) << QVariant::fromValue(*file);
    // Returns before the Shell has read anything. The message holds its own duplicate of the
    // descriptor, so `file` may go at the end of this method.
    send(*message);
}

// Sent the same way as showPanel(), so a hide that follows a show also arrives after it.
void DBusGnomeShell::hidePanel(const QString &name)
{
    std::optional<QDBusMessage> message = method(QStringLiteral("HidePanel"));
    if (!message)
        return;
    *message << name;
    send(*message);
}

// Does not wait for the Shell, so returning says nothing about whether the text has reached the
// clipboard.
void DBusGnomeShell::setClipboard(const QString &text)
{
    std::optional<QDBusMessage> message = method(QStringLiteral("SetClipboard"));
    if (!message)
        return;
    *message << text;
    send(*message);
}

// The event is passed on only if the Shell sent it, we lead, a callback is set and both arguments
// are there. The count is tested before at() is used, which needs the index to exist.
void DBusGnomeShell::onFocusChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (fromShell(message) && m_leading && m_events.focusChanged && arguments.size() == 2)
        m_events.focusChanged(WindowId(arguments.at(0).toUInt()), pid_t(arguments.at(1).toUInt()));
}

// Follows the same checks as onFocusChanged(); the number is handed on as it came, and its meaning
// is left to the callback.
void DBusGnomeShell::onActivated(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (fromShell(message) && m_leading && m_events.activated && arguments.size() == 1)
        m_events.activated(arguments.first().toUInt());
}

// Without the m_leading test, a change queued before resign() could still arrive after it.
void DBusGnomeShell::onModifiersChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (fromShell(message) && m_leading && m_events.modifiersChanged && arguments.size() == 1)
        m_events.modifiersChanged(arguments.first().toUInt());
}

void DBusGnomeShell::onServing(const QDBusMessage &message)
{
    // A program that is not the Shell saying so changes nothing.
    if (m_shell.isEmpty())
        shell();
    // The lookup above lets the first Serving signal count even when no call has been made yet. If
    // it failed, m_shell is still empty and fromShell() refuses the message.
    if (!fromShell(message) || message.arguments().size() != 1)
        return;
    if (!message.arguments().first().toBool())
        gone(false);
    // Comes after gone(), so watchers that react by asking to lead again find the old leadership
    // already ended. They are told of a start as well as of a stop.
    changed();
}

// Serves two signals whose first argument is a string. A message without arguments gives an empty
// subject, and news about other extensions or interfaces is dropped.
void DBusGnomeShell::onExtensionStateChanged(const QDBusMessage &message)
{
    if (m_shell.isEmpty())
        shell();
    // ExtensionStateChanged names the extension; PropertiesChanged the
    // interface whose properties changed.
    const QString subject = message.arguments().value(0).toString();
    if (fromShell(message) && (subject == gnome::extensionUuid || subject == QLatin1String("org.gnome.Shell.Extensions")))
        changed();
}

void DBusGnomeShell::onShellLeft()
{
    // On Wayland the Shell is the compositor: it does not come back in this
    // session, and whoever takes its name next is not it.
    m_shellLeft = true;
    // Cleared before the callbacks run, so a call they make fails at once in shell() and does not
    // wait for a name that has gone.
    m_shell.clear();
    gone(true);
    changed();
}

void DBusGnomeShell::gone(bool forGood)
{
    // Keeps the loss from being reported to someone who does not lead, or twice for one lead().
    if (!m_leading)
        return;
    m_leading = false;
    answerAlive(false);
    // The callback is moved out and the events are cleared before it runs, because it may call
    // lead() again; clearing afterwards would wipe the events that call has just stored.
    if (auto lost = std::move(m_events.gone)) {
        m_events = {};
        lost(forGood);
    }
}

// Puts the alive object up or takes it down; asking for the state it is already in does nothing.
// If the path cannot be registered, m_alive stays null and the next lead() tries again.
void DBusGnomeShell::answerAlive(bool answer)
{
    if (answer && !m_alive) {
        m_alive = new AliveObject([this](const QString &sender) { return !m_shell.isEmpty() && sender == m_shell; }, this);
        if (!m_bus.registerVirtualObject(kLeaderPath, m_alive)) {
            delete m_alive;
            m_alive = nullptr;
        }
    } else if (!answer && m_alive) {
        // Taken off the bus before it is deleted, so no message can be handed to an object that
        // has gone.
        m_bus.unregisterObject(kLeaderPath);
        delete m_alive;
        m_alive = nullptr;
    }
}

// Tells the watchers that something about the extension or the Shell may be different, without
// saying what. The size is read again on each turn, so a watcher added during the round is called
// in it too.
void DBusGnomeShell::changed()
{
    // A watcher may add another: each is called from a copy.
    for (std::size_t i = 0; i < m_watchers.size(); ++i) {
        const std::function<void()> watcher = m_watchers[i];
        watcher();
    }
}

} // namespace vexlo
