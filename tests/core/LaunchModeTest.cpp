// SPDX-License-Identifier: MIT
#include "core/LaunchMode.h"
#include "platform/fakes/FakeProcessFacts.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vexlo;

namespace {

// Each row gives isLaunchedDirectly one set of process facts and states the verdict together with
// the exact log. The log matters as much as the verdict, because it shows which checks ran before
// the answer was reached. An empty stdinType stands for an fstat that failed.
struct LaunchCase {
    const char *name;
    QStringList args;
    pid_t ppid;
    std::optional<unsigned> stdinType;
    bool terminal;
    bool direct;
    QStringList log;
};

const QString kExtArg = QStringLiteral("Detected chrome-extension:// arg - launched via native messaging");

// The checks run in the order argument, parent PID, stdin type, terminal, and the first that
// settles the matter ends them. With the extension argument, parent PID 1 and a terminal all at
// once, the row expects the argument's line alone. A pipe means the browser. Any other stdin is
// direct even when the isatty line says false, as the regular file and socket rows show.
std::vector<LaunchCase> launchCases()
{
    const QStringList ext{"/usr/bin/vexlo", "chrome-extension://abc/"};
    const QStringList bare{"/usr/bin/vexlo"};
    return {
        {"extension_argument_wins_over_init_parent", ext, 1, S_IFCHR, true, false, {kExtArg}},
        {"extension_argument_anywhere", {"/usr/bin/vexlo", "--flag", "chrome-extension://abc/", "x"}, 900, S_IFIFO, false,
         false, {kExtArg}},
        {"init_parent_with_pipe_is_direct", bare, 1, S_IFIFO, false, true,
         {"Parent PID is 1 (launchd) - launched directly"}},
        {"pipe_without_argument_is_browser", bare, 900, S_IFIFO, false, false, {"stdin mode: 4096, isPipe: true"}},
        {"terminal_is_direct", bare, 900, S_IFCHR, true, true, {"stdin mode: 8192, isPipe: false", "isatty check: true"}},
        {"regular_file_is_direct", bare, 900, S_IFREG, false, true,
         {"stdin mode: 32768, isPipe: false", "isatty check: false"}},
        {"socket_is_direct", bare, 900, S_IFSOCK, false, true, {"stdin mode: 49152, isPipe: false", "isatty check: false"}},
        {"failed_fstat_goes_on_to_isatty", bare, 900, std::nullopt, false, true, {"isatty check: false"}},
        {"argument_prefix_must_begin_the_argument", {"/usr/bin/vexlo", "xchrome-extension://abc/"}, 900, S_IFCHR, true,
         true, {"stdin mode: 8192, isPipe: false", "isatty check: true"}},
    };
}

class LaunchModeTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchModeTest, DecidesAndLogs)
{
    const LaunchCase &c = GetParam();
    FakeProcessFacts process;
    process.args = c.args;
    process.ppid = c.ppid;
    process.stdinType = c.stdinType;
    process.terminal = c.terminal;
    test::LogCapture capture;
    EXPECT_EQ(isLaunchedDirectly(process), c.direct);
    // Comparing the whole list also fails when a later check runs although an earlier one had
    // decided.
    EXPECT_EQ(capture.lines(), c.log);
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, LaunchModeTest, ::testing::ValuesIn(launchCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
