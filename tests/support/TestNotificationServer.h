// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace vexlo::test {

// A desktop notification server on its own bus connection: owns
// org.freedesktop.Notifications, records every call and can play the user's
// click. With `answer` false it takes calls and never replies.
class TestNotificationServer final : public QDBusVirtualObject {
public:
    // Qt keeps connections by name for the whole process, so two servers alive at once need
    // different connection names. The object is registered before the service name, so a client
    // that sees the name owned also finds the object behind it.
    explicit TestNotificationServer(const QString &busAddress, const QString &connectionName = QStringLiteral("notification-server"))
        : m_connection(QDBusConnection::connectToBus(busAddress, connectionName))
        , m_name(connectionName)
    {
        m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
        m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~TestNotificationServer() override
    {
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        // This only drops Qt's named reference; the connection closes once m_connection, the last
        // copy held here, is destroyed too.
        QDBusConnection::disconnectFromBus(m_name);
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Recorded before the `answer` check, so calls left without a reply are listed as well.
        calls << message;
        // True tells QtDBus the call was handled. With false it would send an error reply itself,
        // and the caller would not be left waiting.
        if (!answer)
            return true;
        // Ids count up from 1, so lastId() is 0 until a Notify has been answered. Each answered
        // Notify gets a new id, even one that asks to replace an earlier notification.
        if (message.member() == QLatin1String("Notify"))
            connection.send(message.createReply(QVariant::fromValue(++m_lastId)));
        else if (message.member() == QLatin1String("GetServerInformation"))
            connection.send(message.createReply(
                {QStringLiteral("test-server"), QStringLiteral("vexlo"), QStringLiteral("1.0"), QStringLiteral("1.2")}));
        else
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        return true;
    }

    QList<QDBusMessage> notifyCalls() const
    {
        QList<QDBusMessage> notify;
        for (const QDBusMessage &call : calls)
            if (call.member() == QLatin1String("Notify"))
                notify << call;
        return notify;
    }
    uint lastId() const { return m_lastId; }
    QString uniqueName() const { return m_connection.baseService(); }

    // The user clicked an action of notification `id`.
    void invokeAction(uint id, const QString &action) { emitAction(m_connection, id, action); }
    // Any connection can send the signal; only the server's should count.
    static void emitAction(const QDBusConnection &from, uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        // The argument order gives the signal its signature: an unsigned id, then the action's key
        // as a string.
        signal << id << action;
        from.send(signal);
    }

    bool answer = true;
    QList<QDBusMessage> calls;

private:
    QDBusConnection m_connection;
    QString m_name;
    uint m_lastId = 0;
};

} // namespace vexlo::test
