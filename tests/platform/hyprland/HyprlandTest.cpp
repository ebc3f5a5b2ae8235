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
    for (Release release : {Release::V0_53, Release::V0_56_0, Release::V0_56_1, Release::V0_56_2}) {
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
    hypr::Bind inSubmapByCode = bind(5, "", 23);
    inSubmapByCode.submap = QStringLiteral("resize");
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
        {"by key code in a submap: removing ours would remove it", {inSubmapByCode}, {kCtrlShiftTab}},
        {"a mouse binding", {mouse}, {}},
        {"our own", {ours}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hypr::usersBindings(row.binds, kShortcuts), row.taken);
    }
}

TEST(HyprlandCommands, WindowRulesInEachReleasesSyntaxWholeAndTakenBackWhole)
{
    // Each rule spelled out as the release must read it: a misspelled
    // effect, a match left out or a value of the wrong kind is a difference
    // here, and a refusal by the stand-in below.
    const QString windows = QStringLiteral("^(Vexlo (switcher|toast|keys))$");
    const QString panels = QStringLiteral("^(Vexlo (switcher|toast))$");
    const QString oldClass = QStringLiteral("class:^([Vv]exlo)$|^(vexlo-4300)$");
    const QString oldRule = QStringLiteral("keyword windowrule %1, ") + oldClass + QStringLiteral(", title:%2");
    const QString field = QStringLiteral("keyword windowrule[vexlo-%1-4300]:%2");
    struct Row {
        const char *name;
        hypr::Flavour flavour;
        Release release;
        QStringList rules;
        QStringList removal;
    };
    const Row rows[] = {
        {"0.51 and 0.52: one effect a rule, nameless", {{0, 52, 0}, false}, Release::V0_51,
         {oldRule.arg("float", windows), oldRule.arg("noborder", windows), oldRule.arg("noshadow", windows),
          oldRule.arg("norounding", windows), oldRule.arg("noanim", windows), oldRule.arg("noblur", windows),
          oldRule.arg("nofocus", panels), oldRule.arg("noinitialfocus", panels), oldRule.arg("pin", panels)},
         {"keyword windowrule unset, " + oldClass + ", title:" + windows,
          "keyword windowrule unset, " + oldClass + ", title:" + panels}},
        {"0.53 on, hyprland.conf: named, field by field", {{0, 53, 0}, false}, Release::V0_53,
         {field.arg("windows", "match:class ^([Vv]exlo)$"), field.arg("windows", "match:title " + windows),
          field.arg("windows", "float on"), field.arg("windows", "border_size 0"), field.arg("windows", "no_shadow on"),
          field.arg("windows", "rounding 0"), field.arg("windows", "no_anim on"), field.arg("windows", "no_blur on"),
          field.arg("windows", "enable 1"), field.arg("panels", "match:class ^([Vv]exlo)$"),
          field.arg("panels", "match:title " + panels), field.arg("panels", "no_focus on"),
          field.arg("panels", "no_initial_focus on"), field.arg("panels", "pin on"), field.arg("panels", "enable 1")},
         {field.arg("windows", "enable 0"), field.arg("panels", "enable 0")}},
        {"0.55 on, hyprland.lua: named", {{0, 55, 0}, true}, Release::V0_55,
         {R"(eval hl.window_rule({ name = "vexlo-windows-4300", match = { class = "^([Vv]exlo)$", title = "^(Vexlo (switcher|toast|keys))$" }, )"
          R"(float = true, border_size = 0, no_shadow = true, rounding = 0, no_anim = true, no_blur = true }))",
          R"(eval hl.window_rule({ name = "vexlo-panels-4300", match = { class = "^([Vv]exlo)$", title = "^(Vexlo (switcher|toast))$" }, )"
          R"(no_focus = true, no_initial_focus = true, pin = true }))"},
         {R"(eval hl.window_rule({ name = "vexlo-windows-4300", enabled = false }))",
          R"(eval hl.window_rule({ name = "vexlo-panels-4300", enabled = false }))"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList rules = hypr::windowRules(row.flavour, 4300);
        EXPECT_EQ(rules, row.rules);
        EXPECT_EQ(hypr::removeWindowRules(row.flavour, 4300), row.removal);
        for (const QString &rule : rules)
            EXPECT_FALSE(rule.contains(QLatin1Char(';'))) << "a batch would split it";
        // The release takes them all, and all of them back: a rule of
        // another Vexlo process stays.
        test::FakeHyprland hyprland(row.release, row.flavour.lua);
        const auto send = [&hyprland](const QStringList &commands) {
            const auto reply = hypr::request(hyprland.requestSocket(), hypr::batch(commands), 1s, nullptr);
            return reply ? hypr::batchError(*reply, commands.size()) : QStringLiteral("no answer");
        };
        EXPECT_EQ(send(hypr::windowRules(row.flavour, 4444)), std::nullopt);
        const QStringList others = hyprland.rules();
        EXPECT_EQ(send(rules), std::nullopt);
        EXPECT_EQ(hyprland.rules().size(), 2 * others.size()) << hyprland.rules().join("\n").toStdString();
        for (const QString &rule : hyprland.rules()) {
            // The key window of a switch must take the focus.
            EXPECT_FALSE(rule.contains(QLatin1String("keys")) && rule.contains(QLatin1String("focus"))) << rule.toStdString();
            EXPECT_TRUE(rule.contains(QLatin1String("[Vv]exlo"))) << "XWayland's windows by class too: " << rule.toStdString();
        }
        for (const QString &removal : hypr::removeWindowRules(row.flavour, 4300))
            EXPECT_EQ(send({removal}), std::nullopt) << removal.toStdString();
        EXPECT_EQ(hyprland.rules(), others);
    }
}

TEST(HyprlandCommands, PlacingAWindowInEachLanguage)
{
    EXPECT_EQ(hypr::placeWindow({{0, 56, 2}, false}, 0x55d0c0ffee30, QRect(100, 200, 640, 160)),
              QStringList({"dispatch movewindowpixel exact 100 200,address:0x55d0c0ffee30",
                           "dispatch resizewindowpixel exact 640 160,address:0x55d0c0ffee30"}));
    EXPECT_EQ(hypr::placeWindow({{0, 56, 2}, true}, 0x55d0c0ffee30, QRect(100, 200, 640, 160)),
              QStringList({R"(dispatch hl.dsp.window.move({ x = 100, y = 200, window = "address:0x55d0c0ffee30" }))",
                           R"(dispatch hl.dsp.window.resize({ x = 640, y = 160, window = "address:0x55d0c0ffee30" }))"}));
}

TEST(FakeHyprland, RefusesWhatTheReleaseRefuses)
{
    // What the requests of ours are checked against: a wrong string must be
    // refused as Hyprland refuses it, not answered "ok".
    struct Row {
        Release release;
        bool lua;
        const char *request;
        const char *answer; // the start of it
    };
    const Row rows[] = {
        {Release::V0_51, false, "keyword windowrule float, class:^(vexlo)$", "ok"},
        {Release::V0_51, false, "keyword windowrule floating, class:^(vexlo)$", "Invalid rulev2 found: floating"},
        {Release::V0_51, false, "keyword windowrule noborder", "Invalid rulev2 syntax"},
        {Release::V0_51, false, "keyword windowrule match:class ^(vexlo)$, float on", "Invalid rulev2 found"},
        {Release::V0_51, false, "keyword windowrule[r]:float on", "config option <windowrule[r]:float> does not exist."},
        {Release::V0_53, false, "keyword windowrule match:class ^(vexlo)$, float on, no_blur on", "ok"},
        {Release::V0_53, false, "keyword windowrule match:class ^(vexlo)$, no_shadows on", "invalid field type no_shadows"},
        {Release::V0_53, false, "keyword windowrule float, class:^(vexlo)$", "invalid field float: missing a value"},
        {Release::V0_53, false, "keyword windowrule match:klass ^(vexlo)$, float on", "invalid field type klass"},
        {Release::V0_53, false, "keyword windowrule match:class ^(vexlo)$, confine_pointer on", "invalid field type confine_pointer"},
        {Release::V0_55, false, "keyword windowrule match:class ^(vexlo)$, confine_pointer on", "ok"},
        {Release::V0_51, false, "keyword bindu CTRL,code:23,event,vexlo", "bind: invalid flag"},
        {Release::V0_56_2, false, "keyword windowrule[r]:match:title ^(x)$", "ok"},
        {Release::V0_56_2, false, "keyword windowrule[r]:border_size none", "border_size rule \"none\" failed"},
        {Release::V0_56_2, false, "keyword windowrule[r]:no_anims on", "config option <windowrule[r]:no_anims> does not exist."},
        {Release::V0_56_2, false, "keyword bindde CTRL,code:23,vexlo,event,vexlo", "ok"},
        {Release::V0_56_2, false, "keyword bindde CTRL,code:23,event,vexlo", "Invalid dispatcher, requested \"vexlo\""},
        {Release::V0_56_2, false, "keyword bind CTRL,code:23,evnt,vexlo", "Invalid dispatcher, requested \"evnt\""},
        {Release::V0_56_2, false, "keyword bindz CTRL,code:23,event,vexlo", "bind: invalid flag"},
        {Release::V0_56_2, false, "keyword bind HYPER,code:23,event,vexlo", "Invalid mod, requested mod \"HYPER\""},
        {Release::V0_56_2, false, "keyword bind CTRL,code:23", "bind: too few args"},
        {Release::V0_56_2, false, "dispatch movewindowpixel exact 1 2,address:0x55d0c0ffee10", "ok"},
        {Release::V0_56_2, false, "dispatch movewindowpixel exact 1 2,address:0xdead", "moveWindow: no window"},
        {Release::V0_56_2, false, "dispatch movewindowpixels exact 1 2,address:0x55d0c0ffee10", "Invalid dispatcher"},
        {Release::V0_56_2, false, R"(eval hl.window_rule({ name = "r", float = true }))", "eval is only supported"},
        {Release::V0_56_2, true, "keyword windowrule match:class ^(vexlo)$, float on", "keyword can't work with non-legacy"},
        {Release::V0_56_2, true, R"(eval hl.window_rule({ name = "r", match = { class = "^(x)$" }, float = true, no_blur = true }))", "ok"},
        {Release::V0_56_2, true, R"(eval hl.window_rule({ name = "r", match = { class = "^(x)$" }, no_shadows = true }))",
         "error: [string"},
        {Release::V0_56_2, true, R"(eval hl.window_rule({ name = "r", match = { klass = "^(x)$" } }))", "error: [string"},
        {Release::V0_56_2, true, R"(eval hl.window_rule({ name = "r", border_size = true }))", "error: [string"},
        {Release::V0_56_2, true, R"(eval hl.window_rule({ name = "r", float = true )", "error: [string"},
        {Release::V0_56_2, true, R"(eval hl.bind("CTRL + code:23", hl.dsp.event("x"), { repeating = true, description = "x" }))", "ok"},
        {Release::V0_56_2, true, R"(eval hl.bind("code:23 + CTRL", hl.dsp.event("x")))", "error: hl.bind: failed to parse key string"},
        {Release::V0_56_2, true, R"(eval hl.bind("CTRL + code:23", "x"))", "error: hl.bind: dispatcher must be a dispatcher"},
        {Release::V0_56_2, true, R"(eval hl.unbnd("CTRL + code:23"))", "error: [string"},
        {Release::V0_56_2, true, R"(dispatch hl.dsp.window.move({ x = 1, y = 2, window = "address:0x55d0c0ffee10" }))", "ok"},
        {Release::V0_56_2, true, R"(dispatch hl.dsp.window.move({ x = 1, y = 2, window = "address:0xdead" }))", "error: "},
        {Release::V0_56_2, true, "dispatch movewindowpixel exact 1 2,address:0x55d0c0ffee10", "error: "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.request);
        test::FakeHyprland hyprland(row.release, row.lua);
        hyprland.setWindows({{0x55d0c0ffee10, 4083, "chromium", "New Tab", 0, 0, 800, 600, 0}});
        const auto reply = hypr::request(hyprland.requestSocket(), row.request, 1s, nullptr);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->startsWith(row.answer)) << reply->constData();
        // A refused line of hyprland.conf changes nothing (hl.window_rule
        // makes the rule, and says what it could not take).
        if (QByteArray(row.answer) != "ok" && !QByteArray(row.request).contains("window_rule")) {
            EXPECT_TRUE(hyprland.rules().isEmpty() && hyprland.bindings().empty()) << hyprland.rules().join("\n").toStdString();
        }
    }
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
    // The hook is killed: nothing of ours runs again (it is leaked, never
    // destroyed), and the watchdog's channel closes.
    void kill()
    {
        (void)hook.release();
        watchdog.reset();
        killed = true;
    }
    bool killed = false;
    // A killed hook loses its event connection before the rig goes, so that
    // it never calls back into a rig that is gone.
    ~HookRig()
    {
        if (killed) {
            hyprland.dropEventClients();
            test::processEventsUntil([&] { return lost; }, 2s);
        }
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
        rig.kill();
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
    rig.kill();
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
        EXPECT_TRUE(rig.hook->unavailableReason().isEmpty()) << "one shortcut works";
        // Every shortcut taken: the popup says which, in Hyprland's terms.
        test::FakeHyprland::Binding ctrlShiftTab = ctrlTab;
        ctrlShiftTab.modmask = 5;
        rig.hyprland.addUserBinding(ctrlShiftTab);
        EXPECT_EQ(rig.hook->grab(kShortcuts), 0);
        EXPECT_TRUE(rig.hook->unavailableReason().startsWith(QLatin1String("Your Hyprland configuration binds ")))
            << rig.hook->unavailableReason().toStdString();
        EXPECT_TRUE(rig.hook->unavailableReason().contains(QLatin1String("Shift+Super+C")));
    }
}

TEST(HyprlandKeyboardHook, AReloadLeavesEachShortcutBoundOnceInTheLanguageHyprlandNowSpeaks)
{
    using Reload = test::FakeHyprland::Reload;
    struct Row {
        const char *name;
        bool lua; // before the reload
        Reload how;
        bool luaAfter;
    };
    const Row rows[] = {
        {"hyprland.conf read anew", false, Reload::Reads, false},
        {"hyprland.lua read anew", true, Reload::Reads, true},
        {"a hyprland.lua that fails to load keeps every binding", true, Reload::LuaFailsToLoad, true},
        {"a full reset from hyprland.conf to hyprland.lua", false, Reload::FullResetToLua, true},
        {"a full reset from hyprland.lua to hyprland.conf", true, Reload::FullResetToConf, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HookRig rig(Release::V0_56_2, row.lua);
        rig.watchdog = std::make_unique<Watchdog>([&rig](const QString &line) { rig.log << line; }, test::vexloBinary());
        ASSERT_TRUE(rig.start()) << rig.log.join("\n").toStdString();
        ASSERT_EQ(rig.hook->grab(kShortcuts), 3);
        ASSERT_EQ(rig.boundEvents(), kAllEvents);
        rig.hyprland.clearCommands();
        rig.hyprland.reloadConfiguration(row.how);
        // Settled once the list is read again and the answers to what
        // followed are in.
        ASSERT_TRUE(test::processEventsUntil([&] { return rig.hyprland.requests().contains(QStringLiteral("j/binds")); }, 2s));
        test::processEventsUntil([] { return false; }, 200ms);
        EXPECT_EQ(rig.boundEvents(), kAllEvents) << "each shortcut once, so that a Control+Tab moves one tab";
        EXPECT_FALSE(rig.hyprland.commands().join("\n").contains(row.luaAfter ? "keyword" : "eval"))
            << rig.hyprland.commands().join("\n").toStdString();
        // The watchdog's steps are in that language too.
        rig.kill();
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.boundEvents().isEmpty(); }, 3s))
            << rig.boundEvents().join(" | ").toStdString();
    }
}

TEST(HyprlandKeyboardHook, TheUsersBindingsByKeyCodeInLuaOrInASubmapStayTheirs)
{
    // hl.bind("CTRL + code:23", ...): j/binds shows neither key nor key code.
    test::FakeHyprland::Binding luaByCode;
    luaByCode.modmask = 4;
    luaByCode.dispatcher = QStringLiteral("__lua");
    luaByCode.arg = QStringLiteral("3");
    luaByCode.displayKey = QStringLiteral("CTRL + code:23");
    // bind = CTRL SHIFT, code:23, exec, foot inside "submap = resize".
    test::FakeHyprland::Binding inSubmap;
    inSubmap.modmask = 5;
    inSubmap.keycode = 23;
    inSubmap.submap = QStringLiteral("resize");
    inSubmap.dispatcher = QStringLiteral("exec");
    inSubmap.arg = QStringLiteral("foot");
    test::FakeHyprland::Binding luaInSubmap = luaByCode;
    luaInSubmap.modmask = 5;
    luaInSubmap.displayKey = QStringLiteral("CTRL + SHIFT + code:23");
    luaInSubmap.submap = QStringLiteral("resize");
    struct Row {
        const char *name;
        Release release;
        bool lua;
        test::FakeHyprland::Binding users;
        const char *left; // the shortcut left to it
        QStringList bound;
    };
    const Row rows[] = {
        {"hyprland.lua, by key code", Release::V0_56_2, true, luaByCode, "Ctrl+Tab", {"vexlo 48 393216", "vexlo 8 1179648"}},
        {"hyprland.lua on 0.56.0, whose JSON list is broken", Release::V0_56_0, true, luaByCode, "Ctrl+Tab",
         {"vexlo 48 393216", "vexlo 8 1179648"}},
        {"hyprland.conf, in a submap", Release::V0_51, false, inSubmap, "Ctrl+Shift+Tab", {"vexlo 48 262144", "vexlo 8 1179648"}},
        {"hyprland.lua, in a submap", Release::V0_56_1, true, luaInSubmap, "Ctrl+Shift+Tab",
         {"vexlo 48 262144", "vexlo 8 1179648"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HookRig rig(row.release, row.lua);
        rig.hyprland.addUserBinding(row.users);
        ASSERT_TRUE(rig.start()) << rig.log.join("\n").toStdString();
        EXPECT_EQ(rig.hook->grab(kShortcuts), 2);
        EXPECT_EQ(rig.boundEvents(), row.bound);
        EXPECT_TRUE(rig.log.contains(QStringLiteral("Your Hyprland configuration binds %1 already; Vexlo leaves that shortcut to it")
                                         .arg(QLatin1String(row.left))))
            << rig.log.join("\n").toStdString();
        rig.hook->stop();
        ASSERT_EQ(rig.hyprland.bindings().size(), 1u) << "removing ours took the user's with it";
        EXPECT_EQ(rig.hyprland.bindings()[0].submap, row.users.submap);
    }
}

TEST(HyprlandKeyboardHook, NothingIsBoundWhileALayerSurfaceMayHoldTheKeyboard)
{
    HookRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.hook->grab(kShortcuts), 3);
    ASSERT_EQ(rig.boundEvents(), kAllEvents);
    struct Step {
        const char *name;
        const char *event;
        QString data;
        QStringList bound;
    };
    const Step steps[] = {
        {"a launcher opens and takes the keyboard, with no word of it", "openlayer", "launcher", {}},
        {"it closes: the browser has the keyboard again", "closelayer", "launcher", kAllEvents},
        {"our own modifier watch takes the keyboard during a switch", "openlayer", "vexlo-keys", kAllEvents},
        {"and lets go", "closelayer", "vexlo-keys", kAllEvents},
        {"a bar starts again", "openlayer", "waybar", {}},
        {"a window has the focus: no layer has the keyboard", "activewindowv2", address(kChromiumWindow), kAllEvents},
        {"the bar's surface closes much later", "closelayer", "waybar", kAllEvents},
        {"two launchers of one kind", "openlayer", "rofi", {}},
        {"the second", "openlayer", "rofi", {}},
        {"one closes", "closelayer", "rofi", {}},
        {"the other closes", "closelayer", "rofi", kAllEvents},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        rig.send(step.event, step.data);
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.boundEvents() == step.bound; }, 1s))
            << rig.boundEvents().join(" | ").toStdString();
    }
    // A Control+Tab typed into a launcher is not a switch, even when its
    // event was on its way as the launcher opened.
    rig.send("openlayer", QStringLiteral("launcher"));
    rig.send("custom", QStringLiteral("vexlo 48 262144"));
    EXPECT_TRUE(rig.events.isEmpty()) << rig.events.join(", ").toStdString();
    EXPECT_EQ(rig.hook->frontmostApplication(), QStringLiteral("org.chromium.Chromium"));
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
        // The extension's popup shows why in Hyprland's terms, never its
        // own advice about X11.
        EXPECT_TRUE(rig.hook->unavailableReason().contains(QLatin1String("Hyprland")))
            << rig.hook->unavailableReason().toStdString();
        EXPECT_FALSE(rig.hook->unavailableReason().contains(QLatin1String("X11")));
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
    // The real watchdog when a test asks for one, borrowed as the hook's is.
    std::unique_ptr<Watchdog> watchdog;
    HyprlandDesktopWindows windows;

    explicit WindowsRig(bool lua = false, Release release = Release::V0_56_2, bool withWatchdog = false)
        : hyprland(release, lua)
        , watchdog(withWatchdog ? std::make_unique<Watchdog>([this](const QString &line) { log << line; }, test::vexloBinary())
                                : nullptr)
        , windows({{hyprland.requestSocket(), hyprland.eventSocket()},
                   [](pid_t pid) { return pid == kVexlo || pid == ::getpid(); },
                   [this](const QString &line) { log << line; }, 300ms,
                   watchdog ? std::shared_ptr<Watchdog>(watchdog.get(), [](Watchdog *) {}) : nullptr})
    {
    }
    // The requests that set window rules, since the last clearCommands().
    int ruleRequests() const
    {
        int count = 0;
        for (const QString &request : hyprland.requests()) {
            const bool rule = request.contains(QLatin1String("windowrule")) || request.contains(QLatin1String("window_rule"));
            if (rule && !request.contains(QLatin1String("enable 0"))
                && !request.contains(QLatin1String("enabled = false")))
                ++count;
        }
        return count;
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
        EXPECT_EQ(rig.hyprland.rules().size(), 2) << "sent once, before the panel maps";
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
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.hyprland.rules().size() == 2; }, 2s));
        rig.windows.hidePanel(switcher);
        EXPECT_FALSE(switcher.isVisible());
        EXPECT_TRUE(rig.log.isEmpty()) << rig.log.join("\n").toStdString();
    }
}

TEST(HyprlandDesktopWindows, RulesGoOnceForEachConfigurationAndARefusalIsNotRepeated)
{
    using Reload = test::FakeHyprland::Reload;
    struct Row {
        const char *name;
        Release release;
        bool lua;
        qsizetype rules; // as Hyprland holds them
    };
    const Row rows[] = {
        {"0.51, nameless rules", Release::V0_51, false, 9},
        {"0.53, hyprland.conf", Release::V0_53, false, 2},
        {"0.56, hyprland.lua", Release::V0_56_2, true, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WindowsRig rig(row.lua, row.release);
        QWidget switcher;
        switcher.setWindowTitle(QStringLiteral("Vexlo switcher"));
        rig.windows.showPanel(switcher, QRect(320, 240, 640, 160), [] {});
        EXPECT_EQ(rig.hyprland.rules().size(), row.rules) << rig.hyprland.rules().join("\n").toStdString();
        ASSERT_TRUE(test::processEventsUntil([&] { return rig.hyprland.eventClients() > 0; }, 2s));
        rig.hyprland.clearCommands();
        for (int showing = 0; showing < 3; ++showing) {
            rig.windows.hidePanel(switcher);
            rig.windows.showPanel(switcher, QRect(320, 240, 640, 160), [] {});
        }
        EXPECT_EQ(rig.ruleRequests(), 0) << "sent again at a showing";
        for (const Reload how : {Reload::Reads, Reload::LuaFailsToLoad}) {
            rig.hyprland.clearCommands();
            rig.hyprland.reloadConfiguration(how);
            EXPECT_TRUE(test::processEventsUntil([&] { return rig.ruleRequests() > 0; }, 2s));
            test::processEventsUntil([] { return false; }, 100ms);
            EXPECT_EQ(rig.hyprland.rules().size(), row.rules) << rig.hyprland.rules().join("\n").toStdString();
        }
        rig.windows.hidePanel(switcher);
        EXPECT_TRUE(rig.log.isEmpty()) << rig.log.join("\n").toStdString();
    }
    {
        SCOPED_TRACE("a release that refuses them");
        WindowsRig rig;
        auto refused = std::make_shared<std::atomic<int>>(0);
        rig.hyprland.setAnswer([refused](const QByteArray &request) -> std::optional<QByteArray> {
            if (!request.contains("windowrule"))
                return std::nullopt;
            ++*refused;
            return "invalid field type no_focus";
        });
        QWidget switcher;
        switcher.setWindowTitle(QStringLiteral("Vexlo switcher"));
        for (int showing = 0; showing < 3; ++showing) {
            rig.windows.showPanel(switcher, QRect(320, 240, 640, 160), [] {});
            rig.windows.hidePanel(switcher);
        }
        EXPECT_EQ(refused->load(), 1);
        EXPECT_EQ(rig.log.filter(QStringLiteral("window rules")).size(), 1) << rig.log.join("\n").toStdString();
    }
}

TEST(HyprlandDesktopWindows, TheWatchdogTakesOurWindowRulesAwayOnceWeAreGone)
{
    struct Row {
        const char *name;
        Release release;
        hypr::Flavour flavour;
    };
    const Row rows[] = {
        {"0.51, nameless rules", Release::V0_51, {{0, 51, 1}, false}},
        {"0.53 on, hyprland.conf", Release::V0_53, {{0, 53, 3}, false}},
        {"0.55 on, hyprland.lua", Release::V0_56_2, {{0, 56, 2}, true}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WindowsRig rig(row.flavour.lua, row.release, true);
        // Another Vexlo process's rules, which are its own to take away.
        const QStringList others = hypr::windowRules(row.flavour, kVexlo);
        const auto reply = hypr::request(rig.hyprland.requestSocket(), hypr::batch(others), 1s, nullptr);
        ASSERT_TRUE(reply);
        ASSERT_EQ(hypr::batchError(*reply, others.size()), std::nullopt);
        const QStringList theirs = rig.hyprland.rules();
        QWidget switcher;
        switcher.setWindowTitle(QStringLiteral("Vexlo switcher"));
        rig.windows.showPanel(switcher, QRect(320, 240, 640, 160), [] {});
        rig.windows.hidePanel(switcher);
        ASSERT_EQ(rig.hyprland.rules().size(), 2 * theirs.size());
        // We are killed: the watchdog's channel closes.
        rig.watchdog.reset();
        EXPECT_TRUE(test::processEventsUntil([&] { return rig.hyprland.rules() == theirs; }, 3s))
            << rig.hyprland.rules().join("\n").toStdString();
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
        bool lua = false;
    };
    test::FakeHyprland::Binding ctrlTab;
    ctrlTab.modmask = 4;
    ctrlTab.key = QStringLiteral("Tab");
    ctrlTab.dispatcher = QStringLiteral("cyclenext");
    test::FakeHyprland::Binding ctrlShiftTab = ctrlTab;
    ctrlShiftTab.modmask = 5;
    test::FakeHyprland::Binding luaByCode; // hl.bind("CTRL + code:23", ...)
    luaByCode.modmask = 4;
    luaByCode.dispatcher = QStringLiteral("__lua");
    luaByCode.arg = QStringLiteral("3");
    luaByCode.displayKey = QStringLiteral("CTRL + code:23");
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
        {"by key code in hyprland.lua, which the JSON list shows without its key", Release::V0_56_2, {luaByCode}, nullptr,
         {QStringLiteral("Ctrl+Tab is bound in your Hyprland configuration, so Vexlo leaves it to that binding. Remove "
                         "or change it there, or choose another shortcut here, to use it for Vexlo.")},
         {}, true},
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
        test::FakeHyprland hyprland(row.release, row.lua);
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
