// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <functional>

namespace vexlo {

class Application;
class BrowserConfigManager;
class Scheduler;
class ToastManager;
class VexloState;

// The native host's two floating panels: the switcher strip and the copy
// toast. Built once at launch in both modes, then only shown and hidden.
class OverlayPanels {
public:
    virtual ~OverlayPanels() = default;
    virtual void createPanels() = 0;
    // Every published isVisible of the switcher model, in the publishing context.
    virtual void overlayVisibilityChanged(bool visible) = 0;
    // Every published isVisible of the toast model, in the publishing context.
    virtual void toastVisibilityChanged(bool visible) = 0;
};

// The setup window and its menu bar.
class SetupWindows {
public:
    virtual ~SetupWindows() = default;
    virtual void setupMainMenu() = 0;
    // Creates the window when there is none, then brings it to the front.
    virtual void showSetupWindow() = 0;
    // Closes the window, if any, and forgets it.
    virtual void closeSetupWindow() = 0;
    virtual bool hasVisibleWindows() const = 0;
    virtual void activateIgnoringOtherApps() = 0;
};

// Stand-ins while a process has no windows of one kind.
class NoOverlayPanels final : public OverlayPanels {
public:
    void createPanels() override {}
    void overlayVisibilityChanged(bool) override {}
    void toastVisibilityChanged(bool) override {}
};

class NoSetupWindows final : public SetupWindows {
public:
    void setupMainMenu() override {}
    void showSetupWindow() override {}
    void closeSetupWindow() override {}
    bool hasVisibleWindows() const override { return false; }
    void activateIgnoringOtherApps() override {}
};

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
