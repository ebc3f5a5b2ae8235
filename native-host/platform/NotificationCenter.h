// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace vexlo {

// Notifications between the instances of one user: every instance, the
// poster included, receives every notification. userInfo holds string and
// boolean values only.
class NotificationCenter {
public:
    using Observer = std::function<void(const QVariantMap &userInfo)>;
    virtual ~NotificationCenter() = default;
    virtual void post(const QString &name, const QVariantMap &userInfo = {}) = 0;
    // Observers run on the main thread, in the order they were added.
    virtual void observe(const QString &name, Observer observer) = 0;
};

} // namespace vexlo
