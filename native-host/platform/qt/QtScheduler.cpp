// SPDX-License-Identifier: MIT
#include "QtScheduler.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace vexlo {

namespace {

// The timer belongs to the scheduler's context object, so a job runs even
// when nobody keeps its handle; the handle only serves to cancel it.
class TimerJob final : public ScheduledJob {
public:
    TimerJob(QObject *context, double seconds, bool repeating, Scheduler::Task task)
    {
        auto *timer = new QTimer(context);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(!repeating);
        timer->setInterval(std::chrono::milliseconds(
            static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0))));
        QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, task = std::move(task)] {
            if (!repeating)
                timer->deleteLater();
            task();
        });
        timer->start();
        m_timer = timer;
    }

    void cancel() override
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
            m_timer = nullptr;
        }
    }

private:
    QPointer<QTimer> m_timer;
};

} // namespace

QtScheduler::QtScheduler() = default;
QtScheduler::~QtScheduler() = default;

void QtScheduler::post(Task task)
{
    QMetaObject::invokeMethod(&m_context, std::move(task), Qt::QueuedConnection);
}

JobHandle QtScheduler::after(double seconds, Task task)
{
    return std::make_shared<TimerJob>(&m_context, seconds, false, std::move(task));
}

JobHandle QtScheduler::every(double seconds, Task task)
{
    return std::make_shared<TimerJob>(&m_context, seconds, true, std::move(task));
}

} // namespace vexlo
