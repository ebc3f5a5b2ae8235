// SPDX-License-Identifier: MIT
#pragma once

#include "Placement.h"
#include "platform/AppWindows.h"

#include <QObject>
#include <QRect>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vexlo {

class BrowserWindowLocator;
class DesktopWindows;
class FaviconLoader;
class Scheduler;
class ToastManager;
class ToastWindow;
class VexloState;
class VexloWindow;

// Shows, sizes, places and hides the switcher strip and the toast as their
// models publish isVisible. Both panels are built once and reused.
class OverlayController final : public QObject, public OverlayPanels {
    Q_OBJECT
public:
    struct Services {
        Scheduler &mainQueue;
        VexloState &state;
        ToastManager &toasts;
        const DesktopWindows &desktop;
        const BrowserWindowLocator &locator;
        FaviconLoader &favicons;
        std::function<ScreenLayout()> screens;
    };

    explicit OverlayController(Services services, QObject *parent = nullptr);
    ~OverlayController() override;

    void createPanels() override;
    void overlayVisibilityChanged(bool visible) override;
    void overlayPreparedChanged(bool prepared) override;
    void toastVisibilityChanged(bool visible) override;

    VexloWindow *window() const { return m_window.get(); }
    ToastWindow *toastWindow() const { return m_toastWindow.get(); }

private:
    // The strip made ready for a list of `tabCount` tabs: where it goes, and
    // the placement's log lines, written when it shows.
    struct PreparedStrip {
        qsizetype tabCount = 0;
        QRect geometry;
        QStringList log;
    };

    void prepareOverlay();
    void showOverlay();
    void showToast();
    void followCompositor();
    QRect desktopGeometry(const ScreenRect &frame, const ScreenLayout &screens) const;

    Services m_services;
    std::unique_ptr<VexloWindow> m_window;
    std::unique_ptr<ToastWindow> m_toastWindow;
    std::optional<PreparedStrip> m_prepared;
};

} // namespace vexlo
