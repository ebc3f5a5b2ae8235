// SPDX-License-Identifier: MIT
// GNOME's side of the compositor seam without GNOME Shell: the hook, the
// window finder with its panels and the clipboard against a stand-in for
// Vexlo's Shell extension that records every call and raises the events a
// test writes; the installing of the extension against a scratch folder and
// a stand-in for gsettings.
#include "platform/KeyCodes.h"
#include "platform/fakes/FakeGnomeShell.h"
#include "platform/fakes/FakeProcessTree.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/gnome/GnomeDesktopWindows.h"
#include "platform/gnome/GnomeExtensionSetup.h"
#include "platform/gnome/GnomeKeyboardHook.h"
#include "support/EventLoop.h"
#include "support/KeyEvents.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QWidget>
#include <QWindow>

using namespace vexlo;
using namespace std::chrono_literals;

namespace {

// Drives the hook, the window finder, the clipboard and the extension setup through scripted
// situations and compares what comes out: the calls the fake Shell recorded, the key events sent
// on, the log lines and the notices. In the hook tests a rig is built, the fake Shell is adjusted,
// the hook is started and given shortcuts, and focus changes, activations or outages are raised by
// hand. The lists of calls and events pile up over a test, so they are emptied before a step whose
// own effect is compared. Time is either simulated by the scheduler or bounded by short runs of
// the event loop.
constexpr pid_t kChromium = 100;
constexpr pid_t kTerminal = 200;

// Control+Tab, Control+Shift+Tab (both end with Control's release) and
// Super+Shift+C.
const std::vector<KeyCombination> kShortcuts{{48, controlFlag, true}, {48, controlFlag | shiftFlag, true}, {8, shiftFlag | commandFlag}};
// Entry by entry what kShortcuts turns into: key code 48 becomes 0x17 and 8 becomes 0x36. The
// order matters, because an activation carries only the index, so activated(2) has to mean
// Super+Shift+C in both lists. The second value holds Control alone even for Control+Shift+Tab:
// letting go of Shift does not end a switch.
const std::vector<GnomeShell::Shortcut> kAccelerators{
    {QStringLiteral("<Control>0x17"), gnome::controlBit},
    {QStringLiteral("<Control><Shift>0x17"), gnome::controlBit},
    {QStringLiteral("<Shift><Super>0x36"), 0, true},
};

// The hook comes last among the members, so it is destroyed first, while the log, the scheduler
// and the process tree it was given still exist. The lambdas keep this, so a rig has to stay where
// it was made.
struct HookRig {
    std::shared_ptr<FakeGnomeShell> shell = std::make_shared<FakeGnomeShell>();
    FakeProcessTree processes;
    FakeScheduler scheduler;
    QStringList log;
    QStringList events;
    bool lost = false;
    std::unique_ptr<GnomeKeyboardHook> hook;

    // The focus is on Chromium before the hook exists, so a test that starts it unchanged finds a
    // browser in front and its first grab goes out at once.
    HookRig()
    {
        processes.add(kChromium, 1, QStringLiteral("/usr/lib/chromium/chromium"));
        processes.add(kTerminal, 1, QStringLiteral("/usr/bin/gnome-terminal-server"));
        shell->focusedWindow = 5;
        shell->focusedPid = kChromium;
        hook = std::make_unique<GnomeKeyboardHook>(
            GnomeKeyboardHook::Options{shell, processes, [this](const QString &line) { log << line; }, &scheduler});
    }
    // Kept apart from the constructor so that a test can first make the Shell silent, refusing or
    // failing. The second callback only sets a flag; tests look for it while running the event
    // loop, so it may also come a little later.
    bool start()
    {
        return hook->start(
            test::recordKeys(events),
            [this] { lost = true; });
    }
};

} // namespace

TEST(GnomeShell, AcceleratorsNameTheKeyByItsCodeAndModifiersTravelAsBits)
{
    for (std::size_t i = 0; i < kShortcuts.size(); ++i)
        EXPECT_EQ(gnome::accelerator(kShortcuts[i]), kAccelerators[i].accelerator);
    // Option travels as Alt and Command as Super, and the modifiers stand in a fixed order before
    // the key.
    EXPECT_EQ(gnome::accelerator({48, controlFlag | optionFlag}), QStringLiteral("<Control><Alt>0x17"));
    // No accelerator is an expected answer and not an error: the hook leaves such a shortcut out
    // of its grab and logs the key's number.
    EXPECT_EQ(gnome::accelerator({9999, controlFlag}), std::nullopt) << "a key outside the table";
    // There and back from no modifier to all four together: a flag dropped on either way would
    // show up as a difference.
    for (const std::uint64_t flags : {std::uint64_t(0), controlFlag, shiftFlag | commandFlag, controlFlag | optionFlag | shiftFlag | commandFlag})
        EXPECT_EQ(gnome::flagsFromModifierBits(gnome::modifierBits(flags)), flags);
}

TEST(GnomeKeyboardHook, GrabsOnlyWhileABrowserHasTheFocus)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    // Greeting first, then the lead, and no Grab yet, because no shortcuts have been handed over.
    EXPECT_EQ(rig.shell->calls, QStringList({"Hello", "Lead"}));
    EXPECT_EQ(rig.hook->frontmostApplication(), QStringLiteral("org.chromium.Chromium"));
    EXPECT_EQ(rig.hook->grab(kShortcuts), 3);
    EXPECT_EQ(rig.shell->grabbed, kAccelerators);

    // Each row starts from the state the row before it left. The last one expects no call only
    // because the row above it has already grabbed for process 100.
    struct Step {
        const char *name;
        WindowId window;
        pid_t pid;
        // Empty for the terminal although the grabs are gone afterwards: the Shell's side drops
        // them when the focus leaves the process, and the hook has nothing to send. Only the
        // return to a browser costs a call.
        QStringList calls; // made because of this focus change
        bool grabbed;
        std::optional<QString> front;
    };
    const Step steps[] = {
        {"a terminal gets the focus: its Control+Tab is its own", 7, kTerminal, {}, false, std::nullopt},
        {"a window that vanished at once", 8, 99999, {}, false, std::nullopt},
        {"the overview: nothing focused", 0, 0, {}, false, std::nullopt},
        {"back to Chromium", 5, kChromium, {"Grab 100"}, true, QStringLiteral("org.chromium.Chromium")},
        {"another Chromium window: the grabs stay", 6, kChromium, {}, true, QStringLiteral("org.chromium.Chromium")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Only the calls are emptied. The grabs stay as they are, since whether they outlive the
        // focus change is what the row checks.
        rig.shell->calls.clear();
        rig.shell->focus(step.window, step.pid);
        EXPECT_EQ(rig.shell->calls, step.calls);
        EXPECT_EQ(!rig.shell->grabbed.empty(), step.grabbed);
        EXPECT_EQ(rig.hook->frontmostApplication(), step.front);
    }

    // New shortcuts replace the old at once while the browser has the focus.
    rig.shell->calls.clear();
    EXPECT_EQ(rig.hook->grab({kShortcuts[0]}), 1);
    EXPECT_EQ(rig.shell->grabbed, std::vector<GnomeShell::Shortcut>{kAccelerators[0]});
    // The count is of shortcuts that could be bound, so a lone unknown key gives 0, and the log
    // names its code so that a user can find the setting.
    EXPECT_EQ(rig.hook->grab({{9999, controlFlag}}), 0);
    EXPECT_TRUE(rig.log.last().contains("9999")) << rig.log.join('\n').toStdString();
    // The extension takes no key that typing needs: such a shortcut stays
    // unbound, the others are grabbed.
    EXPECT_EQ(rig.hook->grab({{8, shiftFlag}, kShortcuts[2]}), 1);
    EXPECT_EQ(rig.shell->grabbed, std::vector<GnomeShell::Shortcut>{kAccelerators[2]});
    EXPECT_TRUE(rig.log.last().contains("needs Ctrl, Alt or Super")) << rig.log.join('\n').toStdString();

    rig.hook->stop();
    // Giving up the lead is the last thing said to the extension, and no grab may outlive it, or
    // the keys would stay taken from the browser with nobody to act on them.
    EXPECT_EQ(rig.shell->calls.last(), "Resign");
    EXPECT_TRUE(rig.shell->grabbed.empty());
}

TEST(GnomeKeyboardHook, ActivationsAreKeyPressesAndModifierReportsEndTheSwitch)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    rig.hook->grab(kShortcuts);
    const auto &e = rig.shell->events;
    // The steps share one hook and rely on the modifiers it last reported. A change of modifiers
    // is sent as a flags event before the key, and an unchanged state sends none, which is why the
    // second Tab gives only a key event. The numbers add up by modifier: Control 40000 with Shift
    // 20000 is 60000, and Shift with Command 100000 is 120000.
    const struct {
        const char *name;
        std::function<void()> act;
        QStringList events;
    } steps[] = {
        {"Control+Tab: Control down, then the key", [&] { e.activated(0); }, {"flags 40000", "key 48 40000"}},
        {"Tab again: only the key", [&] { e.activated(0); }, {"key 48 40000"}},
        {"Shift joins: reverse", [&] { e.modifiersChanged(gnome::controlBit | gnome::shiftBit); }, {"flags 60000"}},
        {"Control+Shift+Tab", [&] { e.activated(1); }, {"key 48 60000"}},
        {"the same modifiers again say nothing", [&] { e.modifiersChanged(gnome::controlBit | gnome::shiftBit); }, {}},
        {"Control released: the end of the switch", [&] { e.modifiersChanged(0); }, {"flags 0"}},
        {"an index the last grab does not have", [&] { e.activated(7); }, {}},
        {"the copy shortcut", [&] { e.activated(2); }, {"flags 120000", "key 8 120000"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // Without this the events of earlier steps would be compared again; what the hook
        // remembers about held modifiers is not touched by it.
        rig.events.clear();
        step.act();
        EXPECT_EQ(rig.events, step.events);
    }
}

TEST(GnomeKeyboardHook, AGrabWhoseReplyWasLostStillNamesItsShortcuts)
{
    // A Shell too busy to answer within the call's time may still have made
    // the grab: the key it reports later is the one asked for.
    HookRig rig;
    // Set before the start so that the very first grab fails. The hook has to remember the list it
    // asked for and not only a list that was confirmed: index 2 then still leads to key 8 with
    // Shift and Command, 120000.
    rig.shell->failGrab = true;
    ASSERT_TRUE(rig.start());
    rig.hook->grab(kShortcuts);
    EXPECT_TRUE(rig.log.last().contains("refused the shortcuts")) << rig.log.join('\n').toStdString();
    rig.shell->events.activated(2);
    EXPECT_EQ(rig.events, QStringList({"flags 120000", "key 8 120000"}));
}

TEST(GnomeKeyboardHook, WithoutAnExtensionItCanUseTheHookWaitsForOne)
{
    // Three ways to have no usable extension: no greeting at all, a greeting with minor version 0
    // where 1 is needed, and a good greeting followed by a refused lead. Each has its own log
    // line, but all end in the same waiting state.
    const struct {
        const char *name;
        std::optional<GnomeShell::Greeting> greeting;
        bool refuseLead;
        const char *logged;
    } cases[] = {
        {"not running", std::nullopt, false, "Vexlo's GNOME Shell extension is not running: keyboard shortcuts wait for it"},
        {"an extension from before the interface's minor versions", GnomeShell::Greeting{QStringLiteral("3.7.4"), 0}, false,
         "Vexlo's GNOME Shell extension 3.7.4 that GNOME runs serves version 1.0 of its interface, this Vexlo needs 1.1: "
         "keyboard shortcuts wait for it"},
        {"refuses the lead", GnomeShell::Greeting{QStringLiteral("3.7.5"), 1}, true,
         "Vexlo's GNOME Shell extension refused the keyboard (fake failure): keyboard shortcuts wait for it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HookRig rig;
        rig.shell->greeting = c.greeting;
        rig.shell->refuseLead = c.refuseLead;
        // The leader keeps its lead among Vexlo's processes meanwhile.
        EXPECT_TRUE(rig.start());
        // The shortcuts are counted and kept even though nothing can be grabbed yet; the grab
        // after the extension's return below uses them without being handed them again.
        EXPECT_EQ(rig.hook->grab(kShortcuts), 3);
        EXPECT_EQ(rig.log.count(QString::fromUtf8(c.logged)), 1) << rig.log.join('\n').toStdString();
        EXPECT_EQ(rig.log.last(), QString::fromUtf8(c.logged));
        EXPECT_FALSE(rig.shell->calls.contains("Grab 100")) << "nothing half-used";
        const qsizetype said = rig.log.size();
        // The hook looks again on a notification. The answer is the same as before, so the log
        // must not grow, or each signal would repeat the complaint.
        rig.shell->notify();
        EXPECT_EQ(rig.log.size(), said) << "said once";

        // One that serves the interface turns up and says so: another
        // Vexlo's (an upgrade) serves as well as ours.
        rig.shell->greeting = GnomeShell::Greeting{QStringLiteral("3.9.0"), 2};
        rig.shell->refuseLead = false;
        rig.shell->notify();
        EXPECT_EQ(rig.shell->grabbed, kAccelerators);
        EXPECT_TRUE(rig.log.contains("Vexlo's GNOME Shell extension is back: keyboard shortcuts work again"))
            << rig.log.join('\n').toStdString();
        EXPECT_FALSE(rig.lost);
    }
}

// A Shell that has not answered yet (busy at log-in) may never send a
// signal when it does: the hook asks again, each time waiting twice as long
// up to half a minute, and stops asking once it leads.
TEST(GnomeKeyboardHook, ASilentShellIsAskedAgainUntilItAnswers)
{
    HookRig rig;
    // Kept so that the Shell can answer later with the same greeting it would have given at once.
    const std::optional<GnomeShell::Greeting> greeting = rig.shell->greeting;
    rig.shell->greeting = std::nullopt;
    ASSERT_TRUE(rig.start());
    rig.hook->grab(kShortcuts);
    QList<double> asked;
    double now = 0;
    // The argument is a point in time and not a length: now lives outside the lambda, so run(130)
    // after run(100) simulates thirty more seconds. Steps of 0.5 have an exact binary value, so
    // the times can be compared for equality.
    const auto run = [&](double until) {
        while (now < until) {
            // Emptied before each half second, so a Hello found afterwards belongs to this step.
            // The greeting made by start() itself is dropped here too and does not appear in the
            // list.
            rig.shell->calls.clear();
            rig.scheduler.advance(0.5);
            now += 0.5;
            if (rig.shell->calls.contains("Hello"))
                asked << now;
        }
    };
    run(100);
    // The waits are 1, 2, 4, 8 and 16 seconds and then 30 instead of 32, which adds up to 1, 3, 7,
    // 15, 31, 61 and 91.
    EXPECT_EQ(asked, QList<double>({1, 3, 7, 15, 31, 61, 91}));
    EXPECT_EQ(rig.log.count("Vexlo's GNOME Shell extension is not running: keyboard shortcuts wait for it"), 1);

    rig.shell->greeting = greeting;
    asked.clear();
    run(130);
    // The last question was at 91 and the longest wait is 30 seconds, so the answer is found at
    // 121 and not at the moment the Shell becomes ready.
    EXPECT_EQ(asked, QList<double>({121}));
    EXPECT_EQ(rig.shell->grabbed, kAccelerators);
    // What the extension said, each step once.
    for (const char *line : {"Vexlo's GNOME Shell extension 3.7.5 answers, interface 1.1",
                             "Leading through Vexlo's GNOME Shell extension; in front: window 5 of process 100",
                             "Vexlo's GNOME Shell extension grabbed 3 of 3 shortcuts for process 100"})
        EXPECT_EQ(rig.log.count(QString::fromLatin1(line)), 1) << line << "\n" << rig.log.join('\n').toStdString();
    asked.clear();
    // From 130 to 400 seconds: with a question every half minute still running, several would fall
    // into this stretch.
    run(400);
    EXPECT_TRUE(asked.isEmpty()) << "asked no more once it leads";
}

// The focus moved on while the grab was asked for, so the extension took
// none: the next focus on the browser asks again.
TEST(GnomeKeyboardHook, AGrabOfNoneIsAskedForAgainAtTheNextFocus)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    // Set directly and not through focus(), so the hook is not told and still takes process 100
    // for the one in front, while the Shell already sees the terminal.
    rig.shell->focusedPid = kTerminal; // moved on, its signal still on the way
    rig.shell->calls.clear();
    rig.hook->grab(kShortcuts);
    EXPECT_EQ(rig.shell->calls, QStringList({"Grab 100"}));
    EXPECT_TRUE(rig.shell->grabbed.empty());
    EXPECT_TRUE(rig.log.contains("Vexlo's GNOME Shell extension grabbed 0 of 3 shortcuts for process 100"));
    rig.shell->calls.clear();
    // The same window and process the hook already believed in. With grabs in place this would
    // send nothing; after a grab of none it has to ask again, or the shortcuts would stay dead
    // until another application had been in front.
    rig.shell->focus(5, kChromium);
    EXPECT_EQ(rig.shell->calls, QStringList({"Grab 100"}));
    EXPECT_EQ(rig.shell->grabbed, kAccelerators);
}

TEST(GnomeKeyboardHook, ThroughALockScreenTheHookWaitsAndLeadsAgain)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    rig.hook->grab(kShortcuts);
    // Mid-switch, Control held.
    rig.shell->events.activated(0);
    rig.events.clear();

    // The screen locks: GNOME turns the extension off.
    rig.shell->stopServing();
    // The hook sends this release itself. Without it whoever receives the events would go on
    // believing that Control is held, and the switch would stay open behind the lock screen.
    EXPECT_EQ(rig.events, QStringList({"flags 0"})) << "the switch ends: nobody reports Control's release now";
    EXPECT_EQ(rig.hook->frontmostApplication(), std::nullopt);
    // The event loop is run for 50 ms because the loss could be reported with a delay; a check
    // made at once could miss it.
    EXPECT_FALSE(test::processEventsUntil([&] { return rig.lost; }, 50ms)) << "the leader does not retire";
    rig.events.clear();
    rig.shell->calls.clear();

    // Unlocked: a new start of the extension, which nobody leads.
    rig.shell->serveAgain();
    // The whole sequence runs again without the test calling start() or grab(): the new extension
    // knows neither its leader nor the shortcuts, so the hook brings both from its own memory.
    EXPECT_EQ(rig.shell->calls, QStringList({"Hello", "Lead", "Grab 100"}));
    EXPECT_EQ(rig.shell->grabbed, kAccelerators) << "the same shortcuts as before the lock";
    // Control was reported as released at the lock, so the first key after it has to announce
    // Control again.
    rig.shell->events.activated(0);
    EXPECT_EQ(rig.events, QStringList({"flags 40000", "key 48 40000"}));

    // Turned off and on in one go (GNOME does that when the user turns off
    // an extension enabled before ours): led again at once.
    rig.shell->calls.clear();
    rig.shell->stoppedGreeting = rig.shell->greeting;
    // A copy, so that gone can still be called after the fake's own callbacks are emptied below.
    // Emptying them, and the grabs, stands for an extension that starts afresh and knows nobody.
    auto events = rig.shell->events;
    rig.shell->events = {};
    rig.shell->grabbed.clear();
    events.gone(false);
    EXPECT_EQ(rig.shell->calls, QStringList({"Hello", "Lead", "Grab 100"}));
}

TEST(GnomeKeyboardHook, TheShellLeavingTheBusEndsTheHook)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    rig.hook->grab(kShortcuts);
    // Copied before the Shell goes, so that late signals can be played into a hook that has
    // already ended.
    auto events = rig.shell->events;
    // Here the Shell itself leaves, unlike the lock screen above, where only the extension stops.
    // The hook reports the loss and does not wait.
    rig.shell->stopServing(true);
    EXPECT_TRUE(test::processEventsUntil([&] { return rig.lost; }, 1s));
    EXPECT_EQ(rig.hook->frontmostApplication(), std::nullopt);
    rig.events.clear();
    // Both late signals must come to nothing: no key event, and no second grab for a browser that
    // seems to get the focus. The count of one is the grab made before the Shell left.
    events.activated(0);
    events.focusChanged(5, kChromium);
    EXPECT_TRUE(rig.events.isEmpty());
    EXPECT_EQ(rig.shell->calls.count("Grab 100"), 1);
}

namespace {

// A panel that paints one solid colour, which the test changes.
class SolidPanel final : public QWidget {
public:
    QColor colour = QColor(200, 40, 40);
    SolidPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
    {
        // Needed for the alpha check: the half that paintEvent leaves alone stays transparent only
        // in a translucent window.
        setAttribute(Qt::WA_TranslucentBackground);
        // The title is the name under which the fake Shell files the panel and its ShowPanel
        // calls, so the test has to look for the same text.
        setWindowTitle(QStringLiteral("Vexlo switcher"));
        resize(100, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Only the left half is filled: at a width of 100 that is x from 0 to 49, so the point at
        // 10 has the colour and the point at 90 must be clear.
        painter.fillRect(QRect(0, 0, width() / 2, height()), colour);
    }
};

} // namespace

TEST(GnomeDesktopWindows, FindsTheWindowsThroughTheExtension)
{
    auto shell = std::make_shared<FakeGnomeShell>();
    // The flag at the end of a row marks the focused window. Chromium has two windows, so
    // windowsOf has to gather both, in the order of this list.
    shell->windowList = std::vector<GnomeShell::Window>{
        {3, kTerminal, {0, 0, 300, 200}, false},
        {5, kChromium, {10, 20, 800, 600}, true},
        {6, kChromium, {50, 60, 400, 300}, false},
    };
    QStringList log;
    GnomeDesktopWindows windows(shell, [&log](const QString &line) { log << line; });
    EXPECT_EQ(windows.activeWindow(), WindowId(5));
    EXPECT_EQ(windows.processOf(5), kChromium);
    EXPECT_EQ(windows.windowsOf(kChromium), QList<WindowId>({5, 6}));
    const std::optional<WindowFrame> frame = windows.frameOf(6);
    ASSERT_TRUE(frame);
    EXPECT_EQ(QRectF(frame->x, frame->y, frame->width, frame->height), QRectF(50, 60, 400, 300));
    EXPECT_EQ(windows.frameOf(99), std::nullopt);
    // Five lookups have been made by now, among them one for a window that does not exist; a miss
    // must not cause a second request either.
    EXPECT_EQ(shell->calls.count("Windows"), 1) << "one look serves the lookups in a row";

    shell->windowList.reset();
    // activeWindow has to look anew here: an answer from the earlier list would still be 5. The
    // second call fails in the same way, but the log keeps a single line.
    EXPECT_EQ(windows.activeWindow(), std::nullopt);
    EXPECT_EQ(windows.activeWindow(), std::nullopt);
    EXPECT_EQ(log, QStringList({"Vexlo's GNOME Shell extension gave no window list: fake failure"})) << "said once";
}

TEST(GnomeDesktopWindows, PanelsNeverMapAndEveryFrameTheyPaintGoesToTheShell)
{
    auto shell = std::make_shared<FakeGnomeShell>();
    GnomeDesktopWindows windows(shell, [](const QString &) {});
    SolidPanel panel;
    windows.preparePanel(panel);
    EXPECT_TRUE(windows.compositing());

    bool placed = false;
    windows.showPanel(panel, QRect(300, 400, 100, 40), [&] { placed = true; });
    // The callback has run by the time showPanel returns, while the first frame is waited for with
    // the event loop below.
    EXPECT_TRUE(placed);
    const QString name = QStringLiteral("Vexlo switcher");
    ASSERT_TRUE(test::processEventsUntil([&] { return shell->panels.count(name); }, 2s));
    // A panel without a native window passes as well as one whose window is not exposed; what
    // counts is that the compositor shows none.
    EXPECT_FALSE(panel.windowHandle() && panel.windowHandle()->isExposed()) << "no window of ours on screen";
    // A copy, so the checks below look at the first frame even when a later one replaces the entry
    // in the fake.
    const auto shown = shell->panels.at(name);
    EXPECT_EQ(shown.geometry, QRect(300, 400, 100, 40));
    ASSERT_EQ(shown.pixels.size(), QSize(100, 40));
    EXPECT_EQ(shown.pixels.pixelColor(10, 20), QColor(200, 40, 40));
    EXPECT_EQ(shown.pixels.pixelColor(90, 20).alpha(), 0) << "clear where the panel paints nothing";

    // A repaint is a new frame; so is a move.
    panel.colour = QColor(40, 200, 40);
    panel.update();
    ASSERT_TRUE(test::processEventsUntil([&] { return shell->panels.at(name).pixels.pixelColor(10, 20) == panel.colour; }, 2s));
    // The placed callback may be left empty. Size and colour stay the same, so the new position
    // alone has to bring a new frame to the Shell.
    windows.showPanel(panel, QRect(10, 10, 100, 40), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return shell->panels.at(name).geometry == QRect(10, 10, 100, 40); }, 2s));

    windows.hidePanel(panel);
    EXPECT_EQ(shell->panels.count(name), 0u);
    // Counted after the panel is hidden, so that only frames sent from here on make a difference.
    // The wait below has a condition that is never met and just gives a stray repaint 100 ms to
    // get through.
    const qsizetype sent = shell->calls.count("ShowPanel " + name);
    panel.update();
    test::processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(shell->calls.count("ShowPanel " + name), sent) << "a hidden panel sends nothing";
}

TEST(GnomeClipboard, TheShellTakesTheText)
{
    auto shell = std::make_shared<FakeGnomeShell>();
    GnomeClipboard clipboard(shell);
    clipboard.replaceText(QStringLiteral("https://example.org/a"));
    clipboard.handOver(100ms);
    // One entry: replacing the text and handing it over must not put it on the clipboard twice.
    EXPECT_EQ(shell->clipboard, QStringList({"https://example.org/a"}));
}

TEST(GnomeExtensionSetup, EditsGnomesListOfExtensionsOnlyWhereItCanReadIt)
{
    // Adding first takes our entry out and then appends it, so a list that already has it ends
    // with exactly one, moved to the end. The last three rows give no value at all: writing back a
    // list that was misread would lose the user's other extensions.
    const struct {
        const char *name;
        const char *list;
        std::optional<QString> added;
        std::optional<QString> removed;
    } rows[] = {
        {"empty, typed", "@as []", QStringLiteral("['vexlo@vexlo.com']"), QStringLiteral("[]")},
        {"others", "['a@b.org', 'c@d']", QStringLiteral("['a@b.org', 'c@d', 'vexlo@vexlo.com']"), QStringLiteral("['a@b.org', 'c@d']")},
        {"ours already", "['vexlo@vexlo.com', 'a@b']", QStringLiteral("['a@b', 'vexlo@vexlo.com']"), QStringLiteral("['a@b']")},
        {"an escaped quote", R"(['it\'s@x'])", std::nullopt, std::nullopt},
        {"double quotes", R"(["it's@x"])", std::nullopt, std::nullopt},
        {"not a list", "error", std::nullopt, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(editStringList(QString::fromUtf8(row.list), QStringLiteral("vexlo@vexlo.com"), true), row.added);
        EXPECT_EQ(editStringList(QString::fromUtf8(row.list), QStringLiteral("vexlo@vexlo.com"), false), row.removed);
    }
}

namespace {

// GNOME's settings as gsettings shows them, kept in a map.
struct SetupRig {
    test::TempHome home;
    // Our extension starts out missing from the enabled list and present in the disabled one, so
    // an install has to change both keys to turn it on.
    std::map<QString, QString> settings{{"enabled-extensions", "['a@b']"}, {"disabled-extensions", "['vexlo@vexlo.com']"}};
    bool gsettingsWorks = true;
    GnomeExtensionSetup setup;

    // Both data folders lie under the temporary home, so no extension of the machine running the
    // tests can be found or overwritten.
    SetupRig()
    {
        setup.version = gnome::bundledExtensionVersion();
        setup.dataHome = home.file(QStringLiteral("share"));
        setup.dataDirs = {home.file(QStringLiteral("system"))};
        // The arguments are the command, the schema, the key and, for a write, the new value. No
        // value means failure, with the reason in error, while a write that worked returns an
        // empty string, so callers must test for a value and not for text.
        setup.gsettings = [this](const QStringList &arguments, QString &error) -> std::optional<QString> {
            if (!gsettingsWorks || arguments.value(1) != "org.gnome.shell") {
                error = QStringLiteral("No such schema");
                return std::nullopt;
            }
            if (arguments.value(0) == "get")
                return settings[arguments.value(2)];
            settings[arguments.value(2)] = arguments.value(3);
            return QString();
        };
    }
    // A file that cannot be opened reads as empty, which the tests use as the sign that nothing
    // was installed.
    QString installed(const QString &file) const
    {
        QFile f(setup.installFolder() + QLatin1Char('/') + file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// Returns a marker and not an empty string for a file it cannot open; otherwise a file missing
// both here and in the install folder would compare as equal.
QString repositoryFile(const QString &name)
{
    QFile f(QStringLiteral(VEXLO_SOURCE_DIR "/gnome-shell-extension/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

} // namespace

TEST(GnomeExtensionSetup, InstallsTheExtensionOfThisBuildAndTurnsItOn)
{
    SetupRig rig;
    EXPECT_EQ(rig.setup.version, QStringLiteral("3.7.5"));
    EXPECT_EQ(rig.setup.installedVersion(), std::nullopt);
    // No value means success; a value is the message for the user.
    EXPECT_EQ(rig.setup.install(), std::nullopt);
    for (const char *file : {"metadata.json", "extension.js", "service.js", "shellApi.js"})
        EXPECT_EQ(rig.installed(QString::fromLatin1(file)), repositoryFile(QString::fromLatin1(file))) << file;
    EXPECT_EQ(rig.setup.installedVersion(), QStringLiteral("3.7.5"));
    EXPECT_EQ(rig.settings["enabled-extensions"], "['a@b', 'vexlo@vexlo.com']");
    EXPECT_EQ(rig.settings["disabled-extensions"], "[]") << "no longer turned off";
    EXPECT_EQ(rig.setup.enabled(), true);

    // A failing gsettings costs only the turning on: the files are still copied and the error
    // points to another way to enable them, so the user need not install again.
    SetupRig broken;
    broken.gsettingsWorks = false;
    const std::optional<QString> error = broken.setup.install();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains("Extensions app")) << error->toStdString();
    EXPECT_FALSE(broken.installed("metadata.json").isEmpty()) << "the files are there all the same";
}

TEST(GnomeExtensionSetup, TheNoticeSaysWhichCaseHoldsAndOffersWhatHelps)
{
    using Info = GnomeShell::ExtensionInfo;
    // The wait handed in asks its condition once and returns the answer, so an action that depends
    // on the Shell's reaction ends at once without a real delay.
    const auto noticeFor = [](SetupRig &rig, std::shared_ptr<FakeGnomeShell> shell) {
        return gnomeExtensionNotice(rig.setup, shell, [](const std::function<bool()> &done) { return done(); });
    };
    {
        SetupRig rig;
        EXPECT_TRUE(noticeFor(rig, std::make_shared<FakeGnomeShell>()).text.isEmpty()) << "working";
    }
    {
        // Known to the Shell (from the package's folder, say), turned off:
        // turned on through the Shell, working at once.
        SetupRig rig;
        auto shell = std::make_shared<FakeGnomeShell>();
        shell->info = Info{true, 2, false, {}, true};
        const DesktopNotice notice = noticeFor(rig, shell);
        EXPECT_TRUE(notice.text.contains("turned off")) << notice.text.toStdString();
        EXPECT_EQ(notice.actionLabel, QStringLiteral("Turn on GNOME Shell extension"));
        ASSERT_TRUE(notice.action);
        EXPECT_EQ(notice.action(), QStringLiteral("Vexlo's GNOME Shell extension is on: Ctrl+Tab works now."));
        EXPECT_TRUE(shell->calls.contains("EnableExtension"));
        // The Shell already knows a copy, so turning it on is enough. A second one in the user's
        // folder would be unneeded.
        EXPECT_EQ(rig.installed("metadata.json"), QString()) << "nothing copied";
    }
    {
        // All extensions off, ours too: both turned on.
        SetupRig rig;
        auto shell = std::make_shared<FakeGnomeShell>();
        shell->info = Info{true, 2, false, {}, false};
        const DesktopNotice notice = noticeFor(rig, shell);
        EXPECT_EQ(notice.actionLabel, QStringLiteral("Turn on extensions"));
        ASSERT_TRUE(notice.action);
        EXPECT_EQ(notice.action(), QStringLiteral("Vexlo's GNOME Shell extension is on: Ctrl+Tab works now."));
        // The order counts: with extensions switched off as a whole, enabling ours alone would not
        // make it run.
        EXPECT_EQ(shell->calls.filter("Enable"), QStringList({"EnableUserExtensions", "EnableExtension"}));
    }
    {
        // Not on disk, not known: installed for the next log-in; then the
        // wait is said, with nothing more to press.
        SetupRig rig;
        auto shell = std::make_shared<FakeGnomeShell>();
        // A default Info stands for an extension the Shell has not heard of, and without a
        // greeting nothing is running either.
        shell->info = Info{};
        shell->greeting.reset();
        DesktopNotice notice = noticeFor(rig, shell);
        EXPECT_TRUE(notice.text.contains("not installed")) << notice.text.toStdString();
        EXPECT_EQ(notice.actionLabel, QStringLiteral("Install GNOME Shell extension"));
        ASSERT_TRUE(notice.action);
        const QString after = notice.action();
        EXPECT_TRUE(after.contains("installed and turned on")) << after.toStdString();
        EXPECT_TRUE(after.contains("next time you log in")) << after.toStdString();
        // The same rig again: the files are on disk now but the Shell still does not know them,
        // which moves the notice from not installed to waiting for the log-in and takes the button
        // away.
        notice = noticeFor(rig, shell);
        EXPECT_TRUE(notice.text.contains("next time you log in")) << notice.text.toStdString();
        EXPECT_FALSE(notice.action);
    }
    {
        // GNOME runs the user's own copy from an older Vexlo: replaced, for
        // the next log-in.
        SetupRig rig;
        QDir().mkpath(rig.setup.installFolder());
        QFile old(rig.setup.installFolder() + QStringLiteral("/metadata.json"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(R"({"uuid": "vexlo@vexlo.com", "version-name": "3.7.4"})");
        // Closed before the setup reads the folder, so that the older version is really in the
        // file and not in a buffer.
        old.close();
        auto shell = std::make_shared<FakeGnomeShell>();
        shell->greeting = GnomeShell::Greeting{QStringLiteral("3.7.4"), 0};
        const DesktopNotice notice = noticeFor(rig, shell);
        EXPECT_TRUE(notice.text.contains("does not fit this Vexlo")) << notice.text.toStdString();
        ASSERT_TRUE(notice.action);
        notice.action();
        EXPECT_EQ(rig.setup.userVersion(), QStringLiteral("3.7.5"));
    }
    // Nothing to press where only GNOME or a log-in helps.
    for (const Info &info : {Info{true, 3, true, QStringLiteral("SyntaxError"), true}, Info{true, 4, true, {}, true}, Info{true, 2, true, {}, true}}) {
        SetupRig rig;
        auto shell = std::make_shared<FakeGnomeShell>();
        shell->info = info;
        const DesktopNotice notice = noticeFor(rig, shell);
        EXPECT_FALSE(notice.text.isEmpty());
        EXPECT_FALSE(notice.action) << notice.text.toStdString();
    }
}

TEST(GnomeExtensionStatus, SaysWhichCaseHoldsFromTheShellsOwnView)
{
    using Case = GnomeExtensionStatus::Case;
    using Info = GnomeShell::ExtensionInfo;
    // Minor version 1 is the lowest that counts as working here. The last row shows that the
    // interface decides and not the version's name: 3.7.5 with minor version 0 is still too old.
    const GnomeShell::Greeting current{QStringLiteral("3.7.5"), 1};
    // Info holds whether the Shell knows the extension, its state, whether it is enabled, its
    // error text and whether user extensions are allowed. Several cases share a state and differ
    // in one other field: state 2 is turned off when not enabled and off for now when enabled, and
    // state 3 is failed with a message and loading without one. When the Shell gives no
    // information, the files on disk decide between a silent Shell and a missing extension.
    const struct {
        const char *name;
        std::optional<Info> info;
        std::optional<GnomeShell::Greeting> running;
        bool onDisk;
        Case expected;
        const char *says;
    } rows[] = {
        {"working", Info{true, 1, true, {}, true}, current, true, Case::Working, ""},
        {"working, from another Vexlo that serves the interface", Info{true, 1, true, {}, true}, GnomeShell::Greeting{"4.0.0", 3}, true,
         Case::Working, ""},
        {"the Shell does not answer", std::nullopt, std::nullopt, true, Case::NoShell, "does not answer"},
        {"the Shell does not answer, nothing on disk", std::nullopt, std::nullopt, false, Case::NotInstalled, "not installed"},
        {"user extensions off", Info{true, 2, false, {}, false}, std::nullopt, true, Case::UserExtensionsOff, "Use Extensions"},
        {"not installed", Info{}, std::nullopt, false, Case::NotInstalled, "not installed"},
        {"installed after the Shell started", Info{}, std::nullopt, true, Case::WaitingForLogIn, "next time you log in"},
        {"out of date for this GNOME", Info{true, 4, true, {}, true}, std::nullopt, true, Case::OutOfDate, "this version of GNOME"},
        {"failed, with the Shell's message", Info{true, 3, true, QStringLiteral("TypeError: x is undefined"), true}, std::nullopt, true,
         Case::Failed, "failed: TypeError: x is undefined."},
        {"still loading: GNOME marks it failed without a message until then", Info{true, 3, true, {}, true}, std::nullopt, true,
         Case::Loading, "loading"},
        {"turned off by the user", Info{true, 2, false, {}, true}, std::nullopt, true, Case::TurnedOff, "Turn it on"},
        {"never turned on", Info{true, 6, false, {}, true}, std::nullopt, true, Case::TurnedOff, "Turn it on"},
        {"off for now (a lock screen)", Info{true, 2, true, {}, true}, std::nullopt, true, Case::OffForNow, "screen is locked"},
        {"an extension from before this interface", Info{true, 1, true, {}, true}, GnomeShell::Greeting{"3.7.5", 0}, true,
         Case::OlderThanVexlo, "next time you log in"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const GnomeExtensionStatus status = gnomeExtensionStatus(row.info, row.running, row.onDisk);
        EXPECT_EQ(int(status.kind), int(row.expected));
        EXPECT_TRUE(status.text.contains(QString::fromUtf8(row.says))) << status.text.toStdString();
        // Both directions matter: a text while all works would show a needless notice, and a
        // problem without a text would show none, since an empty text is how a working extension
        // is recognised.
        EXPECT_EQ(status.text.isEmpty(), row.expected == Case::Working);
        EXPECT_FALSE(status.text.contains(QLatin1String("X11"))) << "never an X11 session on Wayland";
    }
}
