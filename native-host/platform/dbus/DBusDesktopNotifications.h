// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <map>

namespace vexlo {

inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
inline constexpr char kNotificationsInterface[] = "org.freedesktop.Notifications";
// The freedesktop sound theme's name for an incoming message.
inline constexpr char kNotificationSound[] = "message-new-instant";

// The desktop's notification server (org.freedesktop.Notifications). A
// category's first action is also the notification's "default" action, the
// click on its body. Clicks come back as ActionInvoked on the connection
// that called Notify (some servers send their signals only there), and count
// only for ids that server gave us and only when the server sent them.
class DBusDesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit DBusDesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QString appName = QStringLiteral("Vexlo"));

    void requestAuthorization(PermissionHandler handler) override;
    void setCategories(const QList<NotificationCategory> &categories) override;
    void setClickHandler(ClickHandler handler) override;
    void add(const DesktopNotificationRequest &request, Completion completion) override;

    // The Notify arguments for a request: actions and hints.
    static QStringList actionsFor(const QList<NotificationAction> &actions);
    static QVariantMap hintsFor(const DesktopNotificationRequest &request);

private Q_SLOTS:
    void onActionInvoked(const QDBusMessage &message);
    void onNotificationClosed(const QDBusMessage &message);

private:
    struct Shown {
        QString server; // unique bus name of the server that gave the id
        QString identifier;
        QVariantMap userInfo;
    };

    QDBusConnection m_connection;
    QString m_appName;
    std::map<QString, QList<NotificationAction>> m_categories;
    ClickHandler m_clickHandler;
    std::map<uint, Shown> m_shown;
};

} // namespace vexlo
