// SPDX-License-Identifier: MIT
#pragma once

#include "NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>

#include <map>
#include <vector>

namespace vexlo {

inline constexpr char kEventsObjectPath[] = "/com/vexlo";
inline constexpr char kEventsInterface[] = "com.vexlo.Events";
inline constexpr char kEventsSignal[] = "Notification";

// Notifications as the session-bus signal Notification(s name, a{sv} userInfo)
// on /com/vexlo, interface com.vexlo.Events. The bus hands every broadcast
// signal to every connection that listens, the sender's own included. Any
// client of the bus may send one, so a signal of another shape is dropped.
class DBusNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    explicit DBusNotificationCenter(QDBusConnection connection = QDBusConnection::sessionBus());

    void post(const QString &name, const QVariantMap &userInfo = {}) override;
    void observe(const QString &name, Observer observer) override;

    // Returns once everything posted so far has left for the bus: the process
    // may end right after.
    void flush();

    // Whether signals from the bus reach the observers; when not, why.
    bool isListening() const { return m_listening; }
    QString failureReason() const { return m_connection.lastError().message(); }

    // Keeps the string and boolean values; anything else counts as absent.
    static QVariantMap sanitized(const QVariantMap &userInfo);

private Q_SLOTS:
    void onSignal(const QDBusMessage &message);

private:
    void deliver(const QString &name, const QVariantMap &userInfo);

private:
    QDBusConnection m_connection;
    bool m_listening = false;
    std::map<QString, std::vector<Observer>> m_observers;
};

} // namespace vexlo
