// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Scheduler.h"

#include <QObject>
#include <QString>

#include <functional>

namespace vexlo {

// The confirmation toast's model. showToast() may be called from any thread;
// everything else, the two timers included, lives on the main thread. Every
// assignment publishes, also of an unchanged value, after objectWillChange().
//
//   hidden --showToast--> shown --duration--> fading --0.3 s--> hidden
//   and showToast from shown or fading restarts at "shown".
class ToastManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisiblePublished)
    Q_PROPERTY(bool isAnimatingOut READ isAnimatingOut NOTIFY isAnimatingOutPublished)
    Q_PROPERTY(QString message READ message NOTIFY messagePublished)
    Q_PROPERTY(QString detail READ detail NOTIFY detailPublished)

public:
    // How long the fade-out runs before the toast is removed.
    static constexpr double kRemovalDelay = 0.3;

    explicit ToastManager(Scheduler &mainQueue, QObject *parent = nullptr);

    // The process's instance, created on first use (see ModelScheduler.h).
    static ToastManager &shared();

    bool isVisible() const { return m_isVisible; }
    bool isAnimatingOut() const { return m_isAnimatingOut; }
    QString message() const { return m_message; }
    QString detail() const { return m_detail; }

    void showToast(const QString &message, const QString &detail, double duration);

    QMetaObject::Connection observeIsVisible(QObject *context, std::function<void(bool)> receiver);
    QMetaObject::Connection observeIsAnimatingOut(QObject *context, std::function<void(bool)> receiver);
    QMetaObject::Connection observeMessage(QObject *context, std::function<void(const QString &)> receiver);
    QMetaObject::Connection observeDetail(QObject *context, std::function<void(const QString &)> receiver);

Q_SIGNALS:
    void objectWillChange();
    void isVisiblePublished(bool isVisible);
    void isAnimatingOutPublished(bool isAnimatingOut);
    void messagePublished(const QString &message);
    void detailPublished(const QString &detail);

private:
    void apply(const QString &message, const QString &detail, double duration);
    void dismissStep();
    void removalStep();
    void setIsVisible(bool value);
    void setIsAnimatingOut(bool value);
    void setMessage(const QString &value);
    void setDetail(const QString &value);

    Scheduler &m_mainQueue;
    bool m_isVisible = false;
    bool m_isAnimatingOut = false;
    QString m_message;
    QString m_detail;
    JobHandle m_dismissTimer;
    JobHandle m_animateOutTimer;
};

} // namespace vexlo
