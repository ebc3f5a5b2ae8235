// SPDX-License-Identifier: MIT
// KDE Plasma's side of the compositor seam without KWin: our KWin script's
// calls as KWin makes them (one JSON string each, recorded from KWin 6.3),
// and every request to KWin's scripting and to KGlobalAccel recorded by a
// stand-in bus.
#include "platform/fakes/FakeProcessTree.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/kde/KWinScript.h"
#include "platform/kde/KdeBus.h"
#include "platform/kde/KdeDesktopWindows.h"
#include "platform/kde/KdeKeyboardHook.h"
#include "platform/kde/KdeShortcuts.h"
#include "platform/wayland/ModifierWatch.h"
#include "support/KeyEvents.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QWidget>

using namespace vexlo;
using namespace vexlo::kde;

namespace {

// The bus address, the script names and the window reports are all seen from this process: scripts
// are called vexlo-4100, and a panel counts as ours only with this pid.
constexpr pid_t kVexlo = 4100;
constexpr pid_t kChromium = 4083;
constexpr pid_t kTerminal = 3900;
// A second Vexlo process. Rig's predicates call it ours and running, so its windows must not
// become the front and its script file must survive, yet its panels are not this process's to
// place.
constexpr pid_t kOtherVexlo = 4200;

// Every request, in order, as one line each.
class RecordingBus final : public KdeBus {
public:
    // Holds the requests that change something: script load and unload, bind, deactivate and
    // unregister. Queries such as owners() and scriptLoaded() leave no line, so tests can compare
    // whole lists and thereby fix both order and count.
    QStringList calls;
    QString busAddress = QStringLiteral(":1.42");
    bool accelRuns = true;
    bool kwinLoads = true;
    bool pressesHeard = true;
    QHash<int, QList<ShortcutOwner>> taken; // keys other components hold
    // Returned by ourActions() but not by owners(), and unregister() does not shorten it. It
    // stands for what a killed process left, so a test sets it before the hook starts.
    QStringList leftActions;                 // what our component holds already
    QList<int> refused;                      // keys KGlobalAccel will not grant
    // The answer of scriptLoaded(), whatever was loaded before. loadScript() does not set it back
    // to true, so a test that clears it has to restore it itself.
    bool scriptStillLoaded = true;
    ScriptHandler script;
    std::function<void(const QString &)> pressed;
    QList<QPair<QString, std::function<void()>>> watchers;

    QString address() const override { return busAddress; }
    bool serveScript(ScriptHandler handler) override
    {
        // Kept so that Rig::call can play KWin's part and call into the code under test.
        script = std::move(handler);
        return true;
    }
    bool loadScript(const QString &path, const QString &name) override
    {
        calls << QStringLiteral("loadScript ") + QFileInfo(path).fileName() + QLatin1Char(' ') + name;
        return kwinLoads;
    }
    void unloadScript(const QString &name) override { calls << QStringLiteral("unloadScript ") + name; }
    bool scriptLoaded(const QString &) override { return scriptStillLoaded; }
    void watchService(const QString &service, std::function<void()> registered) override
    {
        watchers.append({service, std::move(registered)});
    }
    // The service starts afresh: it knows nothing of what we gave it.
    void restart(const QString &service)
    {
        // The state goes before the callbacks run, so that whatever registers again from a
        // callback finds the service empty and its new bindings are not wiped afterwards. For
        // another service only the callbacks run.
        if (service == kde::shortcutService) {
            keys.clear();
            active.clear();
        }
        for (const auto &[name, registered] : std::as_const(watchers)) {
            if (name == service)
                registered();
        }
    }
    bool shortcutServiceRuns() override { return accelRuns; }
    // Other components' owners come first, then our own actions, which count only while active. A
    // key that was bound and then deactivated therefore has no owner from us, as if it were free
    // again.
    QList<ShortcutOwner> owners(int qtKey) override
    {
        QList<ShortcutOwner> result = taken.value(qtKey);
        for (const QString &action : std::as_const(active)) {
            if (keys.value(action) == qtKey)
                result << ShortcutOwner{component, componentName, action, action};
        }
        return result;
    }
    // Includes deactivated actions, since deactivate() leaves them in keys. After unregister() an
    // action bound here is gone from this list.
    QStringList ourActions() override { return leftActions + keys.keys(); }
    bool bind(const QString &action, const QString &friendlyName, int qtKey) override
    {
        calls << QStringLiteral("bind ") + action + QStringLiteral(" (") + friendlyName + QLatin1Char(')');
        // The request is recorded before the refusal, so a refused key still shows up in calls but
        // reaches neither keys nor active.
        if (refused.contains(qtKey))
            return false;
        keys[action] = qtKey;
        active << action;
        return true;
    }
    void deactivate(const QString &action) override
    {
        // Only the active mark goes; the key stays known. That is the difference from
        // unregister(), which forgets both, and it is why the tests can tell a lost focus from a
        // stopped hook.
        calls << QStringLiteral("deactivate ") + action;
        active.removeAll(action);
    }
    void unregister(const QString &action) override
    {
        calls << QStringLiteral("unregister ") + action;
        active.removeAll(action);
        keys.remove(action);
    }
    bool watchPresses(std::function<void(const QString &)> handler) override
    {
        // The handler is kept even when pressesHeard is false; the return value alone tells the
        // caller that presses will not arrive.
        pressed = std::move(handler);
        return pressesHeard;
    }
    void stopWatchingPresses() override { pressed = nullptr; }

    QStringList taken_calls()
    {
        // Hands over the list and empties it in one step, so each comparison covers just the
        // requests made since the previous call.
        return std::exchange(calls, {});
    }

    // Action name to Qt key for all that was bound and not unregistered. The names in active are a
    // subset of these keys: bind() adds to both, deactivate() takes from active, unregister() from
    // both.
    QHash<QString, int> keys;
    QStringList active;
};

// A watch that records what it is asked and reports what the test says.
class RecordingWatch final : public ModifierWatch {
public:
    RecordingWatch(QStringList &calls, FlagsChanged &report, FlagsChanged given)
        : m_calls(calls)
    {
        // Passes the hook's callback out to the test through the reference, so that the test can
        // play the keyboard and report modifiers. A later watch overwrites it, so the test reaches
        // the newest one.
        report = std::move(given);
    }
    void watch(std::uint64_t watched) override
    {
        // Base 16, so Control, 0x40000, is recorded as "watch 40000", while action names write the
        // same value in decimal as 262144.
        m_calls << QStringLiteral("watch %1").arg(watched, 0, 16);
        m_watched = watched;
    }
    // Zero doubles as "not watching". Stopping adds no line to the calls, so watchCalls counts
    // starts only.
    void stopWatching() override { m_watched = 0; }
    bool watching() const override { return m_watched != 0; }

private:
    QStringList &m_calls;
    std::uint64_t m_watched = 0;
};

QString frontReport(pid_t pid, const char *uuid, int x = 0, int y = 0, int width = 800, int height = 600,
                    const char *caption = "w")
{
    // Chained arg() calls fill the lowest marker left, so their order must follow %1 to %7 and not
    // the parameter order: the caption is the last parameter but fills %3. Nothing is escaped for
    // JSON, so a caption must not contain quotes.
    return QStringLiteral(R"({"id":"{%1}","pid":%2,"class":"c","caption":"%3","x":%4,"y":%5,"width":%6,"height":%7})")
        .arg(QLatin1String(uuid))
        .arg(pid)
        .arg(QLatin1String(caption))
        .arg(x)
        .arg(y)
        .arg(width)
        .arg(height);
}

// Members are destroyed in reverse order, so the hook and the script go before the lists,
// scheduler and process tree they refer to. The lambdas capture this, so a Rig must not be copied
// or moved.
struct Rig {
    test::TempHome home;
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    FakeProcessTree processes;
    FakeScheduler scheduler;
    QStringList log;
    QStringList watchCalls;
    QStringList events;
    ModifierWatch::FlagsChanged reportFlags;
    // Which pids count as alive. 3333 and 99999 are absent, which makes the first an ended process
    // with a leftover script and the second a window without a process.
    QList<pid_t> running{kVexlo, kOtherVexlo, kChromium, kTerminal};
    std::shared_ptr<KWinScript> script;
    std::unique_ptr<KdeKeyboardHook> hook;

    Rig()
    {
        processes.add(kChromium, 1, QStringLiteral("/usr/lib/chromium/chromium"));
        processes.add(kTerminal, 1, QStringLiteral("/usr/bin/konsole"));
        processes.add(kVexlo, 1, QStringLiteral("/usr/bin/vexlo"));
        // The script object is built but not loaded; a test calls load() itself or lets
        // startHook() do it. The first predicate says which pids are Vexlo's, the second which
        // still run.
        script = std::make_shared<KWinScript>(KWinScript::Options{
            bus, home.home(), kVexlo, [](pid_t pid) { return pid == kVexlo || pid == kOtherVexlo; },
            [this](pid_t pid) { return running.contains(pid); }, scheduler, [this](const QString &line) { log << line; }});
    }

    // Goes through the handler stored by serveScript(), so the tests load the script or start the
    // hook before they use it. The result is what KWin's side would get back.
    QString call(const char *method, const QString &argument) { return bus->script(QLatin1String(method), argument); }

    bool startHook()
    {
        // The hook is stored before it starts, so it exists after a failed start too and can still
        // be asked for its unavailableReason().
        hook = std::make_unique<KdeKeyboardHook>(KdeKeyboardHook::Options{
            bus, script, processes, scheduler,
            [this](ModifierWatch::FlagsChanged report) {
                // Watches made by this hook share one watchCalls list, which is how a test can
                // tell that a second press did not start a second watch.
                return std::make_unique<RecordingWatch>(watchCalls, reportFlags, std::move(report));
            },
            [this](const QString &line) { log << line; }});
        return hook->start(
            test::recordKeys(events),
            [] {});
    }
};

// Key 48 is Tab and 8 is C. The modifiers add up: 0x40000 is Control, 0x20000 Shift and 0x100000
// Meta, so 0x60000 is Ctrl+Shift and 0x120000 is Meta+Shift.
const std::vector<KeyCombination> kShortcuts{{48, 0x40000, true}, {48, 0x60000, true}, {8, 0x120000}};
// What binding kShortcuts records, in the same order. Action names carry the key code and the
// modifiers in decimal: 0x40000 is 262144, 0x60000 is 393216 and 0x120000 is 1179648.
const QStringList kBind{QStringLiteral("bind key 48 262144 (Vexlo: Ctrl+Tab)"),
                        QStringLiteral("bind key 48 393216 (Vexlo: Ctrl+Shift+Tab)"),
                        QStringLiteral("bind key 8 1179648 (Vexlo: Meta+Shift+C)")};
const QStringList kDeactivate{QStringLiteral("deactivate key 48 262144"), QStringLiteral("deactivate key 48 393216"),
                              QStringLiteral("deactivate key 8 1179648")};

} // namespace

TEST(KdeShortcuts, CombinationsBecomeQtKeysAndActionsThatNameThem)
{
    struct Row {
        KeyCombination combination;
        // Empty when the combination has no Qt key; such a shortcut cannot be bound.
        std::optional<int> qtKey;
        const char *text;
    };
    const Row rows[] = {
        {{48, 0x40000}, Qt::CTRL | Qt::Key_Tab, "Ctrl+Tab"},
        {{48, 0x60000}, Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, "Ctrl+Shift+Tab"},
        {{8, 0x120000}, Qt::META | Qt::SHIFT | Qt::Key_C, "Meta+Shift+C"},
        {{50, 0x80000}, Qt::ALT | Qt::Key_QuoteLeft, "Alt+`"},
        {{122, 0}, Qt::Key_F1, "F1"},
        {{10, 0x40000}, std::nullopt, ""}, // the ISO key beside left Shift: no US key
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(qtKey(row.combination), row.qtKey);
        // Key 10 has no Qt key, so there is nothing to dereference or to put into words for it.
        if (row.qtKey)
            EXPECT_EQ(keyText(*row.qtKey), QLatin1String(row.text));
        // The round trip has to work for key 10 as well: an action name holds the raw numbers and
        // does not depend on a Qt key being found.
        const std::optional<KeyCombination> back = combinationFromAction(actionName(row.combination));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->sameKeys(row.combination));
    }
    // Near misses as well as plainly foreign names: one without modifiers, one with a tail, one
    // with a negative key code and an empty one. Accepting any of them would make the hook treat
    // another action as its own.
    for (const char *foreign : {"Walk Through Windows", "key 48", "key 48 262144 x", "key -1 2", ""})
        EXPECT_FALSE(combinationFromAction(QLatin1String(foreign))) << foreign;
    // The sentence names the owner by its friendly name, KWin and not kwin, and has no final full
    // stop; takenByOthers() returns it with one.
    EXPECT_EQ(conflictText(Qt::CTRL | Qt::Key_Tab, {{QStringLiteral("kwin"), QStringLiteral("KWin"), QStringLiteral("Walk Through Windows"),
                                                     QStringLiteral("Walk Through Windows")}}),
              QStringLiteral("Ctrl+Tab is already a global shortcut in KDE (\"Walk Through Windows\" of KWin); Vexlo "
                             "leaves it to that and does not take it. Change or remove it in System Settings, Keyboard, "
                             "Shortcuts to use it for Vexlo"));
}

TEST(KWinScript, WrittenWithOurAddressLoadedAndLeftoversOfEndedProcessesUnloaded)
{
    Rig rig;
    // Two earlier processes left their copies: one still runs, one was killed.
    for (pid_t pid : {kOtherVexlo, pid_t(3333)}) {
        // The pid is part of the file name, which is how a leftover can be matched to its process.
        // An empty file is enough here, as only its presence matters.
        QFile file(rig.script->scriptPath(pid));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(rig.script->load());
    // 3333 has ended, so its script is unloaded and its file deleted. Our own name is unloaded
    // before the load as well, so that a copy under the same name cannot remain. 4200 still runs
    // and does not appear.
    EXPECT_EQ(rig.bus->taken_calls(), QStringList({"unloadScript vexlo-3333", "unloadScript vexlo-4100",
                                                   "loadScript vexlo-kwin-4100.js vexlo-4100"}));
    EXPECT_FALSE(QFile::exists(rig.script->scriptPath(3333)));
    EXPECT_TRUE(QFile::exists(rig.script->scriptPath(kOtherVexlo))) << "a running process keeps its script";
    QFile written(rig.script->scriptPath(kVexlo));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(source.contains(QLatin1String("service: \":1.42\",")));
    EXPECT_TRUE(source.contains(QLatin1String("pid: 4100,")));
    // No placeholder may remain, or KWin would be given a script with an unfilled value in it.
    EXPECT_FALSE(source.contains(QLatin1String("@VEXLO_")));
    // Neither the group nor others may read the file.
    EXPECT_EQ(written.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // A second load() succeeds without a single request to the bus, so callers need not track
    // whether the script is loaded.
    EXPECT_TRUE(rig.script->load()) << "loaded once";
    EXPECT_TRUE(rig.bus->calls.isEmpty());

    rig.script->unload();
    EXPECT_EQ(rig.bus->taken_calls(), QStringList({"unloadScript vexlo-4100"}));
    EXPECT_FALSE(QFile::exists(rig.script->scriptPath(kVexlo)));

    struct Row {
        const char *name;
        // Put between the quotes of the script's service line, the first address would read
        // service: ":1.42", x: evil(), y: "", and so add code of its own. The second breaks the
        // line and the third is a well-known name.
        QString address;
        bool loads;
    };
    // KWin takes whatever it is given: only our own check keeps a forged
    // address out of the script.
    for (const Row &row : {Row{"an address that would change the script", QStringLiteral(":1.42\", x: evil(), y: \""), true},
                           Row{"an address with a line of its own", QStringLiteral(":1.42\n"), true},
                           Row{"not a unique name", QStringLiteral("com.example.Evil"), true},
                           Row{"KWin refuses", QStringLiteral(":1.42"), false}}) {
        SCOPED_TRACE(row.name);
        // A fresh Rig for each row, because a script that was already loaded would make load()
        // succeed at once.
        Rig other;
        other.bus->busAddress = row.address;
        other.bus->kwinLoads = row.loads;
        EXPECT_FALSE(other.script->load());
        EXPECT_FALSE(other.script->loaded());
        // A failed load() leaves no file behind, also in the last row, where the address is good
        // and KWin itself refuses.
        EXPECT_FALSE(QFile::exists(other.script->scriptPath(kVexlo)));
    }
}

TEST(KWinScript, TheFrontIsTheActiveWindowUnlessItIsOneOfOurs)
{
    Rig rig;
    ASSERT_TRUE(rig.script->load());
    int changes = 0;
    rig.script->setFrontChanged([&] { ++changes; });
    // The steps share one script and build on each other: front and changes are the totals after
    // that step, not its own effect.
    struct Step {
        const char *name;
        QString report;
        std::optional<pid_t> front;
        int changes;
    };
    const Step steps[] = {
        {"Chromium activated", frontReport(kChromium, "c1", 131, 31, 1018, 738), kChromium, 1},
        {"our key window", frontReport(kVexlo, "v1", 0, 0, 1, 1, "Vexlo keys"), kChromium, 1},
        {"another Vexlo's window", frontReport(kOtherVexlo, "v2"), kChromium, 1},
        {"Chromium moved", frontReport(kChromium, "c1", 200, 40, 1018, 738), kChromium, 2},
        {"a terminal", frontReport(kTerminal, "t1"), kTerminal, 3},
        {"KWin's empty moment between two windows", QStringLiteral("{}"), kTerminal, 3},
        {"our key window right after it", frontReport(kVexlo, "v1", 0, 0, 1, 1, "Vexlo keys"), kTerminal, 3},
        {"nothing active, and it stays so", QStringLiteral("{}"), std::nullopt, 4},
        {"not JSON", QStringLiteral("{\"id\":"), std::nullopt, 4},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        rig.call("front", step.report);
        // The same "{}" appears twice. Where a front is still expected, time stands still and the
        // following report from our own window must keep the terminal in front; where none is
        // expected, the wait runs out and the front is cleared.
        if (step.report == QLatin1String("{}") && !step.front)
            rig.scheduler.advance(KWinScript::emptyFrontSettles);
        const std::optional<KWinWindow> front = rig.script->front();
        // Front and count are checked together: a moved window keeps its pid but still counts as a
        // change, whereas reports from our windows and unreadable text change neither.
        EXPECT_EQ(front ? std::optional(front->pid) : std::nullopt, step.front);
        EXPECT_EQ(changes, step.changes);
    }
    // The windows seen stay known by the same id, with their last frame.
    rig.call("front", frontReport(kChromium, "c1", 200, 40, 1018, 738));
    const QList<WindowId> chromium = rig.script->windowsOf(kChromium);
    // The id c1 was reported several times, with other windows in between, and still makes one
    // entry. Its frame is the latest, at x 200, not the first one at 131.
    ASSERT_EQ(chromium.size(), 1);
    const KWinWindow *window = rig.script->find(chromium.first());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame.x, 200);
    EXPECT_EQ(window->frame.y, 40);
    EXPECT_EQ(window->frame.width, 1018);
}

TEST(KdeDesktopWindows, APanelShowsWhereTheScriptPlacedIt)
{
    Rig rig;
    ASSERT_TRUE(rig.script->load());
    KdeDesktopWindows windows(rig.script, rig.scheduler);
    rig.call("front", frontReport(kChromium, "c1", 131, 31, 1018, 738));
    ASSERT_TRUE(windows.activeWindow());
    EXPECT_EQ(windows.processOf(*windows.activeWindow()), kChromium);

    QWidget panel;
    // The title is what marks the window as the panel in the script's reports: pid 4100 with the
    // caption "Vexlo keys" is turned down below.
    panel.setWindowTitle(QStringLiteral("Vexlo switcher"));
    int placed = 0;
    const QRect where(200, 300, 716, 200);
    // The callback is held back until panelPlaced arrives or placementTimeout passes. The widget
    // is already visible by then, because KWin has to map it before the script can move it.
    windows.showPanel(panel, where, [&] { ++placed; });
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(placed, 0) << "the content waits for its place";
    EXPECT_EQ(panel.size(), where.size());
    // KWin maps it; the script asks where it goes and says when it stands there.
    const QString mapped = QStringLiteral(R"({"id":"{p1}","pid":4100,"class":"vexlo","caption":"Vexlo switcher","x":0,"y":0,"width":716,"height":200})");
    EXPECT_EQ(rig.call("panelMapped", QString(mapped).replace(QLatin1String("4100"), QLatin1String("4200"))),
              QStringLiteral("null"))
        << "another process's panel is not ours to place";
    EXPECT_EQ(rig.call("panelMapped", QString(mapped).replace(QLatin1String("switcher"), QLatin1String("keys"))),
              QStringLiteral("null"));
    // The answer is the rectangle given to showPanel(), not the 0,0 in the report. QJsonObject
    // sorts its keys, hence height, width, x, y.
    EXPECT_EQ(rig.call("panelMapped", mapped), QStringLiteral(R"({"height":200,"width":716,"x":200,"y":300})"));
    rig.call("panelPlaced", mapped);
    EXPECT_EQ(placed, 1);
    // Neither a repeated report nor the timeout of a panel that is already placed may run the
    // callback again.
    rig.call("panelPlaced", mapped);
    rig.scheduler.advance(KdeDesktopWindows::placementTimeout);
    EXPECT_EQ(placed, 1) << "once";

    // Shown again where it stands: at once. Elsewhere: it maps anew.
    windows.showPanel(panel, where, [&] { ++placed; });
    // Same rectangle and still visible, so the callback has run before showPanel() returns,
    // without a word from the script.
    EXPECT_EQ(placed, 2);
    // Ten pixels to the right: x becomes 200 + 10 = 210. The count stays at 2 until the script has
    // asked again and confirmed the new place.
    windows.showPanel(panel, where.translated(10, 0), [&] { ++placed; });
    EXPECT_EQ(placed, 2);
    EXPECT_EQ(rig.call("panelMapped", mapped), QStringLiteral(R"({"height":200,"width":716,"x":210,"y":300})"));
    rig.call("panelPlaced", mapped);
    EXPECT_EQ(placed, 3);

    // A script that never answers: the panel shows where KWin put it.
    windows.hidePanel(panel);
    EXPECT_FALSE(panel.isVisible());
    windows.showPanel(panel, where, [&] { ++placed; });
    // No panelMapped or panelPlaced comes this time, so only the timeout can raise the count to 4.
    // Without it the content would never be shown.
    rig.scheduler.advance(KdeDesktopWindows::placementTimeout);
    EXPECT_EQ(placed, 4);
}

TEST(KdeKeyboardHook, TheShortcutsAreActiveOnlyWhileABrowserHasTheFocus)
{
    Rig rig;
    ASSERT_TRUE(rig.startHook());
    rig.call("front", frontReport(kChromium, "c1"));
    EXPECT_EQ(rig.hook->frontmostApplication(), QStringLiteral("org.chromium.Chromium"));
    // Drops the requests made by starting the hook, so that the next comparison sees nothing but
    // the binds.
    rig.bus->taken_calls();
    // Chromium is already in front, so grab() binds at once instead of waiting for the next focus
    // change.
    EXPECT_EQ(rig.hook->grab(kShortcuts), 3);
    EXPECT_EQ(rig.bus->taken_calls(), kBind);

    struct Step {
        const char *name;
        QString report;
        // The complete list of requests for the step; an empty one means the hook must stay
        // silent. After the terminal the shortcuts are already inactive, so the vanished process
        // causes no second deactivate.
        QStringList calls;
        std::optional<QString> front;
    };
    const Step steps[] = {
        {"a terminal gets the focus: its Control+Tab is its own", frontReport(kTerminal, "t1"), kDeactivate, std::nullopt},
        {"a window of a process that is gone", frontReport(99999, "x1"), {}, std::nullopt},
        {"back to Chromium", frontReport(kChromium, "c1"), kBind, QStringLiteral("org.chromium.Chromium")},
        {"our own window takes the keyboard: nothing changes", frontReport(kVexlo, "v1", 0, 0, 1, 1, "Vexlo keys"), {},
         QStringLiteral("org.chromium.Chromium")},
        {"Chromium moves", frontReport(kChromium, "c1", 50, 50), {}, QStringLiteral("org.chromium.Chromium")},
        {"no window at all", QStringLiteral("{}"), kDeactivate, std::nullopt},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        rig.call("front", step.report);
        // An empty report counts only after this wait, so the last step would see no deactivate
        // without it.
        rig.scheduler.advance(KWinScript::emptyFrontSettles);
        EXPECT_EQ(rig.bus->taken_calls(), step.calls);
        EXPECT_EQ(rig.hook->frontmostApplication(), step.front);
        EXPECT_EQ(rig.hook->frontmostProcess(), step.front ? std::optional<pid_t>(kChromium) : std::nullopt);
    }

    // When our watch takes the keyboard mid-switch, KWin reports no active
    // window for a moment, then the watch's surface: the shortcuts stay.
    rig.call("front", frontReport(kChromium, "c1"));
    // The last step left the shortcuts inactive, so Chromium's return has just bound them again;
    // those requests are not the subject here.
    rig.bus->taken_calls();
    rig.call("front", QStringLiteral("{}"));
    // Arrives before the empty report has settled. Advancing past the wait afterwards shows that
    // the pending loss of focus was called off and not merely delayed.
    rig.call("front", frontReport(kVexlo, "l1", 639, 399, 1, 1, ""));
    rig.scheduler.advance(KWinScript::emptyFrontSettles);
    EXPECT_TRUE(rig.bus->calls.isEmpty()) << rig.bus->calls.join(", ").toStdString();
    EXPECT_EQ(rig.hook->frontmostApplication(), QStringLiteral("org.chromium.Chromium"));

    // Stopping unregisters instead of deactivating, so the shortcut service forgets the actions
    // altogether.
    rig.hook->stop();
    EXPECT_EQ(rig.bus->taken_calls(), QStringList({"unregister key 48 262144", "unregister key 48 393216",
                                                   "unregister key 8 1179648"}))
        << "leaving leaves no shortcut behind";
    rig.call("front", frontReport(kTerminal, "t1"));
    EXPECT_TRUE(rig.bus->calls.isEmpty()) << "a stopped hook follows nothing";
}

TEST(KdeKeyboardHook, PressesBecomeKeysAndTheWatchTakesTheKeyboardForTheRelease)
{
    Rig rig;
    ASSERT_TRUE(rig.startHook());
    rig.call("front", frontReport(kChromium, "c1"));
    ASSERT_EQ(rig.hook->grab(kShortcuts), 3);
    rig.bus->pressed(QStringLiteral("key 48 262144"));
    // A press from KGlobalAccel carries only an action name. The hook turns it into the modifiers
    // going down and then the key, with 262144 shown as hexadecimal 40000.
    EXPECT_EQ(rig.events, QStringList({"flags 40000", "key 48 40000"}));
    EXPECT_EQ(rig.watchCalls, QStringList({"watch 40000"})) << "the watch takes the keyboard at the press";
    // Control is still held, so the second press adds a key event but no new flags event and no
    // second watch.
    rig.bus->pressed(QStringLiteral("key 48 262144"));
    EXPECT_EQ(rig.watchCalls, QStringList({"watch 40000"})) << "one watch per switch";
    // Plays the release of Control. The shortcut service sends presses only in this test, so the
    // end of a switch is known from the watch.
    rig.reportFlags(0);
    EXPECT_EQ(rig.events, QStringList({"flags 40000", "key 48 40000", "key 48 40000", "flags 0"}));

    // Reverse, then the copy shortcut: that one ends with its key.
    rig.events.clear();
    rig.watchCalls.clear();
    rig.bus->pressed(QStringLiteral("key 48 393216"));
    EXPECT_EQ(rig.events, QStringList({"flags 60000", "key 48 60000"}));
    rig.events.clear();
    rig.bus->pressed(QStringLiteral("key 8 1179648"));
    EXPECT_EQ(rig.events, QStringList({"flags 120000", "key 8 120000"}));
    // Someone else's actions and stale ones of ours mean nothing.
    rig.events.clear();
    rig.bus->pressed(QStringLiteral("Walk Through Windows"));
    // Well formed, but not among the grabbed shortcuts, so parsing the name is not enough to make
    // it a key event.
    rig.bus->pressed(QStringLiteral("key 12 262144"));
    EXPECT_TRUE(rig.events.isEmpty()) << rig.events.join(", ").toStdString();
}

TEST(KdeKeyboardHook, LeavesOtherShortcutsAloneAndCleansUpAfterACrashedLeader)
{
    Rig rig;
    // The user gave Ctrl+Tab to something else; a leader killed while
    // Chromium had the focus left its actions behind, active.
    rig.bus->taken[Qt::CTRL | Qt::Key_Tab] = {{QStringLiteral("kwin"), QStringLiteral("KWin"),
                                               QStringLiteral("Walk Through Windows"), QStringLiteral("Walk Through Windows")}};
    rig.bus->leftActions = {QStringLiteral("key 48 262144"), QStringLiteral("key 8 1179648")};
    ASSERT_TRUE(rig.startHook());
    // The leftovers are unregistered while starting, before any window is reported or shortcut
    // grabbed, so that they cannot act for a leader that no longer exists.
    EXPECT_EQ(rig.bus->taken_calls(), QStringList({"unloadScript vexlo-4100", "loadScript vexlo-kwin-4100.js vexlo-4100",
                                                   "unregister key 48 262144", "unregister key 8 1179648"}));
    EXPECT_TRUE(rig.log.contains(QStringLiteral("Removing 2 KDE shortcuts left by an earlier Vexlo")));
    rig.call("front", frontReport(kChromium, "c1"));
    // Three asked for, one owned by KWin: 3 - 1 = 2. The owned key is not even tried, so kBind[0]
    // is missing from the requests.
    EXPECT_EQ(rig.hook->grab(kShortcuts), 2);
    EXPECT_EQ(rig.bus->taken_calls(), QStringList({kBind[1], kBind[2]}));
    EXPECT_TRUE(rig.log.contains(QStringLiteral("Ctrl+Tab is already a global shortcut in KDE (\"Walk Through Windows\" of "
                                                "KWin); Vexlo leaves it to that and does not take it. Change or remove "
                                                "it in System Settings, Keyboard, Shortcuts to use it for Vexlo")))
        << rig.log.join("\n").toStdString();

    EXPECT_TRUE(rig.hook->unavailableReason().isEmpty()) << "the others work";
    // By now the bus names our component as owner of the two bound keys. These must be left out,
    // which leaves one sentence for Ctrl+Tab.
    EXPECT_EQ(KdeKeyboardHook::takenByOthers(*rig.bus, kShortcuts),
              QStringList({"Ctrl+Tab is already a global shortcut in KDE (\"Walk Through Windows\" of KWin); Vexlo leaves it "
                           "to that and does not take it. Change or remove it in System Settings, Keyboard, Shortcuts to "
                           "use it for Vexlo."}))
        << "our own actions are not someone else's";
    {
        Rig all;
        // Dereferencing is fine because the three shortcuts all have a Qt key.
        for (const KeyCombination &c : kShortcuts)
            all.bus->taken[*qtKey(c)] = {{QStringLiteral("kwin"), QStringLiteral("KWin"), QStringLiteral("x"), QStringLiteral("X")}};
        ASSERT_TRUE(all.startHook());
        EXPECT_EQ(all.hook->grab(kShortcuts), 0);
        // With nothing left to use, the reason lists the conflicts in the order of the shortcuts,
        // from Ctrl+Tab to Meta+Shift+C.
        EXPECT_TRUE(all.hook->unavailableReason().startsWith(QLatin1String("Ctrl+Tab is already a global shortcut in KDE")))
            << all.hook->unavailableReason().toStdString();
        EXPECT_TRUE(all.hook->unavailableReason().contains(QLatin1String("Meta+Shift+C is already a global shortcut")));
    }

    // A key KGlobalAccel will not grant is said once, not at every focus change.
    Rig refused;
    refused.bus->refused = {Qt::META | Qt::SHIFT | Qt::Key_C};
    ASSERT_TRUE(refused.startHook());
    refused.call("front", frontReport(kChromium, "c1"));
    // The count is 3 although one bind is refused: it leaves out keys owned by others, not keys
    // the service declines.
    EXPECT_EQ(refused.hook->grab(kShortcuts), 3);
    refused.call("front", frontReport(kTerminal, "t1"));
    // Leaving Chromium and returning gives the hook a second occasion to bind, and so to repeat
    // the message.
    refused.call("front", frontReport(kChromium, "c1"));
    EXPECT_EQ(refused.log.filter(QStringLiteral("did not grant")).size(), 1) << refused.log.join("\n").toStdString();

    // Each way of failing says why in KDE's words: the extension's popup
    // shows it in place of its own advice, which is about X11.
    struct Row {
        const char *name;
        bool accelRuns;
        bool kwinLoads;
        bool pressesHeard;
    };
    // Each row breaks one thing and leaves the other two working, so a failure points to a single
    // cause.
    for (const Row &row : {Row{"no KGlobalAccel", false, true, true}, Row{"KWin refuses the script", true, false, true},
                           Row{"the presses cannot be heard", true, true, false}}) {
        SCOPED_TRACE(row.name);
        Rig broken;
        broken.bus->accelRuns = row.accelRuns;
        broken.bus->kwinLoads = row.kwinLoads;
        broken.bus->pressesHeard = row.pressesHeard;
        EXPECT_FALSE(broken.startHook());
        ASSERT_FALSE(broken.log.isEmpty());
        EXPECT_TRUE(broken.log.last().endsWith(QLatin1String("keyboard shortcuts are not supported here")))
            << broken.log.last().toStdString();
        const QString reason = broken.hook->unavailableReason();
        EXPECT_TRUE(reason.contains(QLatin1String("KDE")) || reason.contains(QLatin1String("KWin"))) << reason.toStdString();
        EXPECT_FALSE(reason.contains(QLatin1String("X11"))) << reason.toStdString();
    }
    {
        // Shortcuts whose keys this keyboard lacks.
        Rig keyless;
        ASSERT_TRUE(keyless.startHook());
        // Starting succeeded here, so the reason has to come from grab() itself, which found no Qt
        // key for code 255.
        EXPECT_EQ(keyless.hook->grab({{255, 0x40000}}), 0);
        EXPECT_TRUE(keyless.hook->unavailableReason().contains(QLatin1String("no key on this keyboard")))
            << keyless.hook->unavailableReason().toStdString();
    }
}

// Our script and our shortcuts can go from under us: someone unloads the
// script or removes the shortcuts, or KWin's scripting or KGlobalAccel
// starts afresh. Each is noticed and put back.
TEST(KdeKeyboardHook, WhatKWinOrKGlobalAccelLostIsPutBack)
{
    Rig rig;
    ASSERT_TRUE(rig.startHook());
    rig.call("front", frontReport(kChromium, "c1"));
    ASSERT_EQ(rig.hook->grab(kShortcuts), 3);
    rig.bus->taken_calls();
    // Advancing one interval with nothing lost proves that the regular check alone causes no
    // requests.
    rig.scheduler.advance(KWinScript::checkInterval);
    EXPECT_TRUE(rig.bus->calls.isEmpty()) << "all there: nothing to do";

    struct Row {
        const char *name;
        std::function<void(Rig &)> loss;
        QStringList calls;
        const char *logged;
    };
    // The same pair as a first load: unload our own name, then load the file again.
    const QStringList reload{"unloadScript vexlo-4100", "loadScript vexlo-kwin-4100.js vexlo-4100"};
    const Row rows[] = {
        {"someone unloads our script", [](Rig &r) { r.bus->scriptStillLoaded = false; }, reload,
         "KWin script: KWin no longer runs it; loading it again"},
        {"KWin's scripting starts afresh", [](Rig &r) { r.bus->restart(kde::kwinService); }, reload,
         "KWin script: KWin started afresh; loading it again"},
        {"someone removes our shortcuts", [](Rig &r) {
             r.bus->unregister(QStringLiteral("key 48 262144"));
             r.bus->taken_calls();
         },
         kBind, "Vexlo's KDE shortcuts: KDE no longer has them; registering them again"},
        {"KGlobalAccel starts afresh", [](Rig &r) { r.bus->restart(kde::shortcutService); }, kBind,
         "Vexlo's KDE shortcuts: KDE's global shortcut service started afresh; registering them again"},
    };
    // The rows share one Rig, so each loss also tests what the previous recovery left. Chromium
    // stays in front throughout, which is why the shortcuts are bound again at once.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        rig.log.clear();
        row.loss(rig);
        rig.scheduler.advance(KWinScript::checkInterval);
        EXPECT_EQ(rig.bus->taken_calls(), row.calls);
        EXPECT_TRUE(rig.log.contains(QLatin1String(row.logged))) << rig.log.join("\n").toStdString();
        rig.bus->scriptStillLoaded = true;
        rig.scheduler.advance(KWinScript::checkInterval);
        EXPECT_TRUE(rig.bus->taken_calls().isEmpty()) << "once";
    }
    rig.hook->stop();
    rig.bus->taken_calls();
    // The callbacks are still stored in the bus and do run, so the hook itself has to ignore them
    // after stop(). The interval that follows covers its regular check too.
    rig.bus->restart(kde::shortcutService);
    rig.scheduler.advance(KdeKeyboardHook::checkInterval);
    EXPECT_TRUE(rig.bus->calls.isEmpty()) << "a stopped hook registers nothing";
}
