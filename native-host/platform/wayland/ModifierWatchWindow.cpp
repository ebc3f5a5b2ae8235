// SPDX-License-Identifier: MIT
#include "ModifierWatchWindow.h"

#include "platform/KeyCodes.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace vexlo {

std::uint64_t flagsFromQtModifiers(Qt::KeyboardModifiers modifiers)
{
    std::uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= shiftFlag;
    if (modifiers & Qt::ControlModifier)
        flags |= controlFlag;
    if (modifiers & Qt::AltModifier)
        flags |= optionFlag;
    if (modifiers & Qt::MetaModifier)
        flags |= commandFlag;
    return flags;
}

std::uint64_t flagOfQtKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return shiftFlag;
    case Qt::Key_Control:
        return controlFlag;
    case Qt::Key_Alt:
        return optionFlag;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return commandFlag;
    default:
        return 0;
    }
}

ModifierWatchWindow::ModifierWatchWindow(Scheduler &scheduler, FlagsChanged report)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
    , m_scheduler(scheduler)
    , m_report(std::move(report))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(title());
    setFocusPolicy(Qt::StrongFocus);
    // A fixed size makes tiling compositors float the window instead of
    // making room for it beside the browser.
    setFixedSize(1, 1);
}

void ModifierWatchWindow::watch(std::uint64_t watched)
{
    m_watched = watched;
    m_hadFocus = false;
    if (m_focusTimer)
        m_focusTimer->cancel();
    m_focusTimer = m_scheduler.after(keyboardTimeout, [this] {
        m_focusTimer.reset();
        if (watching() && !m_hadFocus)
            flagsNow(0);
    });
    if (!isVisible())
        show();
    activateWindow();
    if (isActiveWindow())
        gotFocus();
}

void ModifierWatchWindow::stopWatching()
{
    m_watched = 0;
    m_hadFocus = false;
    if (m_focusTimer)
        m_focusTimer->cancel();
    m_focusTimer.reset();
    hide();
}

void ModifierWatchWindow::flagsNow(std::uint64_t flags)
{
    if (!watching())
        return;
    const bool released = (flags & m_watched) == 0;
    if (released)
        stopWatching();
    m_report(flags);
}

void ModifierWatchWindow::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    flagsNow(flagsFromQtModifiers(event->modifiers()) | flagOfQtKey(event->key()));
}

void ModifierWatchWindow::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
    // Whether the event's modifiers already leave out the key going up
    // differs between platforms: take it out ourselves.
    flagsNow(flagsFromQtModifiers(event->modifiers()) & ~flagOfQtKey(event->key()));
}

void ModifierWatchWindow::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    gotFocus();
}

void ModifierWatchWindow::gotFocus()
{
    if (!watching() || m_hadFocus)
        return;
    m_hadFocus = true;
    // The keyboard's state comes with the focus: a Control released before
    // we had it is already up here.
    flagsNow(flagsFromQtModifiers(QGuiApplication::queryKeyboardModifiers()));
}

void ModifierWatchWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !watching())
        return;
    if (isActiveWindow())
        gotFocus();
    // Losing the focus in the middle (a click elsewhere, another window
    // coming up) means we can no longer see the release: end the switch.
    else if (m_hadFocus)
        flagsNow(0);
}

void ModifierWatchWindow::paintEvent(QPaintEvent *)
{
}

ModifierWatches layerShellOrWindowWatches(Scheduler &scheduler, std::function<void(const QString &)> log,
                                          std::shared_ptr<Watchdog> watchdog)
{
    return [&scheduler, log, watchdog](ModifierWatch::FlagsChanged report) -> std::unique_ptr<ModifierWatch> {
        if (auto watch = createLayerShellModifierWatch(scheduler, report, log, watchdog))
            return watch;
        return std::make_unique<ModifierWatchWindow>(scheduler, report);
    };
}

} // namespace vexlo
