// SPDX-License-Identifier: MIT
#include "app/AppDelegate.h"
#include "config/ConfigFixture.h"
#include "core/Globals.h"
#include "overlay/ToastManager.h"
#include "overlay/VexloState.h"
#include "platform/Application.h"

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Tests how AppDelegate reacts to launching, to the showingSetup flag, to reopening and to model
// changes. The recording fakes stand in for the application, the panels and the setup windows and
// append to one shared events list, so a test can check the order of calls across all of them.
// Work the delegate defers sits in the fixture's scheduler until runPending(), which a test calls
// before comparing.
class RecordingApplication final : public Application {
public:
    void setActivationPolicy(ActivationPolicy policy) override
    {
        m_policy = policy;
        events << (policy == ActivationPolicy::Regular ? QStringLiteral("regular") : QStringLiteral("accessory"));
    }
    ActivationPolicy activationPolicy() const override { return m_policy; }
    int run() override { return 0; }
    void terminate() override {}
    void setTerminationHook(std::function<void()>) override {}

    QStringList &events;
    explicit RecordingApplication(QStringList &events) : events(events) {}

private:
    ActivationPolicy m_policy = ActivationPolicy::Accessory;
};

class RecordingPanels final : public OverlayPanels {
public:
    explicit RecordingPanels(QStringList &events) : events(events) {}
    void createPanels() override { events << QStringLiteral("create panels"); }
    void overlayVisibilityChanged(bool visible) override { events << QStringLiteral("overlay %1").arg(visible); }
    // Records nothing, so the expected lists below do not mention preparation.
    void overlayPreparedChanged(bool) override {}
    void toastVisibilityChanged(bool visible) override { events << QStringLiteral("toast %1").arg(visible); }
    QStringList &events;
};

class RecordingSetup final : public SetupWindows {
public:
    explicit RecordingSetup(QStringList &events) : events(events) {}
    void setupMainMenu() override { events << QStringLiteral("menu"); }
    void showSetupWindow() override
    {
        visible = true;
        events << QStringLiteral("show setup");
    }
    void closeSetupWindow() override
    {
        visible = false;
        events << QStringLiteral("close setup");
    }
    // Follows the show and close calls, so reopening can be tested both with the window up and
    // after it was closed.
    bool hasVisibleWindows() const override { return visible; }
    void activateIgnoringOtherApps() override { events << QStringLiteral("activate"); }
    QStringList &events;
    bool visible = false;
};

class AppDelegateTest : public ConfigFixture {
protected:
    // allowConfigUI is shared by the whole program, so it is reset before and after each test to
    // keep one test's permission out of the next.
    AppDelegateTest() { allowConfigUI = false; }
    ~AppDelegateTest() override { allowConfigUI = false; }

    // Sets launchedDirectly before the launch callback, which acts on it. The queue is not run
    // here; callers do that when they need the deferred work.
    AppDelegate &launch(bool direct)
    {
        delegate->launchedDirectly = direct;
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }

    // Declared before the fakes that hold a reference to it. The delegate comes last and is
    // therefore destroyed first, while everything it refers to still exists.
    QStringList events;
    RecordingApplication application{events};
    RecordingPanels panels{events};
    RecordingSetup setup{events};
    VexloState state{scheduler};
    ToastManager toasts{scheduler};
    std::unique_ptr<BrowserConfigManager> config = makeManager();
    std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(AppDelegate::Services{
        application, scheduler, panels, setup, state, toasts,
        [this]() -> BrowserConfigManager & { return *config; },
        [this] { events << QStringLiteral("notifications"); }});
};

// A direct launch adds the menu at the start and the setup window before the first overlay event.
// "toast 0" and "overlay 0" appear in both cases although no model changed: the current values are
// delivered at launch.
TEST_F(AppDelegateTest, LaunchBuildsPanelsThenSubscribesInOrder)
{
    struct Case {
        bool direct;
        QStringList events;
        QStringList log;
    };
    const Case cases[] = {
        {false,
         {"notifications", "create panels", "toast 0", "overlay 0"},
         {"App delegate launched, launchedDirectly=false", "Window created", "Running as accessory (native messaging mode)"}},
        {true,
         {"menu", "notifications", "create panels", "toast 0", "show setup", "activate", "overlay 0"},
         {"App delegate launched, launchedDirectly=true", "Window created", "Direct launch - showing setup window"}},
    };
    // The delegate is rebuilt for each case, but config, state and toasts carry over; the direct
    // case, which leaves showingSetup true, comes last.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.direct);
        events.clear();
        log.clear();
        allowConfigUI = false;
        delegate = std::make_unique<AppDelegate>(AppDelegate::Services{
            application, scheduler, panels, setup, state, toasts,
            [this]() -> BrowserConfigManager & { return *config; },
            [this] { events << QStringLiteral("notifications"); }});
        launch(c.direct);
        scheduler.runPending();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(bool(allowConfigUI), c.direct);
        EXPECT_EQ(config->showingSetup(), c.direct);
    }
}

TEST_F(AppDelegateTest, NativeHostFollowsShowingSetupOnlyWhenAllowed)
{
    launch(false);
    events.clear();

    // Not asked for its window: the flag alone does nothing.
    config->setShowingSetup(true);
    // Run before checking, so that an empty list means nothing was deferred either.
    scheduler.runPending();
    EXPECT_TRUE(events.isEmpty());

    allowConfigUI = true;
    // The same call that did nothing above now opens the window. The process turns regular before
    // the window is shown, and both wait for the queue.
    config->setShowingSetup(true);
    EXPECT_TRUE(events.isEmpty()) << "the window work waits for the main queue";
    scheduler.runPending();
    EXPECT_EQ(events, (QStringList{"regular", "show setup"}));
    events.clear();

    // The user closes it: back to an accessory without permission to reopen.
    delegate->setupWindowWillClose();
    scheduler.runPending();
    // Closing withdraws the permission too, so a later request needs allowConfigUI set again.
    EXPECT_EQ(events, (QStringList{"close setup", "accessory"}));
    EXPECT_FALSE(allowConfigUI);
}

TEST_F(AppDelegateTest, DirectLaunchKeepsItsPolicyAndReopensAFreshWindow)
{
    launch(true);
    scheduler.runPending();
    events.clear();

    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    scheduler.runPending();
    EXPECT_TRUE(events.isEmpty()) << "a visible window is only brought forward by the platform";

    delegate->setupWindowWillClose();
    scheduler.runPending();
    // Unlike the native host, a direct launch does not turn accessory on closing and keeps
    // allowConfigUI, which lets the reopening below succeed.
    EXPECT_EQ(events, (QStringList{"close setup"}));
    EXPECT_TRUE(allowConfigUI);
    events.clear();

    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    scheduler.runPending();
    // With no window visible, reopening asks for the regular policy again and shows the window
    // once more.
    EXPECT_EQ(events, (QStringList{"regular", "show setup"}));
}

TEST_F(AppDelegateTest, ModelsDriveThePanels)
{
    launch(false);
    // The queue has not run yet, so the list expected below also shows that a native host launch
    // leaves no panel events waiting.
    events.clear();
    state.showSwitcher({}, 0);
    toasts.showToast(QStringLiteral("Copied!"), QStringLiteral("https://example.org/"), 2);
    // Hidden before the queue runs, yet both overlay changes must reach the panels, in the order
    // of the calls and with the toast between them.
    state.hideSwitcher();
    scheduler.runPending();
    EXPECT_EQ(events, (QStringList{"overlay 1", "toast 1", "overlay 0"}));
}

} // namespace
