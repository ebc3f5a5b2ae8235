// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Scheduler.h"

#include <QWidget>

#include <cstdint>
#include <functional>

namespace vexlo {

// A window of ours that takes the keyboard focus while a switch is in
// progress, for compositors whose key bindings cannot tell when a modifier
// goes up after its shortcut: with the focus, the release of Control arrives
// here as an ordinary key event. It draws nothing and lets the pointer pass.
// When it hides, the compositor gives the focus back to the window before it.
class ModifierWatchWindow final : public QWidget {
    Q_OBJECT
public:
    // Every change of the modifier flags seen while watching.
    using FlagsChanged = std::function<void(std::uint64_t flags)>;
    ModifierWatchWindow(Scheduler &scheduler, FlagsChanged report);

    // Without the focus we cannot see the release: a compositor that does
    // not hand it over within this long ends the switch rather than leave
    // it running.
    static constexpr double focusTimeout = 1.0;

    static QString title() { return QStringLiteral("Vexlo keys"); }

    // Takes the focus until none of `watched` is held any more. Keys held
    // when the focus arrives count: a release before that is a release.
    void watch(std::uint64_t watched);
    void stopWatching();
    bool watching() const { return m_watched != 0; }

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
