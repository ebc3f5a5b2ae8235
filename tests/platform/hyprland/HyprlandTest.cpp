// SPDX-License-Identifier: MIT
// Hyprland's side of the compositor seam without a compositor (it renders
// only on a DRM device, which these machines lack): the event stream, the
// replies of each request as the releases write them, the requests we make
// in each configuration language, and the hook and window finder against a
// stand-in for both sockets that keeps the bindings and rules we make.
#include "platform/CompositorAdapter.h"
#include "platform/fakes/FakeProcessTree.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/hyprland/HyprlandAdapter.h"
#include "platform/hyprland/HyprlandCommands.h"
#include "platform/hyprland/HyprlandDesktopWindows.h"
#include "platform/hyprland/HyprlandIpc.h"
#include "platform/hyprland/HyprlandKeyboardHook.h"
#include "platform/hyprland/HyprlandReplies.h"
#include "platform/system/Watchdog.h"
#include "platform/wayland/BindingsRecord.h"
#include "platform/wayland/ModifierWatchWindow.h"
#include "support/HostProcess.h"
#include "support/EventLoop.h"
#include "support/FakeHyprland.h"
#include "support/KeyEvents.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QWidget>

#include <unistd.h>

using namespace vexlo;
using namespace std::chrono_literals;
using Release = test::FakeHyprland::Release;

namespace {

const KeyCombination kCtrlTab{48, 0x40000, true};
const KeyCombination kCtrlShiftTab{48, 0x60000, true};
const KeyCombination kCopy{8, 0x120000};
const std::vector<KeyCombination> kShortcuts{kCtrlTab, kCtrlShiftTab, kCopy};

} // namespace

TEST(HyprlandIpc, EventLinesSurviveAnySplitAndBadStreamsStayBroken)
{
    const QByteArray stream = "activewindowv2>>55d0c0ffee10\ncustom>>vexlo 48 262144\nconfigreloaded>>\n";
    {
        SCOPED_TRACE("one byte at a time");
        hypr::LineDecoder decoder;
        QStringList events;
        for (char byte : stream) {
            decoder.feed(QByteArray(1, byte));
            while (auto event = decoder.next())
                events << QString::fromUtf8(event->name + '|' + event->data);
        }
        EXPECT_EQ(events, QStringList({"activewindowv2|55d0c0ffee10", "custom|vexlo 48 262144", "configreloaded|"}));
    }
    struct Row {
        const char *name;
        QByteArray bytes;
    };
    const Row rows[] = {
        {"not an event", "HTTP/1.1 200 OK\r\n\r\n"},
        {"a line over the cap, ended", "custom>>" + QByteArray(hypr::maxEventLine + 1, 'x') + '\n'},
        {"a line over the cap, still coming", "custom>>" + QByteArray(hypr::maxEventLine + 1, 'x')},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        hypr::LineDecoder decoder;
        decoder.feed(row.bytes);
        EXPECT_FALSE(decoder.next());
        EXPECT_TRUE(decoder.broken());
        decoder.feed("custom>>vexlo 48 262144\n");
        EXPECT_FALSE(decoder.next()) << "a broken stream yields nothing more";
    }
}

TEST(HyprlandIpc, SocketsAndBatches)
{
    const auto sockets = hypr::socketsFor(QStringLiteral("/run/user/1000"), QStringLiteral("6ffae9c5a_1760000000_1234"));
    ASSERT_TRUE(sockets);
    EXPECT_EQ(sockets->requests, QStringLiteral("/run/user/1000/hypr/6ffae9c5a_1760000000_1234/.socket.sock"));
    EXPECT_EQ(sockets->events, QStringLiteral("/run/user/1000/hypr/6ffae9c5a_1760000000_1234/.socket2.sock"));
    for (const char *signature : {"", "../../tmp/x", "a/b", "..", "a b"})
        EXPECT_FALSE(hypr::socketsFor(QStringLiteral("/run/user/1000"), QLatin1String(signature))) << signature;
    EXPECT_FALSE(hypr::socketsFor(QString(), QStringLiteral("abc")));

    EXPECT_EQ(hypr::batch({"keyword a b"}), "keyword a b");
    EXPECT_EQ(hypr::batch({"keyword a b", "dispatch c"}), "[[BATCH]]keyword a b;dispatch c");
    struct Row {
        QByteArray reply;
        qsizetype count;
        std::optional<QString> error;
    };
    const Row rows[] = {
        {"ok", 1, std::nullopt},
        {"ok\n\n\nok\n\n\nok", 3, std::nullopt},
        {"ok\n\n\nInvalid dispatcher\n\n\nok", 3, QStringLiteral("Invalid dispatcher")},
        {"ok", 2, QStringLiteral("1 of 2 requests answered")},
        {"unknown request", 1, QStringLiteral("unknown request")},
        {"", 1, QStringLiteral("0 of 1 requests answered")},
    };
    for (const Row &row : rows)
        EXPECT_EQ(hypr::batchError(row.reply, row.count), row.error) << row.reply.constData();
}

TEST(HyprlandReplies, EachRequestAsTheReleasesAnswerIt)
{
    // j/clients: the most recently focused first, never-focused windows last.
    const QByteArray clients = R"([{"address": "0x55d0c0ffee10", "mapped": true, "at": [10, 45], "size": [1260, 740],
        "class": "chromium", "title": "New Tab - Chromium", "pid": 4083, "focusHistoryID": 1},
        {"address": "0x55d0c0ffee20", "at": [0, 0], "size": [640, 400], "class": "foot", "title": "~",
         "pid": 4200, "focusHistoryID": -1},
        {"address": "0x55d0c0ffee30", "at": [600, 300], "size": [400, 120], "class": "vexlo",
         "title": "Vexlo switcher", "pid": 4300, "focusHistoryID": 0}])";
    const auto parsed = hypr::parseClients(clients);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 3u);
    EXPECT_EQ((*parsed)[0].pid, 4300);
    EXPECT_EQ((*parsed)[1].address, 0x55d0c0ffee10u);
    EXPECT_EQ((*parsed)[1].windowClass, QStringLiteral("chromium"));
    EXPECT_EQ((*parsed)[1].frame.x, 10);
    EXPECT_EQ((*parsed)[1].frame.y, 45);
    EXPECT_EQ((*parsed)[1].frame.width, 1260);
    EXPECT_EQ((*parsed)[1].frame.height, 740);
    EXPECT_EQ((*parsed)[2].windowClass, QStringLiteral("foot"));
    for (const char *junk : {"{}", "[", "unknown request", ""})
        EXPECT_FALSE(hypr::parseClients(junk)) << junk;

    // j/activewindow: "{}" when nothing has the focus.
    const auto none = hypr::parseActiveWindow("{}");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    const auto active = hypr::parseActiveWindow(R"({"address": "0x1a2b", "pid": 77, "at": [1, 2], "size": [3, 4]})");
    ASSERT_TRUE(active && *active);
    EXPECT_EQ((*active)->address, 0x1a2bu);
    EXPECT_FALSE(hypr::parseActiveWindow("Invalid"));

    // Event addresses come without "0x", request answers with it.
    EXPECT_EQ(hypr::parseAddress("55d0c0ffee10"), 0x55d0c0ffee10u);
    EXPECT_EQ(hypr::parseAddress("0x55d0c0ffee10"), 0x55d0c0ffee10u);
    for (const char *bad : {"", "0", "zz", "0x", "11112222333344445"})
        EXPECT_FALSE(hypr::parseAddress(bad)) << bad;

    // j/version: "version", or the tag when a build left it out.
    struct VersionRow {
        QByteArray reply;
        std::optional<hypr::Version> version;
    };
    const VersionRow versions[] = {
        {R"({"branch": "", "version": "0.56.2", "tag": "v0.56.2", "flags": []})", hypr::Version{0, 56, 2}},
        {R"({"version": "0.51.1", "tag": "v0.51.1-3-g1a2b3c"})", hypr::Version{0, 51, 1}},
        {R"({"tag": "v0.53.0-b1", "version": ""})", hypr::Version{0, 53, 0}},
        {R"({"tag": "unknown"})", std::nullopt},
        {"Hyprland 0.56.2 built from branch", std::nullopt},
    };
    for (const VersionRow &row : versions)
        EXPECT_EQ(hypr::parseVersion(row.reply), row.version) << row.reply.constData();
    EXPECT_TRUE(hypr::Version({0, 50, 9}) < hypr::oldestSupported);
    EXPECT_FALSE(hypr::Version({0, 51, 0}) < hypr::oldestSupported);

    // j/status: 0.55 and later; older releases know no such request.
    EXPECT_TRUE(hypr::configuredInLua("\n{\n    \"configProvider\": \"lua\",\n    \"backend\": \"drm\"\n}\n"));
    EXPECT_FALSE(hypr::configuredInLua("\n{\n    \"configProvider\": \"hyprlang\",\n    \"backend\": \"drm\"\n}\n"));
    EXPECT_FALSE(hypr::configuredInLua("unknown request"));
}

TEST(HyprlandReplies, BindingsFromEitherListAndBroken056Json)
{
    test::FakeHyprland::Binding user;
    user.modmask = 4;
    user.key = QStringLiteral("Tab");
    user.dispatcher = QStringLiteral("cyclenext");
    test::FakeHyprland::Binding ours;
    ours.modmask = 5;
    ours.keycode = 23;
    ours.description = QStringLiteral("vexlo 48 393216");
    ours.dispatcher = QStringLiteral("event");
    ours.arg = QStringLiteral("vexlo 48 393216");
    for (Release release : {Release::V0_53, Release::V0_56_0, Release::V0_56_2}) {
        SCOPED_TRACE(int(release));
        test::FakeHyprland hyprland(release);
        hyprland.addUserBinding(user);
        hyprland.addUserBinding(ours);
        const auto json = hypr::request(hyprland.requestSocket(), "j/binds", 1s, nullptr);
        ASSERT_TRUE(json);
        const auto text = hypr::request(hyprland.requestSocket(), "binds", 1s, nullptr);
        ASSERT_TRUE(text);
        std::vector<std::vector<hypr::Bind>> lists{hypr::parseBindsText(*text)};
        if (release == Release::V0_56_0)
            EXPECT_FALSE(hypr::parseBinds(*json)) << "0.56.0's list is not JSON";
        else
            lists.push_back(hypr::parseBinds(*json).value());
        for (const std::vector<hypr::Bind> &binds : lists) {
            ASSERT_EQ(binds.size(), 2u);
            EXPECT_EQ(binds[0].modmask, 4u);
            EXPECT_EQ(binds[0].key, QStringLiteral("Tab"));
            EXPECT_EQ(binds[0].dispatcher, QStringLiteral("cyclenext"));
            EXPECT_FALSE(hypr::ourBinding(binds[0]));
            EXPECT_EQ(binds[1].keycode, 23);
            EXPECT_EQ(hypr::ourBinding(binds[1]), KeyCombination({48, 0x60000}));
        }
    }
}

TEST(HyprlandCommands, RequestsInEachLanguageNameTheCombinationAndNothingElse)
{
    const hypr::Flavour hyprlang{{0, 56, 2}, false};
    const hypr::Flavour lua{{0, 56, 2}, true};
    EXPECT_EQ(hypr::bindingKey(kCtrlShiftTab), QStringLiteral("CTRL SHIFT,code:23"));
    EXPECT_EQ(hypr::bindingKey(kCopy), QStringLiteral("SHIFT SUPER,code:54"));
    EXPECT_FALSE(hypr::bindingKey({9999, 0x40000})) << "a key outside the table is never bound";
    struct Row {
        hypr::Flavour flavour;
        KeyCombination combination;
        QString bind;
        QString unbind;
    };
    const Row rows[] = {
        {hyprlang, kCtrlTab, QStringLiteral("keyword bindde CTRL,code:23,vexlo 48 262144,event,vexlo 48 262144"),
         QStringLiteral("keyword unbind CTRL,code:23")},
        {hyprlang, kCopy, QStringLiteral("keyword bindde SHIFT SUPER,code:54,vexlo 8 1179648,event,vexlo 8 1179648"),
         QStringLiteral("keyword unbind SHIFT SUPER,code:54")},
        {lua, kCtrlShiftTab,
         QStringLiteral(R"(eval hl.bind("CTRL + SHIFT + code:23", hl.dsp.event("vexlo 48 393216"), )"
                        R"({ repeating = true, description = "vexlo 48 393216" }))"),
         QStringLiteral(R"(eval hl.unbind("CTRL + SHIFT + code:23"))")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.bind.toStdString());
        EXPECT_EQ(hypr::bindRequest(row.flavour, row.combination), row.bind);
        EXPECT_EQ(hypr::unbindRequest(row.flavour, *hypr::bindingKey(row.combination)), row.unbind);
        // What the event brings back is what was bound.
        const QString text = row.bind.section(QLatin1String("event"), 1).section(QLatin1Char('"'), 1, 1);
        const auto back = hypr::combinationFromText(row.flavour.lua ? text : row.bind.section(QLatin1Char(','), -1));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->sameKeys(row.combination));
        EXPECT_FALSE(row.bind.contains(QLatin1Char(';'))) << "a batch would split it";
    }
    for (const char *foreign : {"vexlo 48", "vexlo x 1", "vexlo 48 1 2", "other 48 262144", " vexlo 48 262144", ""})
        EXPECT_FALSE(hypr::combinationFromText(QLatin1String(foreign))) << foreign;
    // Keys read back from the record file go into requests only in our own shape.
    for (const char *planted : {"CTRL,code:23;dispatch exec rm -rf ~", "CTRL,code:23 x", "", "HYPER,code:23",
                                "CTRL,code:2345", "CTRL,Tab", "CTRL\",code:23"}) {
        EXPECT_FALSE(hypr::unbindRequest(hyprlang, QLatin1String(planted))) << planted;
        EXPECT_FALSE(hypr::unbindRequest(lua, QLatin1String(planted))) << planted;
    }
    EXPECT_TRUE(hypr::isBindingKey(QStringLiteral(",code:23")));
    EXPECT_EQ(hypr::describe(kCtrlShiftTab), QStringLiteral("Ctrl+Shift+Tab"));
    EXPECT_EQ(hypr::describe(kCopy), QStringLiteral("Shift+Super+C"));
}

TEST(HyprlandCommands, TheUsersOwnBindingsAreLeftAlone)
{
    const auto bind = [](quint32 modmask, const char *key, int keycode = 0) {
        hypr::Bind b;
        b.modmask = modmask;
        b.key = QLatin1String(key);
        b.keycode = keycode;
        b.dispatcher = QStringLiteral("exec");
        return b;
    };
    struct Row {
        const char *name;
        std::vector<hypr::Bind> binds;
        std::vector<KeyCombination> taken;
    };
    hypr::Bind inSubmap = bind(4, "Tab");
    inSubmap.submap = QStringLiteral("resize");
    hypr::Bind mouse = bind(4, "mouse:272");
    mouse.mouse = true;
    hypr::Bind ours = bind(4, "", 23);
    ours.dispatcher = QStringLiteral("event");
    ours.arg = QStringLiteral("vexlo 48 262144");
    const Row rows[] = {
        {"nothing of ours", {bind(64, "Return"), bind(65, "Q")}, {}},
        {"Ctrl+Tab by name", {bind(4, "Tab")}, {kCtrlTab}},
        {"by name in any case", {bind(4, "TAB")}, {kCtrlTab}},
        {"the shifted name", {bind(5, "ISO_Left_Tab")}, {kCtrlShiftTab}},
        {"by key code", {bind(4, "", 23)}, {kCtrlTab}},
        {"Super+Shift+C", {bind(65, "c")}, {kCopy}},
        {"NumLock and Caps Lock aside", {bind(4 | 16 | 2, "Tab")}, {kCtrlTab}},
        {"other modifiers", {bind(12, "Tab")}, {}},
        {"only in a submap", {inSubmap}, {}},
        {"a mouse binding", {mouse}, {}},
        {"our own", {ours}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hypr::usersBindings(row.binds, kShortcuts), row.taken);
    }
}

TEST(HyprlandCommands, WindowRulesInEachReleasesSyntax)
{
    struct Row {
        hypr::Flavour flavour;
        const char *panels;  // how the rules that keep the focus away look
        const char *windows; // how the floating rules look
    };
    const Row rows[] = {
        {{{0, 52, 0}, false}, "keyword windowrule nofocus, class:^(vexlo)$, title:^(Vexlo (switcher|toast))$",
         "keyword windowrule float, class:^(vexlo)$, title:^(Vexlo (switcher|toast|keys))$"},
        {{{0, 53, 0}, false},
         "keyword windowrule match:class ^(vexlo)$, match:title ^(Vexlo (switcher|toast))$, no_focus on, "
         "no_initial_focus on, pin on",
         "keyword windowrule match:class ^(vexlo)$, match:title ^(Vexlo (switcher|toast|keys))$, float on, border_size 0"},
        {{{0, 55, 0}, true},
         R"(eval hl.window_rule({ name = "vexlo-panels-wayland", match = { class = "^(vexlo)$", title = "^(Vexlo (switcher|toast))$" }, no_focus = true)",
         R"(eval hl.window_rule({ name = "vexlo-windows-wayland", match = { class = "^(vexlo)$", title = "^(Vexlo (switcher|toast|keys))$" }, float = true, border_size = 0)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.panels);
        const QStringList rules = hypr::windowRules(row.flavour);
        EXPECT_TRUE(std::any_of(rules.begin(), rules.end(), [&](const QString &r) { return r.startsWith(QLatin1String(row.panels)); }))
            << rules.join("\n").toStdString();
        EXPECT_TRUE(std::any_of(rules.begin(), rules.end(), [&](const QString &r) { return r.startsWith(QLatin1String(row.windows)); }))
            << rules.join("\n").toStdString();
        for (const QString &rule : rules) {
            EXPECT_FALSE(rule.contains(QLatin1Char(';'))) << "a batch would split it";
            // The key window of a switch must take the focus.
            EXPECT_FALSE(rule.contains(QLatin1String("keys")) && rule.contains(QLatin1String("focus")))
                << rule.toStdString();
        }
    }
    EXPECT_EQ(hypr::placeWindow({{0, 56, 2}, false}, 0x55d0c0ffee30, QRect(100, 200, 640, 160)),
              QStringList({"dispatch movewindowpixel exact 100 200,address:0x55d0c0ffee30",
                           "dispatch resizewindowpixel exact 640 160,address:0x55d0c0ffee30"}));
    EXPECT_EQ(hypr::placeWindow({{0, 56, 2}, true}, 0x55d0c0ffee30, QRect(100, 200, 640, 160)),
              QStringList({R"(dispatch hl.dsp.window.move({ x = 100, y = 200, window = "address:0x55d0c0ffee30" }))",
                           R"(dispatch hl.dsp.window.resize({ x = 640, y = 160, window = "address:0x55d0c0ffee30" }))"}));
}

namespace {

constexpr pid_t kChromium = 4083;
constexpr pid_t kTerminal = 4200;
constexpr pid_t kVexlo = 4300;
constexpr quint64 kChromiumWindow = 0x55d0c0ffee10;
constexpr quint64 kTerminalWindow = 0x55d0c0ffee20;
constexpr quint64 kVexloWindow = 0x55d0c0ffee30;

// A hook on a stand-in Hyprland: Chromium (in front), a terminal and a
// window of another Vexlo process.
struct HookRig {
    test::FakeHyprland hyprland;
    test::TempHome home;
    FakeProcessTree processes;
    FakeScheduler scheduler;
    QStringList log;
    QStringList events;
    bool lost = false;
    std::unique_ptr<HyprlandKeyboardHook> hook;
    // The real watchdog when a test asks for one; the hook only borrows it,
    // so that the test can end it while the hook lives on, as a killed
    // leader's watchdog sees its channel close.
    std::unique_ptr<Watchdog> watchdog;

    explicit HookRig(Release release = Release::V0_56_2, bool lua = false)
        : hyprland(release, lua)
    {
        processes.add(kChromium, 1, QStringLiteral("/usr/lib/chromium/chromium"));
        processes.add(kTerminal, 1, QStringLiteral("/usr/bin/foot"));
        processes.add(kVexlo, 1, QStringLiteral("/usr/bin/vexlo"));
        hyprland.setWindows({{kChromiumWindow, kChromium, "chromium", "New Tab - Chromium", 0, 0, 1280, 800, 0},
                             {kTerminalWindow, kTerminal, "foot", "~", 0, 0, 640, 400, 1},
                             {kVexloWindow, kVexlo, "vexlo", "Vexlo keys", 0, 0, 1, 1, 2}});
    }

    QString record() const { return home.file(QStringLiteral("vexlo-hyprland-bindings")); }

    bool start()
    {
        hook = std::make_unique<HyprlandKeyboardHook>(HyprlandKeyboardHook::Options{
            {hyprland.requestSocket(), hyprland.eventSocket()}, hyprland.signature(),
            bindingsRecordFile(record(), hypr::isBindingKey, [this](const QString &line) { log << line; }), processes,
            scheduler,
            [this](ModifierWatch::FlagsChanged report) { return std::make_unique<ModifierWatchWindow>(scheduler, report); },
            [](pid_t pid) { return pid == kVexlo; }, [this](const QString &line) { log << line; }, 300ms,
            watchdog ? std::shared_ptr<Watchdog>(watchdog.get(), [](Watchdog *) {}) : nullptr});
        const bool started = hook->start(test::recordKeys(events), [this] { lost = true; });
        if (started)
            test::processEventsUntil([&] { return hyprland.eventClients() > 0; }, 2s);
        return started;
    }
    void send(const char *name, const QString &data)
    {
        hyprland.emitEvent(QLatin1String(name), data);
        // The event has been read once the next round trip of ours is answered.
        test::processEventsUntil([] { return false; }, 60ms);
    }
    bool commandsArrive(const QStringList &expected)
    {
        return test::processEventsUntil([&] { return hyprland.commands() == expected; }, 2s);
    }
    // The bindings Hyprland holds that the event dispatcher serves.
    QStringList boundEvents() const
    {
        QStringList bound;
        for (const auto &binding : hyprland.bindings()) {
            if (binding.fromRequest)
                bound << binding.description;
        }
        return bound;
    }
};

const QStringList kAllEvents{"vexlo 48 262144", "vexlo 48 393216", "vexlo 8 1179648"};

QString address(quint64 value)
{
    return QString::number(value, 16);
}

} // namespace

TEST(HyprlandKeyboardHook, BindsOnlyWhileABrowserHasTheFocusInEitherLanguage)
{
    for (const bool lua : {false, true}) {
        SCOPED_TRACE(lua ? "hyprland.lua" : "hyprland.conf");
        HookRig rig(Release::V0_56_2, lua);
        ASSERT_TRUE(rig.start()) << rig.log.join("\n").toStdString();
        EXPECT_EQ(rig.hook->frontmostApplication(), QStringLiteral("org.chromium.Chromium"));
        EXPECT_EQ(rig.hook->grab(kShortcuts), 3);
        EXPECT_EQ(rig.boundEvents(), kAllEvents);
        EXPECT_TRUE(QFile::exists(rig.record())) << "what is bound is written down";

        struct Step {
            const char *name;
            const char *event;
            QString data;
            QStringList bound; // what Hyprland holds after it
            std::optional<QString> front;
        };
        const Step steps[] = {
            {"a terminal gets the focus: its Control+Tab is its own", "activewindowv2", address(kTerminalWindow), {},
             std::nullopt},
            {"nothing has the focus", "activewindowv2", QString(), {}, std::nullopt},
            {"back to Chromium", "activewindowv2", address(kChromiumWindow), kAllEvents, QStringLiteral("org.chromium.Chromium")},
            {"our own key window takes the focus: nothing changes", "activewindowv2", address(kVexloWindow), kAllEvents,
             QStringLiteral("org.chromium.Chromium")},
            {"a window that vanished at once", "activewindowv2", QStringLiteral("deadbeef"), {}, std::nullopt},
            {"Chromium again", "activewindowv2", address(kChromiumWindow), kAllEvents, QStringLiteral("org.chromium.Chromium")},
            {"the old event says nothing we use", "activewindow", QStringLiteral("foot,~"), kAllEvents,
             QStringLiteral("org.chromium.Chromium")},
            {"garbage", "activewindowv2", QStringLiteral("0xzz"), {}, std::nullopt},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            rig.send(step.event, step.data);
            EXPECT_TRUE(test::processEventsUntil([&] { return rig.boundEvents() == step.bound; }, 2s))
                << rig.boundEvents().join(" | ").toStdString();
            EXPECT_EQ(rig.hook->frontmostApplication(), step.front);
        }

        rig.send("activewindowv2", address(kChromiumWindow));
        ASSERT_EQ(rig.boundEvents(), kAllEvents);
        rig.hook->stop();
        EXPECT_TRUE(rig.boundEvents().isEmpty());
        EXPECT_FALSE(QFile::exists(rig.record())) << "nothing left to undo";
        EXPECT_FALSE(rig.hyprland.commands().join("\n").contains(lua ? "keyword" : "eval"));
    }
}

TEST(HyprlandKeyboardHook, TheWatchdogUnbindsWhatALeaderThatIsGoneBound)
{
    for (const bool lua : {false, true}) {
        SCOPED_TRACE(lua ? "hyprland.lua" : "hyprland.conf");
        HookRig rig(Release::V0_56_2, lua);
        rig.watchdog = std::make_unique<Watchdog>([&rig](const QString &line) { rig.log << line; }, test::vexloBinary());
        ASSERT_TRUE(rig.start()) << rig.log.join("\n").toStdString();
        ASSERT_EQ(rig.hook->grab(kShortcuts), 3);
        ASSERT_EQ(rig.boundEvents(), kAllEvents);
        EXPECT_GT(rig.watchdog->pid(), 0);
        // Killed: nothing of ours runs again, the watchdog's channel closes.
        (void)rig.hook.release();
        rig.watchdog.reset();
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.boundEvents().isEmpty(); }, 3s))
            << rig.boundEvents().join(" | ").toStdString();
        EXPECT_FALSE(rig.hyprland.commands().join("\n").contains(lua ? "keyword" : "eval"));
    }
}

TEST(HyprlandKeyboardHook, AFocusThatLeavesTheBrowserTakesBackWhatTheWatchdogWouldUndo)
{
    HookRig rig;
    rig.watchdog = std::make_unique<Watchdog>([&rig](const QString &line) { rig.log << line; }, test::vexloBinary());
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.hook->grab(kShortcuts), 3);
    rig.send("activewindowv2", address(kTerminalWindow));
    ASSERT_TRUE(test::processEventsUntil([&] { return rig.boundEvents().isEmpty(); }, 2s));
    // The user's own binding of the same keys, made after we let go, stays
    // when we are gone.
    test::FakeHyprland::Binding ctrlTab;
    ctrlTab.modmask = 4;
    ctrlTab.key = QStringLiteral("Tab");
    ctrlTab.dispatcher = QStringLiteral("cyclenext");
    rig.hyprland.addUserBinding(ctrlTab);
    const qsizetype before = rig.hyprland.commands().size();
    (void)rig.hook.release();
    rig.watchdog.reset();
    test::processEventsUntil([] { return false; }, 500ms);
    EXPECT_EQ(rig.hyprland.commands().size(), before) << "nothing left to undo";
    EXPECT_EQ(rig.hyprland.bindings().size(), 1u);
}

TEST(HyprlandKeyboardHook, CustomEventsBecomeKeyPressesAndTheWatchSeesTheRelease)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.hook->grab(kShortcuts), 3);
    rig.send("custom", QStringLiteral("vexlo 48 262144"));
    EXPECT_EQ(rig.events.mid(0, 2), QStringList({"flags 40000", "key 48 40000"}));
    // The key window takes the keyboard at the press and reads its state
    // with it: no Control is held here, which is a release that came first.
    EXPECT_TRUE(test::processEventsUntil([&] { return rig.events.size() >= 3; }, 2s));
    EXPECT_EQ(rig.events, QStringList({"flags 40000", "key 48 40000", "flags 0"}));
    // The copy shortcut ends with its key.
    rig.events.clear();
    rig.send("custom", QStringLiteral("vexlo 8 1179648"));
    EXPECT_EQ(rig.events, QStringList({"flags 120000", "key 8 120000"}));
    // Anyone's "hyprctl dispatch event" and stale combinations mean nothing.
    rig.events.clear();
    rig.send("custom", QStringLiteral("screenshot"));
    rig.send("custom", QStringLiteral("vexlo 12 262144"));
    rig.send("custom", QStringLiteral("vexlo 48 262144 extra"));
    EXPECT_TRUE(rig.events.isEmpty()) << rig.events.join(", ").toStdString();
    // Nor does a shortcut while a terminal has the focus.
    rig.send("activewindowv2", address(kTerminalWindow));
    rig.send("custom", QStringLiteral("vexlo 48 262144"));
    EXPECT_TRUE(rig.events.isEmpty()) << rig.events.join(", ").toStdString();
}

TEST(HyprlandKeyboardHook, LeavesTheUsersShortcutsAloneAndBindsAgainAfterAReload)
{
    struct Row {
        const char *name;
        Release release;
        bool lua;
    };
    const Row rows[] = {
        {"0.51, hyprland.conf", Release::V0_51, false},
        {"0.56.0, whose j/binds is broken JSON", Release::V0_56_0, false},
        {"0.56.2, hyprland.lua", Release::V0_56_2, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HookRig rig(row.release, row.lua);
        test::FakeHyprland::Binding superShiftC;
        superShiftC.modmask = 65;
        superShiftC.key = QStringLiteral("C");
        superShiftC.dispatcher = QStringLiteral("killactive");
        rig.hyprland.addUserBinding(superShiftC);
        ASSERT_TRUE(rig.start()) << rig.log.join("\n").toStdString();
        EXPECT_EQ(rig.hook->grab(kShortcuts), 2);
        EXPECT_EQ(rig.boundEvents(), QStringList({"vexlo 48 262144", "vexlo 48 393216"}));
        EXPECT_TRUE(rig.log.contains(QStringLiteral("Your Hyprland configuration binds Shift+Super+C already; "
                                                    "Vexlo leaves that shortcut to it")))
            << rig.log.join("\n").toStdString();
        // Hyprland reads its configuration anew (a file was saved), which
        // drops what we bound: it is bound again.
        rig.hyprland.reloadConfiguration();
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.hyprland.bindings().size() == 3; }, 2s));
        EXPECT_EQ(rig.boundEvents(), QStringList({"vexlo 48 262144", "vexlo 48 393216"}));
        // The user's configuration changes to take Control+Tab too.
        test::FakeHyprland::Binding ctrlTab;
        ctrlTab.modmask = 4;
        ctrlTab.key = QStringLiteral("Tab");
        ctrlTab.dispatcher = QStringLiteral("cyclenext");
        rig.hyprland.addUserBinding(ctrlTab);
        rig.hyprland.reloadConfiguration();
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.boundEvents() == QStringList({"vexlo 48 393216"}); }, 2s))
            << rig.boundEvents().join(" | ").toStdString();
        ASSERT_EQ(rig.hyprland.bindings().size(), 3u) << "the user's two and ours";
    }
}

TEST(HyprlandKeyboardHook, ACrashedLeadersBindingsAreRemoved)
{
    for (const bool lua : {false, true}) {
        SCOPED_TRACE(lua ? "hyprland.lua" : "hyprland.conf");
        // A leader that died while Chromium had the focus left its bindings
        // in Hyprland: these, as one made them.
        std::vector<test::FakeHyprland::Binding> leftovers;
        {
            HookRig earlier(Release::V0_56_2, lua);
            ASSERT_TRUE(earlier.start());
            earlier.hook->grab(kShortcuts);
            leftovers = earlier.hyprland.bindings();
        }
        ASSERT_EQ(leftovers.size(), 3u);
        HookRig rig(Release::V0_56_2, lua);
        for (const auto &binding : leftovers)
            rig.hyprland.addUserBinding(binding);
        // The user binds Control+Shift+Tab by key code since; and a line
        // that is not ours was planted in the record.
        test::FakeHyprland::Binding theirs;
        theirs.modmask = 5;
        theirs.keycode = 23;
        theirs.dispatcher = QStringLiteral("exec");
        theirs.arg = QStringLiteral("foot");
        if (!lua)
            rig.hyprland.addUserBinding(theirs);
        {
            QFile record(rig.record());
            ASSERT_TRUE(record.open(QIODevice::WriteOnly));
            record.write(rig.hyprland.signature().toUtf8()
                         + "\nCTRL,code:23\nCTRL,code:23;dispatch exec touch /tmp/x\nCTRL SHIFT,code:23\nSHIFT SUPER,code:54");
        }
        ASSERT_TRUE(rig.start());
        const QStringList unbinds = rig.hyprland.commands();
        if (lua)
            EXPECT_EQ(unbinds, QStringList({R"(eval hl.unbind("CTRL + code:23"))", R"(eval hl.unbind("CTRL + SHIFT + code:23"))",
                                            R"(eval hl.unbind("SHIFT + SUPER + code:54"))"}));
        else
            EXPECT_EQ(unbinds, QStringList({"keyword unbind CTRL,code:23", "keyword unbind SHIFT SUPER,code:54"}))
                << "the keys the user binds since stay";
        EXPECT_TRUE(rig.log.contains(QStringLiteral("Removing %1 Hyprland key bindings left by an earlier Vexlo")
                                         .arg(unbinds.size())))
            << rig.log.join("\n").toStdString();
        EXPECT_FALSE(QFile::exists(rig.record()));
        // Removing ours from keys the user binds would remove theirs: ours
        // stays there, and its events go unheard.
        EXPECT_EQ(rig.boundEvents(), lua ? QStringList() : QStringList({"vexlo 48 393216"}));
        EXPECT_EQ(rig.hyprland.bindings().size(), lua ? 0u : 2u);
    }
    {
        SCOPED_TRACE("a record of another Hyprland instance");
        HookRig rig;
        QFile record(rig.record());
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write("an_earlier_session\nCTRL,code:23");
        record.close();
        ASSERT_TRUE(rig.start());
        EXPECT_TRUE(rig.hyprland.commands().isEmpty()) << rig.hyprland.commands().join("\n").toStdString();
    }
}

TEST(HyprlandKeyboardHook, ACompositorThatMisbehavesIsNotSupportedAndNothingHangs)
{
    struct Row {
        const char *name;
        Release release;
        test::FakeHyprland::Answer answer;
        const char *says; // the start of the log's last line
    };
    const QByteArray oversized(hypr::maxReply + 1, ' ');
    const Row rows[] = {
        {"a release older than we support", Release::V0_51,
         [](const QByteArray &request) {
             return request == "j/version" ? std::optional<QByteArray>(R"({"version": "0.50.1", "tag": "v0.50.1"})")
                                           : std::nullopt;
         },
         "Hyprland 0.50.1 is older than the releases Vexlo supports (0.51.0 and later)"},
        {"garbage", Release::V0_56_2,
         [](const QByteArray &) { return std::optional<QByteArray>("HTTP/1.0 400\r\n\r\n"); },
         "Hyprland did not say which release it is"},
        {"a reply over any sane size", Release::V0_56_2,
         [oversized](const QByteArray &) { return std::optional(oversized); }, "Hyprland's IPC does not answer (Hyprland answered with more than"},
        {"no answer", Release::V0_56_2, [](const QByteArray &) { return std::optional<QByteArray>(QByteArray()); },
         "Hyprland's IPC does not answer (Hyprland did not answer in time)"},
        {"an active window that is not JSON", Release::V0_56_2,
         [](const QByteArray &request) {
             return request == "j/activewindow" ? std::optional<QByteArray>("{not json") : std::nullopt;
         },
         "Hyprland IPC gave no active window"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HookRig rig(row.release);
        rig.hyprland.setAnswer(row.answer);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(rig.start());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        ASSERT_FALSE(rig.log.isEmpty());
        EXPECT_TRUE(rig.log.last().startsWith(QLatin1String(row.says))) << rig.log.last().toStdString();
        EXPECT_TRUE(rig.log.last().endsWith(QLatin1String("keyboard shortcuts are not supported here")))
            << rig.log.last().toStdString();
    }
    struct Broken {
        const char *name;
        std::function<void(test::FakeHyprland &)> breakIt;
    };
    const Broken broken[] = {
        {"the compositor drops the event connection", [](test::FakeHyprland &h) { h.dropEventClients(); }},
        {"an event line over any sane length",
         [](test::FakeHyprland &h) { h.sendEvents("custom>>" + QByteArray(hypr::maxEventLine + 10, 'x')); }},
        {"a stream that is not events", [](test::FakeHyprland &h) { h.sendEvents("\x01\x02\x03\n"); }},
    };
    for (const Broken &row : broken) {
        SCOPED_TRACE(row.name);
        HookRig rig;
        ASSERT_TRUE(rig.start());
        rig.hook->grab(kShortcuts);
        row.breakIt(rig.hyprland);
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.lost; }, 2s));
        EXPECT_FALSE(rig.hook->frontmostApplication());
        EXPECT_TRUE(rig.log.last().startsWith(QLatin1String("Lost Hyprland's event socket"))) << rig.log.last().toStdString();
        rig.hook->stop(); // after the loss: nothing to do, nothing to crash on
    }
}

namespace {

struct WindowsRig {
    test::FakeHyprland hyprland;
    QStringList log;
    HyprlandDesktopWindows windows;

    explicit WindowsRig(bool lua = false)
        : hyprland(Release::V0_56_2, lua)
        , windows({{hyprland.requestSocket(), hyprland.eventSocket()},
                   [](pid_t pid) { return pid == kVexlo || pid == ::getpid(); },
                   [this](const QString &line) { log << line; }, 300ms})
    {
    }
};

} // namespace

TEST(HyprlandDesktopWindows, TheFrontWindowIsNeverOneOfOurs)
{
    WindowsRig rig;
    // Our key window has the focus; Chromium had it before.
    rig.hyprland.setWindows({{kVexloWindow, kVexlo, "vexlo", "Vexlo keys", 0, 0, 1, 1, 0},
                             {kTerminalWindow, kTerminal, "foot", "~", 640, 0, 640, 400, 2},
                             {kChromiumWindow, kChromium, "chromium", "New Tab", 0, 30, 1280, 770, 1},
                             {0x55d0c0ffee40, kChromium, "chromium", "Other", 5, 5, 500, 500, -1}});
    const auto active = rig.windows.activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(rig.windows.processOf(*active), kChromium);
    const auto frame = rig.windows.frameOf(*active);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->y, 30);
    EXPECT_EQ(frame->height, 770);
    const QList<WindowId> chromium = rig.windows.windowsOf(kChromium);
    ASSERT_EQ(chromium.size(), 2);
    EXPECT_EQ(chromium.first(), *active) << "the front one first";
    EXPECT_NE(chromium[0], chromium[1]);
    EXPECT_EQ(rig.windows.activeWindow(), active) << "a window keeps its id";
    EXPECT_FALSE(rig.windows.frameOf(12345));
    rig.hyprland.setAnswer([](const QByteArray &) { return std::optional<QByteArray>("junk"); });
    EXPECT_FALSE(rig.windows.activeWindow()) << "a broken answer means no front window, not a crash";
}

TEST(HyprlandDesktopWindows, PanelsFloatWithoutFocusAndStandWhereTheyAreToldInEitherLanguage)
{
    for (const bool lua : {false, true}) {
        SCOPED_TRACE(lua ? "hyprland.lua" : "hyprland.conf");
        WindowsRig rig(lua);
        QWidget switcher;
        switcher.setWindowTitle(QStringLiteral("Vexlo switcher"));
        bool placed = false;
        rig.windows.showPanel(switcher, QRect(320, 240, 640, 160), [&placed] { placed = true; });
        EXPECT_EQ(rig.hyprland.rules().size(), 4) << "sent once, before the panel maps";
        ASSERT_TRUE(test::processEventsUntil([&] { return rig.hyprland.eventClients() > 0; }, 2s));
        EXPECT_TRUE(switcher.isVisible());
        EXPECT_FALSE(placed);
        rig.hyprland.clearCommands();
        // Another Vexlo process maps its switcher first: not ours to move.
        rig.hyprland.setWindows({{kVexloWindow, kVexlo, "vexlo", "Vexlo switcher", 0, 0, 640, 160, -1}});
        rig.hyprland.emitEvent(QStringLiteral("openwindow"), address(kVexloWindow) + QStringLiteral(",1,vexlo,Vexlo switcher"));
        test::processEventsUntil([] { return false; }, 100ms);
        EXPECT_FALSE(placed);
        // Then ours maps.
        rig.hyprland.setWindows({{kVexloWindow, kVexlo, "vexlo", "Vexlo switcher", 0, 0, 640, 160, -1},
                                 {0x55d0c0ffee50, ::getpid(), "vexlo", "Vexlo switcher", 0, 0, 640, 160, -1}});
        rig.hyprland.emitEvent(QStringLiteral("openwindow"), QStringLiteral("55d0c0ffee50,1,vexlo,Vexlo switcher"));
        ASSERT_TRUE(test::processEventsUntil([&] { return placed; }, 2s));
        const QStringList moves = hypr::placeWindow({{0, 56, 2}, lua}, 0x55d0c0ffee50, QRect(320, 240, 640, 160));
        EXPECT_EQ(rig.hyprland.commands(), moves);
        // Shown again while it stands: moved at once, no new rules.
        rig.hyprland.clearCommands();
        placed = false;
        rig.windows.showPanel(switcher, QRect(10, 20, 640, 160), [&placed] { placed = true; });
        EXPECT_TRUE(placed);
        EXPECT_EQ(rig.hyprland.commands(), hypr::placeWindow({{0, 56, 2}, lua}, 0x55d0c0ffee50, QRect(10, 20, 640, 160)));
        // A reload takes the rules with it: they are made again.
        rig.hyprland.reloadConfiguration();
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.hyprland.rules().size() == 4; }, 2s));
        rig.windows.hidePanel(switcher);
        EXPECT_FALSE(switcher.isVisible());
        EXPECT_TRUE(rig.log.isEmpty()) << rig.log.join("\n").toStdString();
    }
}

TEST(HyprlandAdapter, RecognisedByItsSocketNotItsVariableAlone)
{
    test::FakeHyprland hyprland;
    const CompositorAdapter *hyprlandAdapter = nullptr;
    for (const CompositorAdapter *adapter : compositorAdapters()) {
        if (std::string(adapter->name) == "Hyprland")
            hyprlandAdapter = adapter;
    }
    ASSERT_TRUE(hyprlandAdapter);
    struct Row {
        const char *name;
        QHash<QString, QString> environment;
        const char *adapter;
    };
    const Row rows[] = {
        {"its socket answers",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", hyprland.runtimeFolder()},
          {"HYPRLAND_INSTANCE_SIGNATURE", hyprland.signature()}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
         "Hyprland"},
        {"the variable of a Hyprland that is gone",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", hyprland.runtimeFolder()},
          {"HYPRLAND_INSTANCE_SIGNATURE", "gone_1700000000_1"}},
         nullptr},
        {"a signature that climbs out of its folder",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", hyprland.runtimeFolder() + "/hypr/x"},
          {"HYPRLAND_INSTANCE_SIGNATURE", "../" + hyprland.signature()}},
         nullptr},
        {"a session started from Hyprland's terminal is not Hyprland's (nor GNOME's: no Shell answers here)",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"HYPRLAND_INSTANCE_SIGNATURE", "x"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/vexlo/nothing/here"}},
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const DesktopSession session = detectDesktopSession(
            [&row](const char *name) { return row.environment.value(QString::fromLatin1(name)); }, compositorAdapters());
        EXPECT_EQ(std::string(session.adapter ? session.adapter->name : ""), std::string(row.adapter ? row.adapter : ""));
    }
    const DesktopSession session = detectDesktopSession(
        [&](const char *name) { return rows[0].environment.value(QString::fromLatin1(name)); }, compositorAdapters());
    EXPECT_EQ(session.describe(), QStringLiteral("Desktop session: Wayland (Hyprland), shortcuts through its IPC"));
}

TEST(HyprlandAdapter, TheSetupWindowSaysWhatTheUsersConfigurationKeepsAndWhichReleasesWork)
{
    const CompositorAdapter *hyprlandAdapter = nullptr;
    for (const CompositorAdapter *adapter : compositorAdapters()) {
        if (std::string(adapter->name) == "Hyprland")
            hyprlandAdapter = adapter;
    }
    ASSERT_TRUE(hyprlandAdapter && hyprlandAdapter->setupNotice);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray signature = qgetenv("HYPRLAND_INSTANCE_SIGNATURE");
    struct Row {
        const char *name;
        Release release;
        std::vector<test::FakeHyprland::Binding> bindings;
        test::FakeHyprland::Answer answer;
        QStringList taken;  // what the shortcuts' line says
        QString notice;     // empty: none
    };
    test::FakeHyprland::Binding ctrlTab;
    ctrlTab.modmask = 4;
    ctrlTab.key = QStringLiteral("Tab");
    ctrlTab.dispatcher = QStringLiteral("cyclenext");
    test::FakeHyprland::Binding ctrlShiftTab = ctrlTab;
    ctrlShiftTab.modmask = 5;
    test::FakeHyprland::Binding superQ = ctrlTab;
    superQ.modmask = 64;
    superQ.key = QStringLiteral("Q");
    const Row rows[] = {
        {"nothing of ours bound", Release::V0_56_2, {superQ}, nullptr, {}, {}},
        {"the switch in both directions, from 0.56.0's broken list", Release::V0_56_0, {ctrlTab, ctrlShiftTab}, nullptr,
         {QStringLiteral("Ctrl+Tab is bound in your Hyprland configuration, so Vexlo leaves it to that binding. Remove "
                         "or change it there, or choose another shortcut here, to use it for Vexlo."),
          QStringLiteral("Ctrl+Shift+Tab is bound in your Hyprland configuration, so Vexlo leaves it to that binding. "
                         "Remove or change it there, or choose another shortcut here, to use it for Vexlo.")},
         {}},
        {"a release too old", Release::V0_51, {},
         [](const QByteArray &request) {
             return request == "j/version" ? std::optional<QByteArray>(R"({"version": "0.48.1"})") : std::nullopt;
         },
         {},
         QStringLiteral("Hyprland 0.48.1 is older than the releases Vexlo supports (0.51.0 and later): Vexlo cannot "
                        "bind its shortcuts here, so Ctrl+Tab only works in browsers running on XWayland.")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeHyprland hyprland(row.release);
        for (const auto &binding : row.bindings)
            hyprland.addUserBinding(binding);
        hyprland.setAnswer(row.answer);
        qputenv("XDG_RUNTIME_DIR", hyprland.runtimeFolder().toLocal8Bit());
        qputenv("HYPRLAND_INSTANCE_SIGNATURE", hyprland.signature().toLocal8Bit());
        EXPECT_EQ(hyprlandAdapter->setupNotice(QString()).text, row.notice);
        if (row.notice.isEmpty()) {
            EXPECT_EQ(hyprlandShortcutsTaken(kShortcuts), row.taken);
        }
    }
    for (const auto &[name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime}, std::pair{"HYPRLAND_INSTANCE_SIGNATURE", signature}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}
