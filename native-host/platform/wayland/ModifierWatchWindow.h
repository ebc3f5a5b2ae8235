// SPDX-License-Identifier: MIT
#pragma once

#include "ModifierWatch.h"
#include "platform/Scheduler.h"

#include <QWidget>

#include <cstdint>
#include <functional>

namespace vexlo {

// The modifier watch as an ordinary window of ours that takes the keyboard
// focus, where the compositor offers no layer shell: the release of Control
// arrives as a key event. It draws nothing. When it hides, the compositor
// gives the focus back to the window before it (which, unlike with the layer
// shell, is no longer the active window meanwhile).
class ModifierWatchWindow final : public QWidget, public ModifierWatch {
    Q_OBJECT
public:
    ModifierWatchWindow(Scheduler &scheduler, FlagsChanged report);

    static QString title() { return QStringLiteral("Vexlo keys"); }

    void watch(std::uint64_t watched) override;
    void stopWatching() override;
    bool watching() const override { return m_watched != 0; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void flagsNow(std::uint64_t flags);
    void gotFocus();

    Scheduler &m_scheduler;
    FlagsChanged m_report;
    JobHandle m_focusTimer;
    std::uint64_t m_watched = 0;
    bool m_hadFocus = false;
};

// Qt's modifiers as our flag bits (Meta is the Super key on Linux).
std::uint64_t flagsFromQtModifiers(Qt::KeyboardModifiers modifiers);
// The flag a modifier key itself stands for, 0 for other keys.
std::uint64_t flagOfQtKey(int key);

} // namespace vexlo
