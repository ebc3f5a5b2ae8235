// SPDX-License-Identifier: MIT
#include "DBusGnomeShell.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace vexlo {

namespace {

struct WireShortcut {
    QString accelerator;
    uint followRelease = 0;
};

struct WireSize {
    uint width = 0;
    uint height = 0;
    uint stride = 0;
};

struct WireWindow {
    uint id = 0;
    uint pid = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool focused = false;
};

} // namespace

} // namespace vexlo

Q_DECLARE_METATYPE(vexlo::WireShortcut)
Q_DECLARE_METATYPE(vexlo::WireWindow)
Q_DECLARE_METATYPE(vexlo::WireSize)

namespace vexlo {

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const WireShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.accelerator << shortcut.followRelease;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, WireShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.accelerator >> shortcut.followRelease;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const WireWindow &window)
{
    argument.beginStructure();
    argument << window.id << window.pid << window.x << window.y << window.width << window.height << window.focused;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, WireWindow &window)
{
    argument.beginStructure();
    argument >> window.id >> window.pid >> window.x >> window.y >> window.width >> window.height >> window.focused;
    argument.endStructure();
    return argument;
}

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

} // namespace

DBusGnomeShell::DBusGnomeShell(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    qDBusRegisterMetaType<WireShortcut>();
    qDBusRegisterMetaType<QList<WireShortcut>>();
    qDBusRegisterMetaType<WireWindow>();
    qDBusRegisterMetaType<QList<WireWindow>>();
    qDBusRegisterMetaType<WireSize>();
}

DBusGnomeShell::~DBusGnomeShell() = default;

QDBusMessage DBusGnomeShell::method(const QString &name) const
{
    return QDBusMessage::createMethodCall(gnome::busName, gnome::objectPath, gnome::interfaceName, name);
}

std::optional<QDBusMessage> DBusGnomeShell::call(const QDBusMessage &message)
{
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("no session bus");
        return std::nullopt;
    }
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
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
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name = message.member()](QDBusPendingCallWatcher *done) {
        if (done->isError())
            m_error = name + QStringLiteral(": ") + done->error().message();
        done->deleteLater();
    });
}

std::optional<QString> DBusGnomeShell::hello()
{
    const std::optional<QDBusMessage> reply = call(method(QStringLiteral("Hello")));
    if (!reply || reply->arguments().size() != 1)
        return std::nullopt;
    return reply->arguments().first().toString();
}

bool DBusGnomeShell::lead(Events events, WindowId &window, pid_t &pid)
{
    if (!m_leading) {
        const auto subscribe = [this](const char *signal, const char *slot) {
            return m_bus.connect(gnome::busName, gnome::objectPath, gnome::interfaceName, QLatin1String(signal), this, slot);
        };
        if (!subscribe("FocusChanged", SLOT(onFocusChanged(uint, uint))) || !subscribe("Activated", SLOT(onActivated(uint)))
            || !subscribe("ModifiersChanged", SLOT(onModifiersChanged(uint)))) {
            m_error = QStringLiteral("the session bus refused the signal subscription");
            return false;
        }
        m_watcher = new QDBusServiceWatcher(gnome::busName, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &DBusGnomeShell::onGone);
    }
    m_leading = true;
    m_events = std::move(events);
    const std::optional<QDBusMessage> reply = call(method(QStringLiteral("Lead")));
    if (!reply || reply->arguments().size() != 2)
        return false;
    window = reply->arguments().at(0).toUInt();
    pid = pid_t(reply->arguments().at(1).toUInt());
    return true;
}

void DBusGnomeShell::resign()
{
    if (!m_leading)
        return;
    m_leading = false;
    m_events = {};
    call(method(QStringLiteral("Resign")));
}

std::optional<int> DBusGnomeShell::grab(pid_t pid, const std::vector<Shortcut> &shortcuts)
{
    QList<WireShortcut> wire;
    for (const Shortcut &shortcut : shortcuts)
        wire << WireShortcut{shortcut.accelerator, shortcut.followRelease};
    QDBusMessage message = method(QStringLiteral("Grab"));
    message << uint(pid) << QVariant::fromValue(wire);
    const std::optional<QDBusMessage> reply = call(message);
    if (!reply || reply->arguments().size() != 1)
        return std::nullopt;
    return int(reply->arguments().first().toUInt());
}

std::optional<std::vector<GnomeShell::Window>> DBusGnomeShell::windows()
{
    const std::optional<QDBusMessage> reply = call(method(QStringLiteral("Windows")));
    if (!reply || reply->arguments().size() != 1)
        return std::nullopt;
    QList<WireWindow> wire;
    reply->arguments().first().value<QDBusArgument>() >> wire;
    std::vector<Window> result;
    for (const WireWindow &w : wire)
        result.push_back({WindowId(w.id), pid_t(w.pid), WindowFrame{double(w.x), double(w.y), double(w.width), double(w.height)}, w.focused});
    return result;
}

void DBusGnomeShell::showPanel(const QString &name, const QRect &geometry, const QImage &pixels)
{
    const QImage image = pixels.format() == QImage::Format_ARGB32_Premultiplied
                             ? pixels
                             : pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const WireSize size{uint(image.width()), uint(image.height()), uint(image.bytesPerLine())};
    // Premultiplied ARGB in this machine's byte order: B, G, R, A on the
    // little-endian machines GNOME runs on.
    QDBusMessage message = method(QStringLiteral("ShowPanel"));
    message << name << QVariant::fromValue(geometry) << QVariant::fromValue(size)
            << QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    send(message);
}

void DBusGnomeShell::hidePanel(const QString &name)
{
    QDBusMessage message = method(QStringLiteral("HidePanel"));
    message << name;
    send(message);
}

void DBusGnomeShell::setClipboard(const QString &text)
{
    QDBusMessage message = method(QStringLiteral("SetClipboard"));
    message << text;
    send(message);
}

void DBusGnomeShell::onFocusChanged(uint window, uint pid)
{
    if (m_leading && m_events.focusChanged)
        m_events.focusChanged(WindowId(window), pid_t(pid));
}

void DBusGnomeShell::onActivated(uint shortcut)
{
    if (m_leading && m_events.activated)
        m_events.activated(shortcut);
}

void DBusGnomeShell::onModifiersChanged(uint modifiers)
{
    if (m_leading && m_events.modifiersChanged)
        m_events.modifiersChanged(modifiers);
}

void DBusGnomeShell::onGone()
{
    if (!m_leading)
        return;
    m_leading = false;
    if (auto gone = std::move(m_events.gone)) {
        m_events = {};
        gone();
    }
}

} // namespace vexlo
