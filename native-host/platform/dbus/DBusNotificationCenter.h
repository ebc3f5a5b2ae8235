// SPDX-License-Identifier: MIT
#pragma once

#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vexlo {

inline constexpr char kEventsObjectPath[] = "/com/vexlo";
inline constexpr char kEventsInterface[] = "com.vexlo.Events";
inline constexpr char kEventsSignal[] = "Notification";

// Notifications as the session-bus signal Notification(s name, a{sv} userInfo)
// on /com/vexlo, interface com.vexlo.Events. The bus hands every broadcast
// signal to every connection that listens, the sender's own included. Any
// client of the bus may send one, so a signal of another shape is dropped,
// and the bus is asked only for the names some observer waits for.
class DBusNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    // On a given connection, as long as it lasts.
    explicit DBusNotificationCenter(QDBusConnection connection = QDBusConnection::sessionBus());

    // On connections of its own that `connect` opens (a new one at every
    // call), kept delivering: another client can flood a connection until it
    // stops reading for good while it stays open (see the .cpp). Only
    // messages that reach us can do that, so `probeInterval` seconds after
    // one arrives the center sends itself a probe, and when that has not
    // come back within `probeDeadline` it moves to a fresh connection. A
    // center that hears nothing sends nothing.
    struct Watched {
        Scheduler &scheduler;
        std::function<QDBusConnection()> connect;
        std::function<void(const QString &)> log;
        double probeInterval = 10;
        double probeDeadline = 5;
    };
    explicit DBusNotificationCenter(Watched watched);
    ~DBusNotificationCenter() override;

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
    void onProbe();

private:
    bool listenFor(QDBusConnection &connection, const QString &name);
    bool listenForProbes(QDBusConnection &connection);
    void probeLater();
    void sendProbe();
    void probeMissed();
    void reconnect();
    void deliver(const QString &name, const QVariantMap &userInfo);

private:
    QDBusConnection m_connection;
    std::optional<Watched> m_watched;
    bool m_listening = false;
    std::map<QString, std::vector<Observer>> m_observers;
    JobHandle m_probeTimer;
    JobHandle m_probeDeadline;
    bool m_heardDuringProbe = false;
};

} // namespace vexlo
