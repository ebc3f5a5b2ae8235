// SPDX-License-Identifier: MIT
#include "DBusNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QMetaType>
#include <QPointer>

namespace vexlo {

// Why a connection can go deaf: libdbus stops reading a connection while the
// messages it has read and handed out, not yet freed, pass its limit (63 MB),
// and turns reading on again from whichever thread frees the message that
// brings them back under it. Qt delivers signals to the receiver's thread,
// here the main thread, so that is where the last message is freed; Qt's
// watch callback then tries to enable its socket notifier from a thread that
// does not own it, which Qt refuses ("Socket notifiers cannot be enabled or
// disabled from another thread"). The connection stays open and never reads
// again. A flood of signals while the main thread is held up for a moment is
// enough. Nothing outside Qt can reach that notifier; a new connection reads.

namespace {

const QString kPath = QString::fromLatin1(kEventsObjectPath);
const QString kInterface = QString::fromLatin1(kEventsInterface);
const QString kSignal = QString::fromLatin1(kEventsSignal);
const QString kProbe = QStringLiteral("Probe");

} // namespace

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection)
    : m_connection(std::move(connection))
{
}

DBusNotificationCenter::DBusNotificationCenter(Watched watched)
    : m_connection(watched.connect())
    , m_watched(std::move(watched))
{
    listenForProbes(m_connection);
}

DBusNotificationCenter::~DBusNotificationCenter()
{
    for (const JobHandle &job : {m_probeTimer, m_probeDeadline}) {
        if (job)
            job->cancel();
    }
}

QVariantMap DBusNotificationCenter::sanitized(const QVariantMap &userInfo)
{
    QVariantMap result;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it) {
        const int type = it.value().metaType().id();
        if (type == QMetaType::QString || type == QMetaType::Bool)
            result.insert(it.key(), it.value());
    }
    return result;
}

void DBusNotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kSignal);
    signal << name << QVariant::fromValue(sanitized(userInfo));
    m_connection.send(signal);
}

void DBusNotificationCenter::observe(const QString &name, Observer observer)
{
    const bool newName = !m_observers.count(name);
    m_observers[name].push_back(std::move(observer));
    if (!newName || !listenFor(m_connection, name))
        return;
    m_listening = true;
    // The match rule leaves without waiting for the bus; until the bus has
    // read it, signals of other connections pass us by. The bus reads a
    // connection's messages in order, so one round trip settles it.
    flush();
}

bool DBusNotificationCenter::listenFor(QDBusConnection &connection, const QString &name)
{
    // One rule per name (the name is the first argument): the bus keeps every
    // other signal on this interface away from us. The slot takes the raw
    // message: a typed slot lets Qt convert whatever arrives into a{sv}, and
    // it crashes on a map of another value type.
    return connection.connect(QString(), kPath, kInterface, kSignal, QStringList{name}, QString(), this,
                              SLOT(onSignal(QDBusMessage)));
}

bool DBusNotificationCenter::listenForProbes(QDBusConnection &connection)
{
    // Our own unique name as the first argument: only our probes match.
    return connection.connect(QString(), kPath, kInterface, kProbe, QStringList{connection.baseService()}, QString(),
                              this, SLOT(onProbe()));
}

// Whatever reached us may have been what left the connection deaf; a
// probe a little later tells. Arrivals in the meantime ride on it.
void DBusNotificationCenter::probeLater()
{
    if (!m_watched || m_probeTimer)
        return;
    // What arrives after the probe left may come after its answer, too.
    if (m_probeDeadline) {
        m_heardDuringProbe = true;
        return;
    }
    m_probeTimer = m_watched->scheduler.after(m_watched->probeInterval, [this] {
        m_probeTimer.reset();
        sendProbe();
    });
}

void DBusNotificationCenter::sendProbe()
{
    if (m_probeDeadline || !m_connection.isConnected())
        return;
    const QString self = m_connection.baseService();
    QDBusMessage probe = QDBusMessage::createTargetedSignal(self, kPath, kInterface, kProbe);
    probe << self;
    m_connection.send(probe);
    m_probeDeadline = m_watched->scheduler.after(m_watched->probeDeadline, [this] { probeMissed(); });
}

void DBusNotificationCenter::onProbe()
{
    if (m_probeDeadline)
        m_probeDeadline->cancel();
    m_probeDeadline.reset();
    if (std::exchange(m_heardDuringProbe, false))
        probeLater();
}

void DBusNotificationCenter::probeMissed()
{
    // After a main thread that was held up past the deadline, the probe may
    // be waiting in the queue behind this timer: look again once the queue
    // has been worked through up to here.
    m_watched->scheduler.post([self = QPointer<DBusNotificationCenter>(this), missed = m_probeDeadline] {
        if (self && self->m_probeDeadline == missed)
            self->reconnect();
    });
}

void DBusNotificationCenter::reconnect()
{
    m_probeDeadline.reset();
    m_heardDuringProbe = false;
    QDBusConnection fresh = m_watched->connect();
    if (!fresh.isConnected()) {
        m_watched->log(QStringLiteral("Session bus: notifications stopped arriving, and a new connection failed (")
                       + fresh.lastError().message() + QStringLiteral("); trying again later"));
        probeLater();
        return;
    }
    m_watched->log(QStringLiteral("Session bus: notifications stopped arriving, moving to a new connection"));
    bool listening = listenForProbes(fresh);
    for (const auto &entry : m_observers)
        listening = listenFor(fresh, entry.first) && listening;
    const QDBusConnection old = std::exchange(m_connection, fresh);
    m_listening = listening;
    flush();
    QDBusConnection::disconnectFromBus(old.name());
    // The new connection has to prove it hears, too.
    probeLater();
}

void DBusNotificationCenter::flush()
{
    if (!m_connection.isConnected())
        return;
    // Messages leave a connection in order: once the bus has answered this
    // call, every signal sent before it has been written.
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"),
                                                       QStringLiteral("Ping"));
    m_connection.call(ping, QDBus::Block, 1000);
}

void DBusNotificationCenter::onSignal(const QDBusMessage &message)
{
    probeLater();
    // Only the exact shape is decoded; the map is taken apart only after its
    // signature is known to be a{sv}.
    if (message.signature() != QLatin1String("sa{sv}"))
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2 || arguments[0].metaType().id() != QMetaType::QString
        || arguments[1].metaType() != QMetaType::fromType<QDBusArgument>())
        return;
    const QDBusArgument map = arguments[1].value<QDBusArgument>();
    if (map.currentSignature() != QLatin1String("a{sv}"))
        return;
    deliver(arguments[0].toString(), qdbus_cast<QVariantMap>(map));
}

void DBusNotificationCenter::deliver(const QString &name, const QVariantMap &userInfo)
{
    const auto it = m_observers.find(name);
    if (it == m_observers.end())
        return;
    const QVariantMap values = sanitized(userInfo);
    // Copied: an observer may add observers while we walk them.
    const std::vector<Observer> observers = it->second;
    for (const auto &observer : observers)
        observer(values);
}

} // namespace vexlo
