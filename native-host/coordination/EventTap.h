// SPDX-License-Identifier: MIT
#pragma once

#include "ShortcutStateMachine.h"

#include "platform/KeyboardHook.h"
#include "platform/Scheduler.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace vexlo {

class NotificationCenter;

// The leader's keyboard tap: follows the switch and copy shortcuts while a
// supported browser is in front, swallows the presses it recognises and
// broadcasts each step to the instances.
class EventTap {
public:
    struct Services {
        KeyboardHook &hook;
        NotificationCenter &center;
        Scheduler &scheduler;
        QSet<QString> supportedBrowsers;                    // the catalogue's ids
        std::function<ActiveShortcuts()> shortcuts;         // read at every event
        std::function<bool(const QString &)> combineWindows; // the target browser's "all windows" setting
        std::function<void(const QJsonObject &)> send;      // to this instance's extension
        std::function<void()> hookLost;                     // the display went away under a running tap
    };

    explicit EventTap(Services services);

    // Installs the tap once; later calls report the installed tap. False
    // when no key could be grabbed: the extension hears of it then.
    bool setupEventTap();
    bool isInstalled() const { return m_installed; }
    // Grabs the shortcuts now in force, when they differ from the grabbed ones.
    void shortcutsChanged();
    // Releases the keys before the leadership passes on; the display has
    // processed the release when this returns.
    void release();

    KeyVerdict eventTapCallback(const KeyboardEvent &event);

    std::optional<QString> getFrontmostBrowserBundleId() const;
    void postCtrlTabNotification(Direction direction, bool showUI);
    void postCtrlReleaseNotification();
    void postCopyUrlNotification();

    const SwitchState &state() const { return m_state; }

private:
    void perform(const TapStep &step);
    void requestShowUI();
    void cancelShowUI();
    void onHookLost();
    bool combineFor(const QString &bundleId) const;

    Services m_services;
    bool m_installed = false;
    ActiveShortcuts m_grabbed;
    SwitchState m_state;
    JobHandle m_showUITimer;
};

} // namespace vexlo
