// SPDX-License-Identifier: MIT
#include "AppDelegate.h"

#include "config/BrowserConfigManager.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/LogText.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/Application.h"
#include "platform/Scheduler.h"

#include <QPointer>

namespace vexlo {

// Carries the setup window and the overlay panels from launch through later changes of
// showingSetup. Requests to open or close the setup window after launch are made by assigning that
// value; its signal reaches showingSetupChanged, which posts the window work to the main queue.
// launchedDirectly must be set before the launch step runs, and in an instance that was not
// launched directly the global allowConfigUI decides whether the signal has any effect.
AppDelegate::AppDelegate(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (launchedDirectly)
        m_services.setup.setupMainMenu();
    debugLog(QStringLiteral("App delegate launched, launchedDirectly=") + boolText(launchedDirectly));
    m_services.setupNotifications();

    m_services.panels.createPanels();
    debugLog(QStringLiteral("Window created"));

    // The observers below hold a plain reference to the panels, so the panels must outlive both
    // observations.
    OverlayPanels &panels = m_services.panels;
    m_services.toasts.observeIsVisible(this, [&panels](bool visible) { panels.toastVisibilityChanged(visible); });

    BrowserConfigManager &config = m_services.config();
    if (launchedDirectly) {
        debugLog(QStringLiteral("Direct launch - showing setup window"));
        allowConfigUI = true;
        // This assignment comes before the connection below, so showingSetupChanged does not see
        // it and the window is shown by hand.
        config.setShowingSetup(true);
        m_services.setup.showSetupWindow();
        m_services.setup.activateIgnoringOtherApps();
    } else {
        debugLog(QStringLiteral("Running as accessory (native messaging mode)"));
    }

    // Only later assignments count: the value current now is dropped.
    connect(&config, &BrowserConfigManager::showingSetupChanged, this, &AppDelegate::showingSetupChanged);

    m_services.state.observeIsVisible(this, [&panels](bool visible) { panels.overlayVisibilityChanged(visible); });
    m_services.state.observeIsPrepared(this, [&panels](bool prepared) { panels.overlayPreparedChanged(prepared); });
}

void AppDelegate::showingSetupChanged(bool show)
{
    if (!launchedDirectly && !allowConfigUI)
        return;
    // The window work waits one pass of the main queue: closing the window
    // from here publishes false once more, which must find the work done.
    m_services.mainQueue.post([self = QPointer<AppDelegate>(this), show] {
        // The delegate may be gone by the time the queue gets here.
        if (!self)
            return;
        Services &services = self->m_services;
        if (show) {
            services.application.setActivationPolicy(ActivationPolicy::Regular);
            services.setup.showSetupWindow();
            return;
        }
        services.setup.closeSetupWindow();
        if (!self->launchedDirectly) {
            services.application.setActivationPolicy(ActivationPolicy::Accessory);
            allowConfigUI = false;
        }
    });
}

void AppDelegate::setupWindowWillClose()
{
    m_services.config().setShowingSetup(false);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    if (m_services.setup.hasVisibleWindows())
        return true;
    // The gate must open before the assignment; otherwise showingSetupChanged would return early
    // in an instance not launched directly.
    allowConfigUI = true;
    m_services.config().setShowingSetup(true);
    return true;
}

} // namespace vexlo
