// SPDX-License-Identifier: MIT
#pragma once

#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QPair>

#include <map>
#include <vector>

namespace vexlo {

// Delivers through the scheduler's main queue, like the bus does, and keeps
// a record of everything posted.
class FakeNotificationCenter final : public NotificationCenter {
public:
    explicit FakeNotificationCenter(Scheduler &scheduler) : m_scheduler(scheduler) {}

    void post(const QString &name, const QVariantMap &userInfo = {}) override
    {
        posted.append({name, userInfo});
        m_scheduler.post([this, name, userInfo] { deliver(name, userInfo); });
    }
    void observe(const QString &name, Observer observer) override { m_observers[name].push_back(std::move(observer)); }

    // Delivers at once, as if another instance had posted it.
    void deliver(const QString &name, const QVariantMap &userInfo = {})
    {
        const auto it = m_observers.find(name);
        if (it == m_observers.end())
            return;
        for (const auto &observer : it->second)
            observer(userInfo);
    }

    QList<QPair<QString, QVariantMap>> posted;

private:
    Scheduler &m_scheduler;
    std::map<QString, std::vector<Observer>> m_observers;
};

} // namespace vexlo
