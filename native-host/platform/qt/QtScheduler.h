// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Scheduler.h"

#include <QObject>

namespace vexlo {

// Scheduler on the Qt event loop of the thread that created it.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    void post(Task task) override;
    JobHandle after(double seconds, Task task) override;
    JobHandle every(double seconds, Task task) override;

private:
    QObject m_context;
};

} // namespace vexlo
