// SPDX-License-Identifier: MIT
// The switch state machine and the leader's tap around it, on a fake
// keyboard, the fake notification center and the virtual clock.
#include "coordination/EventTap.h"
#include "coordination/EventTapLeadership.h"
#include "core/Globals.h"
#include "platform/fakes/FakeKeyboardHook.h"
#include "platform/fakes/FakeLockFiles.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Feeds scripted key presses, modifier changes and pauses to an EventTap and compares the
// notifications, swallowed keys and extension messages it produces with exact expected values.
// Each Rig owns its keyboard, clock, bus and shortcuts, and the tap reads shortcuts and window
// settings back from the Rig through callbacks, so a test can change them while the tap runs. A
// test calls setupEventTap() first, then play(), which returns events in the order they happened.
// The last test puts the leadership logic around the same tap to check the order of a hand-over.
const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kTerminal = QStringLiteral("org.example.Terminal"); // known to the identity table, not a browser

// Lies outside the four flags the shortcuts are built from. Setting it together with Control shows
// that such an extra bit does not spoil the match.
constexpr std::uint64_t kCapsLockBit = 0x10000;
constexpr ActiveShortcuts kDefaults{};
// Switch key and modifiers come first, then the copy key and modifiers. 0x120000 is 0x20000 |
// 0x100000, Shift and Command, so copying keeps its usual keys while the switch needs two
// modifiers, and the rows can release either one first.
constexpr ActiveShortcuts kControlOptionTab{48, controlFlag | optionFlag, 8, 0x120000};
// One press matches both shortcuts here, which forces the tap to choose. The row using it expects
// the switch and no copyUrl.
constexpr ActiveShortcuts kSameKeyForBoth{48, controlFlag, 48, controlFlag};

// One leader's tap on its own fake keyboard, clock and bus.
struct Rig {
    // Chrome starts in front, so a sequence without a front: token is already aimed at a browser.
    explicit Rig(ActiveShortcuts active = {}) : shortcuts(active) { hook.front = kChrome; }

    // Declaration order matters from here down: center is built from scheduler and tap from all
    // three fakes, so they must exist before tap and are destroyed after it.
    FakeKeyboardHook hook;
    FakeScheduler scheduler;
    FakeNotificationCenter center{scheduler};
    // Changing this does not reach the grabs by itself; a test then calls tap.shortcutsChanged(),
    // which makes the tap compare and grab again.
    ActiveShortcuts shortcuts;
    QSet<QString> combining;
    QList<QJsonObject> sent;
    int lostCalls = 0;
    // The callbacks capture this, so a Rig has to stay at the address where it was built. Chrome
    // and Brave are the ids listed as browsers; kTerminal is left out, which is why its keys pass
    // through.
    EventTap tap{{hook,
                  center,
                  scheduler,
                  {kChrome, QStringLiteral("com.brave.Browser")},
                  [this] { return shortcuts; },
                  [this](const QString &id) { return combining.contains(id); },
                  [this](const QJsonObject &message) { sent << message; },
                  [this] { ++lostCalls; }}};

    // Runs a key sequence and returns what happened, in order: the posted
    // notifications and, after each press, whether the application got it.
    //   +ctrl -ctrl +shift -shift +opt -opt +cmd -cmd +caps   modifier changes
    //   tab c              presses
    //   wait:S             S seconds pass
    //   front:chrome front:other front:none   the application in front
    QStringList play(const QString &sequence)
    {
        QStringList timeline;
        // Appends the notifications posted since the last call and moves seen past them, so each
        // one enters the timeline once.
        const auto collect = [&] {
            for (; seen < center.posted.size(); ++seen)
                timeline << describe(center.posted[seen].first, center.posted[seen].second);
        };
        for (const QString &token : sequence.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (token.startsWith(QLatin1Char('+')) || token.startsWith(QLatin1Char('-'))) {
                const std::uint64_t bit = modifierBit(token.mid(1));
                // The hook is given the whole modifier state, not the change. After "+ctrl +shift
                // -ctrl" it receives shiftFlag alone.
                flags = token.startsWith(QLatin1Char('+')) ? (flags | bit) : (flags & ~bit);
                hook.flags(flags);
            } else if (token == QLatin1String("tab") || token == QLatin1String("c")) {
                const bool swallowed = hook.press(token == QLatin1String("tab") ? 48 : 8);
                // Collecting before the verdict is added puts what a press posted ahead of its
                // result, which is why the rows read "ctrlTab:next swallowed" and not the other
                // way round.
                collect();
                timeline << QString::fromLatin1(swallowed ? "swallowed" : "passed");
            } else if (token.startsWith(QLatin1String("wait:"))) {
                // Advancing the virtual clock runs what falls due on the way, so a show request
                // scheduled for 0.15 s is already posted when the collect() below looks.
                scheduler.advance(token.mid(5).toDouble());
            } else if (token == QLatin1String("front:chrome")) {
                hook.front = kChrome;
            } else if (token == QLatin1String("front:other")) {
                hook.front = kTerminal;
            } else if (token == QLatin1String("front:none")) {
                hook.front.reset();
            } else {
                // ADD_FAILURE does not leave the function: the rest of the sequence still plays,
                // and the test is marked as failed.
                ADD_FAILURE() << "unknown token " << token.toStdString();
            }
            collect();
        }
        return timeline;
    }

    static std::uint64_t modifierBit(const QString &name)
    {
        if (name == QLatin1String("ctrl"))
            return controlFlag;
        if (name == QLatin1String("shift"))
            return shiftFlag;
        if (name == QLatin1String("opt"))
            return optionFlag;
        if (name == QLatin1String("cmd"))
            return commandFlag;
        if (name == QLatin1String("caps"))
            return kCapsLockBit;
        ADD_FAILURE() << "unknown modifier " << name.toStdString();
        return 0;
    }

    // ctrlTab:next, ctrlTab:prev:ui, requestShowUI, ctrlRelease, copyUrl
    static QString describe(const QString &name, const QVariantMap &info)
    {
        if (name == QLatin1String(ctrlTabNotificationName)) {
            // Any direction other than cycle_prev reads as "next" here, so the rows do not pin the
            // exact wording. The test that compares whole maps does.
            const QString direction = info.value("direction").toString() == QLatin1String("cycle_prev") ? "prev" : "next";
            return QStringLiteral("ctrlTab:") + direction + (info.value("showUI").toBool() ? ":ui" : "");
        }
        return name.mid(QStringLiteral("com.vexlo.").size());
    }

    // Kept between play() calls like fingers still on the keys: modifiers a sequence does not
    // release are still held when the next one starts.
    std::uint64_t flags = 0;
    // Clearing center.posted does not rewind this index, so tests that clear the list look at
    // center.posted itself afterwards and ignore the timeline.
    qsizetype seen = 0;
};

// One scripted case: keys uses the tokens of play(), and expected is the resulting timeline joined
// by spaces.
struct SequenceRow {
    const char *name;
    ActiveShortcuts shortcuts;
    const char *keys;
    const char *expected;
};

// The first press of a switch is quiet and later ones carry ":ui", whether or not the show request
// came in between. In the row that releases Control behind another program, the tap still counts
// one press; the next Control+Tab is therefore number two and gives "ctrlTab:next:ui". Modifiers
// have to match exactly apart from Caps Lock, so Control+Shift+Command+C is not the copy shortcut
// and passes.
const SequenceRow kSequences[] = {
    {"ordinary switch: quiet first press, show request after 0.15 s, reverse with Shift, end on release", kDefaults,
     "+ctrl tab wait:0.15 +shift tab -shift -ctrl",
     "ctrlTab:next swallowed requestShowUI ctrlTab:prev:ui swallowed ctrlRelease"},
    {"quick press and release posts no show request", kDefaults, "+ctrl tab wait:0.1 -ctrl wait:1",
     "ctrlTab:next swallowed ctrlRelease"},
    {"a second press before 0.15 s cancels the show request", kDefaults, "+ctrl tab wait:0.1 tab wait:1 -ctrl",
     "ctrlTab:next swallowed ctrlTab:next:ui swallowed ctrlRelease"},
    {"the show request comes once however long Control is held", kDefaults, "+ctrl tab wait:0.16 wait:5",
     "ctrlTab:next swallowed requestShowUI"},
    {"first press with Shift goes backwards, quietly", kDefaults, "+ctrl +shift tab", "ctrlTab:prev swallowed"},
    {"releasing Shift keeps the switch going", kDefaults, "+ctrl +shift tab -shift tab -ctrl",
     "ctrlTab:prev swallowed ctrlTab:next:ui swallowed ctrlRelease"},
    {"auto-repeat: every repeated press counts", kDefaults, "+ctrl tab tab tab tab -ctrl",
     "ctrlTab:next swallowed ctrlTab:next:ui swallowed ctrlTab:next:ui swallowed ctrlTab:next:ui swallowed ctrlRelease"},
    {"Caps Lock on still matches", kDefaults, "+caps +ctrl tab -ctrl", "ctrlTab:next swallowed ctrlRelease"},
    {"releasing Control without a switch posts nothing", kDefaults, "+ctrl -ctrl +ctrl +shift -shift -ctrl", ""},
    {"a program that is not a browser gets the keys and nothing is posted", kDefaults,
     "front:other +ctrl tab wait:1 tab -ctrl", "passed passed"},
    {"no window in front: nothing is posted", kDefaults, "front:none +ctrl tab -ctrl", "passed"},
    {"a release while another program is in front is never seen: the count goes on", kDefaults,
     "+ctrl tab front:other -ctrl wait:1 front:chrome +ctrl tab -ctrl",
     "ctrlTab:next swallowed ctrlTab:next:ui swallowed ctrlRelease"},
    {"the front changing before the show request drops it", kDefaults, "+ctrl tab front:other wait:0.2",
     "ctrlTab:next swallowed"},
    {"Control+Option+Tab: Control+Tab alone is not the shortcut", kControlOptionTab, "+ctrl tab -ctrl", "passed"},
    {"Control+Option+Tab: releasing Option ends the switch", kControlOptionTab, "+ctrl +opt tab -opt -ctrl",
     "ctrlTab:next swallowed ctrlRelease"},
    {"Control+Option+Tab: releasing Control ends the switch", kControlOptionTab, "+opt +ctrl tab -ctrl -opt",
     "ctrlTab:next swallowed ctrlRelease"},
    {"the copy shortcut is swallowed and posts copyUrl", kDefaults, "+shift +cmd c -cmd -shift", "copyUrl swallowed"},
    {"the copy shortcut needs exactly its modifiers", kDefaults, "+shift +cmd +opt c -opt -shift c", "passed passed"},
    {"the copy shortcut does not start or end a switch", kDefaults, "+ctrl +shift +cmd c -ctrl",
     "passed"},
    {"the same key for both shortcuts is the switch", kSameKeyForBoth, "+ctrl tab -ctrl",
     "ctrlTab:next swallowed ctrlRelease"},
};

TEST(EventTapSequences, KeySequencesPostTheirNotifications)
{
    for (const SequenceRow &row : kSequences) {
        SCOPED_TRACE(row.name);
        // A new Rig per row keeps held modifiers, the press count and pending show requests from
        // leaking into the next row.
        Rig rig(row.shortcuts);
        ASSERT_TRUE(rig.tap.setupEventTap());
        // SkipEmptyParts makes a blank expectation an empty list. Without it the split would give
        // one empty string, which never equals an empty timeline.
        const QStringList expected = QString::fromLatin1(row.expected).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        EXPECT_EQ(rig.play(QString::fromLatin1(row.keys)), expected);
    }
}

TEST(EventTapPosts, NotificationsNameTheFrontBrowserAndItsWindowSetting)
{
    LogCapture log;
    Rig rig;
    rig.combining = {kChrome};
    ASSERT_TRUE(rig.tap.setupEventTap());
    // The 0.2 s pause outlasts the 0.15 s delay, so the show request lands between the two
    // presses. The sequence ends with Shift and Command still held.
    rig.play("+ctrl tab wait:0.2 tab -ctrl +shift +cmd c");
    const QVariantMap target{{"targetBrowser", kChrome}};
    using Post = QPair<QString, QVariantMap>;
    // Whole maps are compared, so an extra key fails the test as surely as a missing one. The
    // release and the copy carry the target alone, without a window setting.
    EXPECT_EQ(rig.center.posted,
              (QList<Post>{
                  {"com.vexlo.ctrlTab", {{"direction", "cycle_next"}, {"showUI", false}, {"combineWindows", true}, {"targetBrowser", kChrome}}},
                  {"com.vexlo.requestShowUI", {{"combineWindows", true}, {"targetBrowser", kChrome}}},
                  {"com.vexlo.ctrlTab", {{"direction", "cycle_next"}, {"showUI", true}, {"combineWindows", true}, {"targetBrowser", kChrome}}},
                  {"com.vexlo.ctrlRelease", target},
                  {"com.vexlo.copyUrl", target},
              }));
    EXPECT_EQ(log.lines(), (QStringList{
                               "Broadcasting tab switch: direction=cycle_next, tabPressCount=1",
                               "Posted ctrl-tab notification for browser: com.google.Chrome",
                               "Broadcasting tab switch: direction=cycle_next, tabPressCount=2",
                               "Posted ctrl-tab notification for browser: com.google.Chrome",
                               "Copy URL shortcut detected",
                               "Posted copy-url notification for browser: com.google.Chrome",
                           }));

    // Another browser whose setting is off gets false.
    rig.center.posted.clear();
    rig.hook.front = QStringLiteral("com.brave.Browser");
    // Lets go of the modifiers left from the first sequence; otherwise Tab would arrive with
    // Control, Shift and Command and match nothing.
    rig.play("-shift -cmd +ctrl tab");
    ASSERT_EQ(rig.center.posted.size(), 1);
    EXPECT_EQ(rig.center.posted[0].second.value("combineWindows"), QVariant(false));
    EXPECT_EQ(rig.center.posted[0].second.value("targetBrowser"), QVariant("com.brave.Browser"));
}

TEST(EventTapPosts, TheSwitchNamesTheProcessInFrontWhereTheHookKnowsIt)
{
    Rig rig;
    ASSERT_TRUE(rig.tap.setupEventTap());
    rig.play("+ctrl tab -ctrl");
    ASSERT_FALSE(rig.center.posted.isEmpty());
    EXPECT_FALSE(rig.center.posted.first().second.contains("frontPid")) << "a hook that does not know says nothing";
    rig.center.posted.clear();
    // Set after setup and between two switches, so the tap has to ask the hook at the time of the
    // press.
    rig.hook.frontProcess = 4083;
    rig.play("+ctrl tab -ctrl");
    ASSERT_FALSE(rig.center.posted.isEmpty());
    // The process id travels as text, not as a number.
    EXPECT_EQ(rig.center.posted.first().second.value("frontPid"), QVariant(QStringLiteral("4083")));
}

TEST(EventTapSetup, NoDisplayOrNoGrabTellsTheExtension)
{
    // Without a reason from the hook the message has no "missing" key. The exact comparison below
    // would reject an empty one.
    const QJsonObject refused{{"action", "error_no_accessibility"}};
    {
        SCOPED_TRACE("no display");
        Rig rig;
        rig.hook.available = false;
        EXPECT_FALSE(rig.tap.setupEventTap());
        EXPECT_EQ(rig.sent, QList<QJsonObject>{refused});
        EXPECT_FALSE(rig.tap.isInstalled());
    }
    {
        SCOPED_TRACE("every combination taken by another program");
        Rig rig;
        // Built from the same function and shortcuts as the tap's own grabs, so each combination
        // it tries is refused even if that set changes later.
        for (const KeyCombination &c : combinationsToGrab(rig.shortcuts))
            rig.hook.taken.insert({c.keyCode, c.modifiers});
        EXPECT_FALSE(rig.tap.setupEventTap());
        EXPECT_EQ(rig.sent, QList<QJsonObject>{refused});
        EXPECT_FALSE(rig.hook.running) << "a hook without grabs is stopped again";
    }
    {
        SCOPED_TRACE("the desktop keeps them for someone else and says so");
        Rig rig;
        for (const KeyCombination &c : combinationsToGrab(rig.shortcuts))
            rig.hook.taken.insert({c.keyCode, c.modifiers});
        // The hook's own explanation is passed on word for word as "missing", for the extension to
        // show.
        rig.hook.reason = QStringLiteral("Your sway configuration binds Ctrl+Tab itself.");
        EXPECT_FALSE(rig.tap.setupEventTap());
        const QJsonObject said{{"action", "error_no_accessibility"}, {"missing", "Your sway configuration binds Ctrl+Tab itself."}};
        EXPECT_EQ(rig.sent, QList<QJsonObject>{said});
    }
    {
        SCOPED_TRACE("only the copy shortcut taken: the switch still works");
        Rig rig;
        // Takes the copy combination alone. One successful grab is enough for setup to succeed,
        // and the extension is not told about the lost one; C then simply reaches the application.
        rig.hook.taken.insert({8, shiftFlag | commandFlag});
        EXPECT_TRUE(rig.tap.setupEventTap());
        EXPECT_TRUE(rig.sent.isEmpty());
        EXPECT_EQ(rig.play("+ctrl tab -ctrl +shift +cmd c"),
                  QStringList({"ctrlTab:next", "swallowed", "ctrlRelease", "passed"}));
    }
}

TEST(EventTapSetup, InstalledOnceAndRegrabbedWhenTheShortcutsChange)
{
    Rig rig;
    ASSERT_TRUE(rig.tap.setupEventTap());
    // A second setup call reports success without starting the hook or grabbing again.
    ASSERT_TRUE(rig.tap.setupEventTap());
    EXPECT_EQ(rig.hook.starts, 1) << "a leader never grabs twice";
    EXPECT_EQ(rig.hook.grabCalls, 1);

    rig.tap.shortcutsChanged();
    EXPECT_EQ(rig.hook.grabCalls, 1) << "unchanged shortcuts keep their grabs";

    // Moves the switch to Option+Tab. The sequence below shows both halves of a regrab:
    // Control+Tab passes again and Option+Tab is swallowed.
    rig.shortcuts.tabSwitchModifiers = optionFlag;
    rig.tap.shortcutsChanged();
    EXPECT_EQ(rig.hook.grabCalls, 2);
    EXPECT_EQ(rig.play("+ctrl tab -ctrl +opt tab -opt"), QStringList({"passed", "ctrlTab:next", "swallowed", "ctrlRelease"}));

    rig.tap.release();
    EXPECT_FALSE(rig.hook.running);
    EXPECT_TRUE(rig.hook.grabbed.empty());
    rig.tap.shortcutsChanged();
    EXPECT_EQ(rig.hook.grabCalls, 2) << "a released tap grabs nothing";
}

TEST(EventTapSetup, LosingTheDisplayStopsTheSwitchAndHandsOver)
{
    Rig rig;
    ASSERT_TRUE(rig.tap.setupEventTap());
    // Leaves a switch open, with one press counted and its show request still pending, so that
    // losing the display has something to clear.
    rig.play("+ctrl tab");
    rig.hook.loseDisplay();
    EXPECT_EQ(rig.lostCalls, 1);
    EXPECT_FALSE(rig.tap.isInstalled());
    EXPECT_EQ(rig.tap.state(), SwitchState{});
    // One second is well past the 0.15 s delay. A surviving timer would add a second post to the
    // quiet ctrlTab.
    rig.scheduler.advance(1);
    EXPECT_EQ(rig.center.posted.size(), 1) << "the pending show request went with the display";
}

// The leadership side of a hand-over: keys released before the successor hears of it.
TEST(EventTapHandOver, ResignationReleasesTheKeysFirst)
{
    // This flag is global to the process, so it is reset at both ends. The reset here also covers
    // an earlier test that an ASSERT cut short.
    isEventTapLeader = false;
    Rig rig;
    FakeLockFiles files;
    FakeProcessProbe probe;
    LeaderLock lock{QStringLiteral("/home/user/.vexlo_eventtap.lock"), files, probe};
    EventTapLeadership leadership{lock, rig.center, rig.scheduler, [&] { return rig.tap.setupEventTap(); },
                                  [&] { rig.tap.release(); }};
    bool grabsGoneWhenAnnounced = false;
    // Looks at the grabs at the moment the resignation is delivered. Checking after cleanup would
    // not show whether the keys were freed before or after the announcement, and a successor
    // grabbing too early would be refused.
    rig.center.observe(QString::fromLatin1(leaderResignedNotificationName),
                       [&](const QVariantMap &) { grabsGoneWhenAnnounced = rig.hook.grabbed.empty(); });

    isEventTapLeader = leadership.tryBecomeEventTapLeader();
    ASSERT_TRUE(isEventTapLeader);
    ASSERT_TRUE(rig.tap.setupEventTap());
    leadership.cleanupEventTapLock();
    // Lets queued deliveries run, so the observer has had its turn before its flag is checked.
    rig.scheduler.runPending();
    EXPECT_TRUE(grabsGoneWhenAnnounced);
    EXPECT_EQ(rig.hook.stops, 1);

    // A leader whose display went away resigns and stays a follower: its own
    // resignation and later watch ticks do not make it grab again.
    isEventTapLeader = false;
    // The second election must start without a lock file, as if no leader had been there.
    files.remove(lock.lockFile());
    isEventTapLeader = leadership.tryBecomeEventTapLeader();
    ASSERT_TRUE(isEventTapLeader);
    leadership.startLeaderWatch();
    // The hook was already started in the first half, so the later check compares with this count,
    // not with zero.
    const int startsBefore = rig.hook.starts;
    leadership.leaveAfterHookLoss();
    EXPECT_FALSE(isEventTapLeader);
    EXPECT_FALSE(files.exists(lock.lockFile()));
    EXPECT_EQ(rig.center.posted.last().first, QString::fromLatin1(leaderResignedNotificationName));
    // Real instances are expected to notice a dead leader within 5.5 s, so 11 s leaves room for
    // more than one tick of the watch.
    rig.scheduler.advance(11);
    EXPECT_FALSE(isEventTapLeader);
    EXPECT_EQ(rig.hook.starts, startsBefore);
    isEventTapLeader = false;
}

} // namespace
