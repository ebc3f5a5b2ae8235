// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QRect>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class QWidget;

namespace vexlo {

using WindowId = quint32;

// A top-level window's outer frame, decorations included, in root
// coordinates: origin at the top left of the desktop, y growing downward.
struct WindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The other applications' windows as the window manager publishes them, and
// the hints that make our own panels floating displays that never take the
// keyboard. Main thread only.
class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;
    // The top-level window in front; without a window manager, the one
    // holding the input focus.
    virtual std::optional<WindowId> activeWindow() const = 0;
    virtual std::optional<pid_t> processOf(WindowId window) const = 0;
    // The managed windows of a process, the front one first.
    virtual QList<WindowId> windowsOf(pid_t pid) const = 0;
    // Nothing when the window is gone or its geometry cannot be read.
    virtual std::optional<WindowFrame> frameOf(WindowId window) const = 0;

    // Marks a panel, before it is first shown, as an on-screen display: above
    // other windows, on every desktop, outside taskbars and pagers.
    virtual void preparePanel(QWidget &panel) const = 0;
    // Whether a compositor draws translucent windows blended.
    virtual bool compositing() const = 0;

    // Shows a panel at `geometry` (desktop coordinates, top left) without
    // activating it, or moves it there when it shows already; `placed` runs
    // once it stands there (at once where the window system places windows
    // as asked, later where the compositor has to be told after mapping).
    // Without a geometry the panel shows wherever it stood.
    virtual void showPanel(QWidget &panel, const std::optional<QRect> &geometry, std::function<void()> placed) const;
    virtual void hidePanel(QWidget &panel) const;
};

// Without a window system: nothing is frontmost, panels get no hints.
class NoDesktopWindows final : public DesktopWindows {
public:
    std::optional<WindowId> activeWindow() const override { return std::nullopt; }
    std::optional<pid_t> processOf(WindowId) const override { return std::nullopt; }
    QList<WindowId> windowsOf(pid_t) const override { return {}; }
    std::optional<WindowFrame> frameOf(WindowId) const override { return std::nullopt; }
    void preparePanel(QWidget &) const override {}
    bool compositing() const override { return false; }
};

} // namespace vexlo
