// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopNotifications.h"

#include <QList>

namespace vexlo {

// Keeps every request; accepts it at once unless `refusal` is set.
class FakeDesktopNotifications final : public DesktopNotifications {
public:
    void requestAuthorization(PermissionHandler handler) override { handler(refusal.isEmpty(), refusal); }
    void setCategories(const QList<NotificationCategory> &value) override { categories = value; }
    void setClickHandler(ClickHandler handler) override { m_click = std::move(handler); }
    void add(const DesktopNotificationRequest &request, Completion completion) override
    {
        requests.append(request);
        completion(refusal);
    }

    // The user clicks a notification that carried this user info.
    void click(const QVariantMap &userInfo, const QString &action = QStringLiteral("default"))
    {
        if (m_click)
            m_click(userInfo, action);
    }

    QString refusal;
    QList<NotificationCategory> categories;
    QList<DesktopNotificationRequest> requests;

private:
    ClickHandler m_click;
};

} // namespace vexlo
