// SPDX-License-Identifier: MIT
#include "OverlayController.h"

#include "BrowserWindowLocator.h"
#include "OverlayWindows.h"
#include "ToastManager.h"
#include "VexloState.h"
#include "core/DebugLog.h"
#include "core/LogText.h"
#include "platform/Scheduler.h"
#include "platform/system/FreeMemory.h"

#include <QPointer>

#include <cmath>

namespace vexlo {

OverlayController::OverlayController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

OverlayController::~OverlayController() = default;

void OverlayController::createPanels()
{
    m_window = std::make_unique<VexloWindow>(m_services.desktop, m_services.state, m_services.favicons);
    m_toastWindow = std::make_unique<ToastWindow>(m_services.desktop, m_services.toasts);
}

void OverlayController::followCompositor()
{
    // A compositor may start or stop at any time. A panel built for the other
    // case shows black where it should be clear, or a dark box around its
    // rounded shape; its visual is fixed once the window exists, so it is
    // built again.
    const bool compositing = m_services.desktop.compositing();
    if (m_window && m_window->translucent() != compositing) {
        m_window = std::make_unique<VexloWindow>(m_services.desktop, m_services.state, m_services.favicons);
        debugLog(QStringLiteral("Compositing changed to: ") + boolText(compositing));
    }
    if (m_toastWindow && m_toastWindow->translucent() != compositing)
        m_toastWindow = std::make_unique<ToastWindow>(m_services.desktop, m_services.toasts);
}

void OverlayController::overlayVisibilityChanged(bool visible)
{
    debugLog(QStringLiteral("Visibility changed to: ") + boolText(visible));
    // The window work runs after every assignment of the change that
    // published this, so a showing sees its new tab list.
    m_services.mainQueue.post([self = QPointer(this), visible] {
        if (!self)
            return;
        if (!visible) {
            self->m_prepared.reset();
            debugLog(QStringLiteral("Hiding window"));
            if (self->m_window)
                self->m_window->orderOut();
            // The list, its cards and their images are gone with the
            // showing; the next one brings its own.
            self->m_services.state.releaseHiddenList();
            self->m_services.mainQueue.post([] { releaseFreeMemory(); });
            return;
        }
        self->showOverlay();
    });
}

void OverlayController::overlayPreparedChanged(bool prepared)
{
    if (!prepared)
        return;
    m_services.mainQueue.post([self = QPointer(this)] {
        if (self)
            self->prepareOverlay();
    });
}

void OverlayController::prepareOverlay()
{
    m_prepared.reset();
    const qsizetype count = m_services.state.tabs().size();
    // A strip on screen is placed when its new list shows.
    if (!m_services.state.isPrepared() || m_services.state.isVisible() || count == 0)
        return;
    followCompositor();
    const std::optional<ScreenRect> browser = m_services.locator.getBrowserWindowFrame();
    const ScreenLayout screens = m_services.screens();
    const auto placed = placeOverlay(count, browser, screens);
    if (!placed.value || !m_window)
        return;
    m_prepared = PreparedStrip{count, desktopGeometry(placed.value->frame, screens), placed.log};
    m_window->prepareAt(m_prepared->geometry);
}

void OverlayController::showOverlay()
{
    const qsizetype count = m_services.state.tabs().size();
    debugLog(QStringLiteral("Showing window with ") + QString::number(count) + QStringLiteral(" tabs"));
    if (m_prepared && m_prepared->tabCount == count && m_window) {
        // Found, placed and drawn ahead: only the mapping is left.
        debugLog(m_prepared->log.first());
        m_window->orderFront(m_prepared->geometry);
        debugLog(m_prepared->log.last());
        m_prepared.reset();
        return;
    }
    m_prepared.reset();
    if (count == 0) {
        // The view draws nothing then, but without a compositor the panel
        // itself is an opaque dark box, and with one a clear panel would
        // still take the clicks meant for the page.
        if (m_window)
            m_window->orderOut();
        return;
    }
    followCompositor();
    const std::optional<ScreenRect> browser = m_services.locator.getBrowserWindowFrame();
    const ScreenLayout screens = m_services.screens();
    const auto placed = placeOverlay(count, browser, screens);
    if (!placed.value)
        return;
    debugLog(placed.log.first());
    if (m_window)
        m_window->orderFront(desktopGeometry(placed.value->frame, screens));
    debugLog(placed.log.last());
}

void OverlayController::toastVisibilityChanged(bool visible)
{
    m_services.mainQueue.post([self = QPointer(this), visible] {
        if (!self || !self->m_toastWindow)
            return;
        if (visible)
            self->showToast();
        else
            self->m_toastWindow->orderOut();
    });
}

void OverlayController::showToast()
{
    followCompositor();
    const std::optional<ScreenRect> browser = m_services.locator.getBrowserWindowFrame();
    const ScreenLayout screens = m_services.screens();
    if (const std::optional<ScreenRect> frame = placeToast(browser, screens))
        m_toastWindow->orderFront(desktopGeometry(*frame, screens));
    else
        m_toastWindow->orderFront();
}

QRect OverlayController::desktopGeometry(const ScreenRect &frame, const ScreenLayout &screens) const
{
    // X positions whole pixels; rounding keeps a centred panel centred.
    return QRect(int(std::lround(frame.x)), int(std::lround(topLeftY(frame, screens))), int(std::lround(frame.width)),
                 int(std::lround(frame.height)));
}

} // namespace vexlo
