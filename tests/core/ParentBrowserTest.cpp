// SPDX-License-Identifier: MIT
// Finding the browser that started this instance.
#include "core/ParentBrowser.h"
#include "platform/fakes/FakeProcessTree.h"
#include "platform/system/BrowserIdentity.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// One call of matchOwnerBrowser and its result. An empty owner means that no rule applies. An
// owner with no log lines is also possible, because several rules match silently.
struct RuleCase {
    const char *name;
    QString bundleId;
    QString appName;
    QSet<QString> enabled;
    std::optional<QString> owner;
    QStringList logLines;
};

// Must stay above the table, which copies it: objects in one source file are initialised from top
// to bottom.
const QSet<QString> noneEnabled;

// The order of the rules decides. An enabled exact id comes first, then the Canary and Dev
// prefixes, then the word Chrome in the id or the name. Were the word tested before the prefixes,
// "com.google.Chrome.canary.helper" would be taken for plain Chrome. Words are matched with their
// case, so "org.Brave.helper" matches while "com.brave.Browser" does not, and it is recognised
// only when enabled. For Brave and Edge the name does not help: "Microsoft Edge" contains the word
// and still gives no owner.
const RuleCase ruleCases[] = {
    {"EnabledExactIdFirst", "com.brave.Browser", "Brave", {"com.brave.Browser"}, "com.brave.Browser",
     {"Found browser at level 3: com.brave.Browser with PID 77"}},
    {"EnabledWinsOverChromePattern", "com.google.Chrome.canary", "Google Chrome Canary", {"com.google.Chrome.canary"},
     "com.google.Chrome.canary", {"Found browser at level 3: com.google.Chrome.canary with PID 77"}},
    {"CanaryPrefix", "com.google.Chrome.canary.helper", "", noneEnabled, "com.google.Chrome.canary",
     {"Found Chrome Canary helper process with PID 77"}},
    {"DevPrefix", "com.google.Chrome.dev", "Google Chrome Dev", noneEnabled, "com.google.Chrome.dev",
     {"Found Chrome Dev helper process with PID 77"}},
    {"ChromeInId", "com.google.Chrome", "Google Chrome", noneEnabled, "com.google.Chrome",
     {"Found Chrome-related process, assuming com.google.Chrome with PID 77"}},
    {"ChromeOnlyInName", "org.example.app", "My Chrome Thing", noneEnabled, "com.google.Chrome",
     {"Found Chrome-related process, assuming com.google.Chrome with PID 77"}},
    {"ChromeIsCaseSensitive", "org.example.chrome", "chrome", noneEnabled, std::nullopt, {}},
    {"Helium", "net.imput.helium", "Helium", noneEnabled, "net.imput.helium", {"Found Helium-related process with PID 77"}},
    {"HeliumWord", "org.Helium.x", "", noneEnabled, "net.imput.helium", {"Found Helium-related process with PID 77"}},
    {"BraveWord", "org.Brave.helper", "", noneEnabled, "com.brave.Browser", {}},
    {"BravesOwnIdLacksCapitalBrave", "com.brave.Browser", "Brave", noneEnabled, std::nullopt, {}},
    {"EdgeWord", "com.Edge.helper", "", noneEnabled, "com.microsoft.edgemac", {}},
    {"EdgesOwnIdLacksCapitalEdge", "com.microsoft.edgemac", "Microsoft Edge", noneEnabled, std::nullopt, {}},
    {"Thorium", "org.chromium.Thorium", "Thorium", noneEnabled, "org.chromium.Thorium", {}},
    {"Comet", "ai.perplexity.comet", "Comet", noneEnabled, "ai.perplexity.comet", {}},
    {"Atlas", "com.openai.atlas", "ChatGPT Atlas", noneEnabled, "com.openai.atlas", {}},
    {"ChromiumNotEnabled", "org.chromium.Chromium", "Chromium", noneEnabled, std::nullopt, {}},
    {"VivaldiNotEnabled", "com.vivaldi.Vivaldi", "Vivaldi", {"org.chromium.Chromium"}, std::nullopt, {}},
};

class OwnerRuleTest : public ::testing::TestWithParam<RuleCase> {};

} // namespace

TEST_P(OwnerRuleTest, FirstMatchingRuleDecides)
{
    const RuleCase &row = GetParam();
    LogCapture log;
    // Level 3 and PID 77 play no part in choosing a rule. They are fixed values to look for in the
    // log lines and in the result.
    const auto owner = matchOwnerBrowser(3, 77, row.bundleId, row.appName, row.enabled);
    // Stops the test when only one side has an owner, so that the expected owner can be
    // dereferenced below.
    ASSERT_EQ(owner.has_value(), row.owner.has_value());
    if (owner) {
        EXPECT_EQ(owner->bundleId, *row.owner);
        EXPECT_EQ(owner->pid, 77);
    }
    EXPECT_EQ(log.lines(), row.logLines);
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnerRuleTest, ::testing::ValuesIn(ruleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Where each package puts the browser's executable, as its file list or build
// recipe says: one row per install the identity table knows, and the paths it
// must not take for a browser.
TEST(BrowserIdentity, ExecutablesOfTheBrowsersPackagesMapToCatalogueIds)
{
    // A null id marks a path that must not be recognised. Such rows guard against matching too
    // loosely: the Chrome path below a home directory ends just like the real one and must still
    // be refused.
    const std::pair<const char *, const char *> rows[] = {
        // the makers' own .deb and .rpm
        {"/opt/google/chrome/chrome", "com.google.Chrome"},
        {"/opt/google/chrome-beta/chrome", "com.google.Chrome.beta"},
        {"/opt/google/chrome-unstable/chrome", "com.google.Chrome.dev"},
        {"/opt/google/chrome-canary/chrome", "com.google.Chrome.canary"},
        {"/opt/brave.com/brave/brave", "com.brave.Browser"},
        {"/opt/microsoft/msedge/msedge", "com.microsoft.edgemac"},
        {"/opt/vivaldi/vivaldi-bin", "com.vivaldi.Vivaldi"},
        {"/usr/lib/x86_64-linux-gnu/opera/opera", "com.operasoftware.Opera"},
        {"/usr/lib64/opera/opera", "com.operasoftware.Opera"},
        {"/usr/lib/x86_64-linux-gnu/opera-gx/opera", "com.operasoftware.OperaGX"},
        {"/opt/helium/helium", "net.imput.helium"},
        {"/opt/chromium.org/thorium/thorium", "org.chromium.Thorium"},
        // the distributions' Chromium
        {"/usr/lib/chromium/chromium", "org.chromium.Chromium"},                   // Debian, Arch
        {"/usr/lib/chromium-browser/chromium-browser", "org.chromium.Chromium"},   // Ubuntu before the snap
        {"/usr/lib64/chromium-browser/chromium-browser", "org.chromium.Chromium"}, // Fedora
        {"/usr/lib64/chromium/chrome", "org.chromium.Chromium"},                   // openSUSE
        {"/usr/lib64/chromium/chromium", "org.chromium.Chromium"},                 // openSUSE, older
        {"/usr/lib64/chromium-browser/chrome", "org.chromium.Chromium"},           // Gentoo
        // not a browser Vexlo can serve
        {"/usr/bin/bash", nullptr},
        {"/usr/bin/chromium", nullptr}, // the wrapper script's interpreter never appears as exe
        {"/home/u/opt/google/chrome/chrome", nullptr},
        {"/snap/chromium/3000/usr/lib/chromium-browser/chrome", nullptr}, // in its sandbox: cannot start Vexlo
        {"/app/chromium/chromium", nullptr},                              // a Flatpak's, as /proc shows it
    };
    // A path that is not recognised gives an empty string here, so a missing entry is reported as
    // a plain mismatch and the loop goes on to the next row.
    for (const auto &[path, id] : rows) {
        const auto application = applicationForExecutable(QString::fromLatin1(path));
        if (id)
            EXPECT_EQ(application ? application->bundleId : QString(), QString::fromLatin1(id)) << path;
        else
            EXPECT_FALSE(application) << path;
    }
    // Every install outside a sandbox has its row above.
    for (const BrowserInstall &install : browserInstalls()) {
        // Sandboxed installs appear above only as paths that must be refused, so they cannot be
        // asked for a matching row.
        if (install.sandbox != Sandbox::None)
            continue;
        // Compares in the way the entry itself is meant to match: by the end of the path if it is
        // marked as a suffix, otherwise by the whole path. A row with a null id does not count as
        // cover, so an install added to the table without a row of its own fails here.
        const bool covered = std::any_of(std::begin(rows), std::end(rows), [&install](const auto &row) {
            const QString path = QString::fromLatin1(row.first), executable = QString::fromLatin1(install.executable);
            return row.second && (install.suffix ? path.endsWith(executable) : path == executable);
        });
        EXPECT_TRUE(covered) << install.package;
    }
}

namespace {

// Each test describes the process tree and the enabled ids first and then calls detect(). The log
// is captured from the moment the fixture is built.
class ParentWalkTest : public ::testing::Test {
protected:
    std::optional<DetectedBrowser> detect()
    {
        // The enabled ids are passed as a function, so the walk reads the set as it is at the time
        // of the call and not as it was when the fixture was made.
        return detectParentBrowser(tree, [this] { return enabled; });
    }
    FakeProcessTree tree;
    QSet<QString> enabled;
    LogCapture log;
};

// This path is one the identity table knows, while the shell below is not, so a walk past the
// shell logs only its parent.
const QString chromium = QStringLiteral("/usr/lib/chromium/chromium");
const QString shell = QStringLiteral("/usr/bin/bash");

} // namespace

// Level 0 is the direct parent of this process, not the process itself. A match ends the walk at
// once, so no line about the parent of PID 500 follows.
TEST_F(ParentWalkTest, EnabledParentFoundAtLevelZero)
{
    tree.parentOfSelf = 500;
    tree.add(500, 1, chromium);
    enabled = {"org.chromium.Chromium"};
    const auto owner = detect();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->bundleId, "org.chromium.Chromium");
    EXPECT_EQ(owner->pid, 500);
    EXPECT_EQ(log.lines(), (QStringList{"Starting parent detection from PID: 500", "Level 0: PID 500 = org.chromium.Chromium",
                                        "Found browser at level 0: org.chromium.Chromium with PID 500"}));
}

// The walk ends when the next parent is PID 1 and does not look at that process: init has a record
// here, yet no line for level 2 is expected.
TEST_F(ParentWalkTest, ShellUnderTerminalEndsAtInit)
{
    tree.parentOfSelf = 500;
    tree.add(500, 400, shell);
    tree.add(400, 1, QStringLiteral("/usr/bin/xterm"));
    tree.add(1, 0, QStringLiteral("/usr/lib/systemd/systemd"));
    EXPECT_FALSE(detect());
    EXPECT_EQ(log.lines(), (QStringList{"Starting parent detection from PID: 500", "Level 0: PID 500 parent is 400",
                                        "Level 1: PID 400 parent is 1",
                                        "Could not detect parent browser after walking tree"}));
}

// The starting PID is not held to the rule that stops at init. PID 1 is looked at once as level 0,
// and its parent 0 then ends the walk.
TEST_F(ParentWalkTest, ParentIsInit)
{
    tree.parentOfSelf = 1;
    tree.add(1, 0, QStringLiteral("/usr/lib/systemd/systemd"));
    EXPECT_FALSE(detect());
    EXPECT_EQ(log.lines(), (QStringList{"Starting parent detection from PID: 1", "Level 0: PID 1 parent is 0",
                                        "Could not detect parent browser after walking tree"}));
}

// Ten levels are examined, 0 to 9. Starting at 1000, level 9 is PID 1009, so the browser at 1010
// lies one step too far.
TEST_F(ParentWalkTest, TheEleventhAncestorIsNeverReached)
{
    // 1000 <- 1001 <- ... <- 1010, and the browser is the eleventh.
    tree.parentOfSelf = 1000;
    // Links 1000 to 1009 each to the next higher PID. The last of them points to 1010, the browser
    // added after the loop.
    for (pid_t pid = 1000; pid < 1010; ++pid)
        tree.add(pid, pid + 1, shell);
    tree.add(1010, 1, chromium);
    enabled = {"org.chromium.Chromium"};
    EXPECT_FALSE(detect());
    const QStringList lines = log.lines();
    EXPECT_TRUE(lines.contains("Level 9: PID 1009 parent is 1010"));
    // The lines are joined so that the text is searched for inside them. On the list itself,
    // contains would compare whole lines only.
    EXPECT_FALSE(lines.join('\n').contains("Level 10"));
    EXPECT_EQ(lines.last(), "Could not detect parent browser after walking tree");

    // One level shorter, it is found at level 9.
    log.clear();
    // The same tree entered one step higher: 1001 is now level 0, which makes 1010 level 9, the
    // last one examined.
    tree.parentOfSelf = 1001;
    const auto owner = detect();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, 1010);
    EXPECT_TRUE(log.lines().contains("Found browser at level 9: org.chromium.Chromium with PID 1010"));
}

// Recognising a program is not enough to make it the owner. Chromium is identified at level 0, but
// it is not enabled and no other rule covers it, so its parent is logged and the walk goes on.
TEST_F(ParentWalkTest, UnenabledBrowserIsWalkedThroughToAMatchingAncestor)
{
    // Chromium started under Brave, say: only Brave is enabled.
    tree.parentOfSelf = 500;
    tree.add(500, 600, chromium);
    tree.add(600, 1, QStringLiteral("/opt/brave.com/brave/brave"));
    enabled = {"com.brave.Browser"};
    const auto owner = detect();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->bundleId, "com.brave.Browser");
    EXPECT_EQ(owner->pid, 600);
    // Skips the starting line, which the other tests already check.
    EXPECT_EQ(log.lines().mid(1), (QStringList{"Level 0: PID 500 = org.chromium.Chromium", "Level 0: PID 500 parent is 600",
                                               "Level 1: PID 600 = com.brave.Browser",
                                               "Found browser at level 1: com.brave.Browser with PID 600"}));
}

// Three ways for a walk to end early without a browser. Each tree starts at PID 500, and the tail
// holds the lines expected between the starting line and the closing one. A process that is its
// own parent must end the walk after one line and not be repeated up to the level limit.
TEST_F(ParentWalkTest, WalkEnds)
{
    struct Row {
        const char *name;
        std::function<void(FakeProcessTree &)> build;
        QStringList tail;
    } rows[] = {
        {"vanished process reads as parent 0", [](FakeProcessTree &t) { t.add(500, 501, shell); },
         {"Level 0: PID 500 parent is 501", "Level 1: PID 501 parent is 0"}},
        {"unreadable record", [](FakeProcessTree &t) { t.add(500, 501, shell); t.processes[501] = {shell, std::nullopt}; },
         {"Level 0: PID 500 parent is 501", "sysctl failed at level 1"}},
        {"self-parented", [](FakeProcessTree &t) { t.add(500, 500, shell); }, {"Level 0: PID 500 parent is 500"}},
    };
    for (const Row &row : rows) {
        // A new tree for each row, so that records from the row before cannot lengthen the walk.
        FakeProcessTree fresh;
        fresh.parentOfSelf = 500;
        row.build(fresh);
        log.clear();
        EXPECT_FALSE(detectParentBrowser(fresh, [] { return QSet<QString>{}; })) << row.name;
        // The expected list is put together from the common first line, the row's own lines and
        // the common last line, so any extra level would show up as a difference.
        EXPECT_EQ(log.lines(), QStringList{"Starting parent detection from PID: 500"} << row.tail
                                   << "Could not detect parent browser after walking tree")
            << row.name;
    }
}
