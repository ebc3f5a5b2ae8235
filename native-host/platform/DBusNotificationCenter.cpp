// SPDX-License-Identifier: MIT
#include "DBusNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QMetaType>

namespace vexlo {

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection)
    : m_connection(std::move(connection))
{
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
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kEventsObjectPath),
                                                     QString::fromLatin1(kEventsInterface),
                                                     QString::fromLatin1(kEventsSignal));
    signal << name << QVariant::fromValue(sanitized(userInfo));
    m_connection.send(signal);
}

void DBusNotificationCenter::observe(const QString &name, Observer observer)
{
    m_observers[name].push_back(std::move(observer));
    if (m_listening)
        return;
    // Any sender, any name: the handlers decide what concerns them.
    // The slot takes the raw message: a typed slot lets Qt convert whatever
    // arrives into a{sv}, and it crashes on a map of another value type.
    m_listening = m_connection.connect(QString(), QString::fromLatin1(kEventsObjectPath),
                                       QString::fromLatin1(kEventsInterface), QString::fromLatin1(kEventsSignal),
                                       this, SLOT(onSignal(QDBusMessage)));
    // The match rule leaves without waiting for the bus; until the bus has
    // read it, signals of other connections pass us by. The bus reads a
    // connection's messages in order, so one round trip settles it.
    if (m_listening)
        flush();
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
