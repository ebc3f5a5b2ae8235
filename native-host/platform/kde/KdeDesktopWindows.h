// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopWindows.h"
#include "platform/Scheduler.h"

#include <QString>

#include <memory>

namespace vexlo {

class Scheduler;

namespace kde {
class KWinScript;
}

// The windows of a KDE Plasma session as our KWin script reports them: the
// active window with its frame comes with every activation and move, so a
// showing reads it without asking KWin. Our panels are ordinary windows
// that the script keeps above the others, out of the taskbar and without
// the focus, and moves where we ask once KWin maps them.
class KdeDesktopWindows final : public DesktopWindows {
public:
    // With a `dumpFolder` (tests: there is no screenshot on KWin's virtual
    // output without a GPU), every showing panel is written there as it
    // renders, "<title>.ppm", a few times a second.
    KdeDesktopWindows(std::shared_ptr<kde::KWinScript> script, Scheduler &scheduler, QString dumpFolder = {});

    // A panel the script has not placed by then shows wherever KWin put it
    // rather than not at all.
    static constexpr double placementTimeout = 0.5;

    std::optional<WindowId> activeWindow() const override;
    std::optional<pid_t> processOf(WindowId window) const override;
    QList<WindowId> windowsOf(pid_t pid) const override;
    std::optional<WindowFrame> frameOf(WindowId window) const override;
    void preparePanel(QWidget &) const override {}
    bool compositing() const override { return true; }
    void showPanel(QWidget &panel, const std::optional<QRect> &geometry, std::function<void()> placed) const override;
    void hidePanel(QWidget &panel) const override;

private:
    void dump(QWidget &panel) const;

    std::shared_ptr<kde::KWinScript> m_script;
    Scheduler &m_scheduler;
    QString m_dumpFolder;
};

} // namespace vexlo
