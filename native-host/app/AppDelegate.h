// SPDX-License-Identifier: MIT
#pragma once

#include "platform/AppWindows.h"

#include <QObject>

#include <functional>

namespace vexlo {

class Application;
class BrowserConfigManager;
class Scheduler;
class ToastManager;
class VexloState;

// The application's delegate: at launch it builds the panels, subscribes
// them to their models and, in a direct launch, opens the setup window; it
// follows showingSetup for the rest of the process's life.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    struct Services {
        Application &application;
        Scheduler &mainQueue;
        OverlayPanels &panels;
        SetupWindows &setup;
        VexloState &state;
        ToastManager &toasts;
        // The configuration manager comes into being at its first use.
        std::function<BrowserConfigManager &()> config;
        // The update checker's user-notification handling.
        std::function<void()> setupNotifications = [] {};
    };

    explicit AppDelegate(Services services, QObject *parent = nullptr);

    bool launchedDirectly = false;

    // Once, on the main thread, when the run loop starts.
    void applicationDidFinishLaunching();
    // The user closed the setup window.
    void setupWindowWillClose();
    // A later direct launch asked this instance to come forward.
    bool applicationShouldHandleReopen();

private:
    void showingSetupChanged(bool show);

    Services m_services;
};

} // namespace vexlo
