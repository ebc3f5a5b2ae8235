// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace vexlo {

struct NotificationAction {
    QString identifier;
    QString title;
};

// The actions every notification of one category carries.
struct NotificationCategory {
    QString identifier;
    QList<NotificationAction> actions;
};

struct DesktopNotificationRequest {
    // A later request with the same identifier replaces the notification.
    QString identifier;
    QString title;
    QString body;
    QString category;
    // Handed back when the user clicks the notification or one of its actions.
    QVariantMap userInfo;
};

// Notifications shown to the user on the desktop. Every call returns at
// once; answers arrive later on the main thread.
class DesktopNotifications {
public:
    // granted: a notification service answered; error empty when none.
    using PermissionHandler = std::function<void(bool granted, const QString &error)>;
    // error empty when the service accepted the request.
    using Completion = std::function<void(const QString &error)>;
    // The clicked notification's user info and the action's identifier
    // ("default" for the notification itself).
    using ClickHandler = std::function<void(const QVariantMap &userInfo, const QString &action)>;

    virtual ~DesktopNotifications() = default;
    virtual void requestAuthorization(PermissionHandler handler) = 0;
    virtual void setCategories(const QList<NotificationCategory> &categories) = 0;
    virtual void setClickHandler(ClickHandler handler) = 0;
    virtual void add(const DesktopNotificationRequest &request, Completion completion) = 0;
};

} // namespace vexlo
