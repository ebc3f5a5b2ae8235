// SPDX-License-Identifier: MIT
#pragma once

#include "platform/AppWindows.h"

#include "platform/DesktopSession.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

namespace vexlo {

class Application;
class BrowserConfigManager;
class UpdaterControl;

// The setup window: a fixed 460 by 580 window titled "Vexlo" holding the
// setup view, with the application's menus in its menu bar.
class SetupWindow final : public QMainWindow {
    Q_OBJECT
public:
    struct Services {
        Application &application;
        BrowserConfigManager &config;
        UpdaterControl &updater;
        // The user or the program closed the window.
        std::function<void()> willClose;
        // After each repaint (a test hook: where every named widget is).
        std::function<void(QWidget &window)> painted;
        // Why the shortcuts cannot work on this desktop; empty where they can.
        DesktopNotice desktopNotice;
    };

    explicit SetupWindow(Services services);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenuBar();

    Services m_services;
};

// Opens the setup window on demand, reuses it while it exists and forgets it
// once closed, so the next request builds a fresh one.
class SetupWindowController final : public QObject, public SetupWindows {
    Q_OBJECT
public:
    struct Services {
        Application &application;
        UpdaterControl &updater;
        std::function<BrowserConfigManager &()> config;
        // When set, every repaint of the window writes the geometry of its
        // named widgets to this file as JSON (for tests driving the window).
        QString widgetDumpPath;
        // Why the shortcuts cannot work on this desktop; empty where they can.
        DesktopNotice desktopNotice;
    };

    explicit SetupWindowController(Services services, QObject *parent = nullptr);

    // The delegate's handler for a closing window.
    std::function<void()> windowWillClose;

    void setupMainMenu() override;
    void showSetupWindow() override;
    void closeSetupWindow() override;
    bool hasVisibleWindows() const override;
    void activateIgnoringOtherApps() override;

    SetupWindow *window() const { return m_window; }

private:
    Services m_services;
    QPointer<SetupWindow> m_window;
    bool m_menuInstalled = false;
};

// Every descendant with an object name: name, class, global rectangle,
// visibility, enabled state and the text as drawn, as a JSON array.
QByteArray describeWidgets(QWidget &window);

} // namespace vexlo
