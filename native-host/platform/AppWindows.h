// SPDX-License-Identifier: MIT
#pragma once

namespace vexlo {

// The application's two kinds of windows, as its delegate drives them: the
// overlay and the setup rooms implement them, the delegate holds them.

// The native host's two floating panels: the switcher strip and the copy
// toast. Built once at launch in both modes, then only shown and hidden.
class OverlayPanels {
public:
    virtual ~OverlayPanels() = default;
    virtual void createPanels() = 0;
    // Every published isVisible of the switcher model, in the publishing context.
    virtual void overlayVisibilityChanged(bool visible) = 0;
    // Every published isPrepared of the switcher model: true asks for the
    // strip to be made ready, hidden, so that showing it only maps it.
    virtual void overlayPreparedChanged(bool prepared) = 0;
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
    void overlayPreparedChanged(bool) override {}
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

} // namespace vexlo
