// SPDX-License-Identifier: MIT
#include "ToastManager.h"

#include "ModelScheduler.h"
#include "Observable.h"

#include <QPointer>

namespace vexlo {

// Runs a toast through its phases as a chain of jobs on one scheduler: the posted job stores the
// texts and starts a timer, whose callback begins the fade and starts a second timer, whose
// callback hides the toast. Views follow along by subscribing through the observe methods, fed by
// the setters' publications. A new request cancels both timers before it touches the state, so
// that one chain runs at a time.
ToastManager::ToastManager(Scheduler &mainQueue, QObject *parent)
    : QObject(parent)
    , m_mainQueue(mainQueue)
{
}

ToastManager &ToastManager::shared()
{
    // Allocated with new and not deleted here, so static destruction at exit does not tear it down
    // while other code still refers to it.
    static ToastManager *toast = new ToastManager(modelScheduler());
    return *toast;
}

void ToastManager::showToast(const QString &message, const QString &detail, double duration)
{
    // The job owns copies of the texts, and the QPointer turns null once the manager is destroyed,
    // so a late job does nothing.
    m_mainQueue.post([self = QPointer(this), message, detail, duration] {
        if (self)
            self->apply(message, detail, duration);
    });
}

void ToastManager::apply(const QString &message, const QString &detail, double duration)
{
    // Either timer may belong to the previous toast. Take one shown for 2 s and a second request
    // at 2.1 s, during the fade: without the cancel, the removal due at 2.3 s would hide the new
    // toast after 0.2 s.
    if (m_dismissTimer)
        m_dismissTimer->cancel();
    if (m_animateOutTimer)
        m_animateOutTimer->cancel();
    setIsAnimatingOut(false);
    setMessage(message);
    setDetail(detail);
    setIsVisible(true);
    // The timers only hold the manager weakly.
    m_dismissTimer = m_mainQueue.after(duration, [self = QPointer(this)] {
        if (self)
            self->dismissStep();
    });
}

void ToastManager::dismissStep()
{
    // isVisible stays true through the fade, because ToastView paints no pill once it is false.
    setIsAnimatingOut(true);
    m_animateOutTimer = m_mainQueue.after(kRemovalDelay, [self = QPointer(this)] {
        if (self)
            self->removalStep();
    });
}

void ToastManager::removalStep()
{
    // Clearing the fade flag puts ToastView back to full opacity, so the model is made invisible
    // first.
    setIsVisible(false);
    setIsAnimatingOut(false);
}

void ToastManager::setIsVisible(bool value)
{
    publish(this, &ToastManager::objectWillChange, m_isVisible, value, &ToastManager::isVisiblePublished);
}

void ToastManager::setIsAnimatingOut(bool value)
{
    publish(this, &ToastManager::objectWillChange, m_isAnimatingOut, value, &ToastManager::isAnimatingOutPublished);
}

void ToastManager::setMessage(const QString &value)
{
    publish(this, &ToastManager::objectWillChange, m_message, value, &ToastManager::messagePublished);
}

void ToastManager::setDetail(const QString &value)
{
    publish(this, &ToastManager::objectWillChange, m_detail, value, &ToastManager::detailPublished);
}

QMetaObject::Connection ToastManager::observeIsVisible(QObject *context, std::function<void(bool)> receiver)
{
    return observe(this, &ToastManager::isVisible, &ToastManager::isVisiblePublished, context, std::move(receiver));
}

QMetaObject::Connection ToastManager::observeIsAnimatingOut(QObject *context, std::function<void(bool)> receiver)
{
    return observe(this, &ToastManager::isAnimatingOut, &ToastManager::isAnimatingOutPublished, context,
                   std::move(receiver));
}

QMetaObject::Connection ToastManager::observeMessage(QObject *context, std::function<void(const QString &)> receiver)
{
    return observe(this, &ToastManager::message, &ToastManager::messagePublished, context, std::move(receiver));
}

QMetaObject::Connection ToastManager::observeDetail(QObject *context, std::function<void(const QString &)> receiver)
{
    return observe(this, &ToastManager::detail, &ToastManager::detailPublished, context, std::move(receiver));
}

} // namespace vexlo
