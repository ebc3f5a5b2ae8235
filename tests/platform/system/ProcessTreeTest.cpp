// SPDX-License-Identifier: MIT
#include "platform/system/ProcessTree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vexlo;

// A command name may itself hold spaces and parentheses, so only what follows the last ')' can be
// split by position: state first, parent second. For "1234 (a) b) S 42 1 1" that leaves "S 42 1 1"
// and parent 42; cutting at the first ')' would put "S" where the parent belongs.
TEST(ProcessTree, StatLineParsedAfterTheLastParenthesis)
{
    // Zero is a real answer, the parent of pid 1, so a line that cannot be parsed must give
    // nullopt instead.
    const std::pair<QByteArray, std::optional<pid_t>> rows[] = {
        {"1234 (chromium) S 987 1234 1234 0 -1", 987},
        {"1234 (a) b) S 42 1 1", 42},       // a command name with ") " in it
        {"1234 (x (y) z)) R 7 0 0", 7},
        {"1 (systemd) S 0 1 1", 0},
        {"1234 (trunc", std::nullopt},
        {"1234 (x) S", std::nullopt},
        {"1234 (x) S abc", std::nullopt},
    };
    for (const auto &[line, parent] : rows)
        EXPECT_EQ(parentFromStatLine(line), parent) << line.constData();
}

TEST(ProcessTree, ReadsTheRealProcTable)
{
    ProcProcessTree tree;
    EXPECT_EQ(tree.ownParent(), ::getppid());
    EXPECT_EQ(tree.parentOf(::getpid()), ::getppid());
    EXPECT_EQ(tree.executableOf(::getpid()), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
}

TEST(ProcessTree, VanishedProcessReadsAsParentZero)
{
    QTemporaryDir proc;
    QDir(proc.path()).mkpath(QStringLiteral("77"));
    QFile garbled(proc.path() + QStringLiteral("/77/stat"));
    ASSERT_TRUE(garbled.open(QIODevice::WriteOnly));
    garbled.write("77 (x");
    // Closing flushes QFile's buffer; until then the tree could read an empty stat file.
    garbled.close();

    ProcProcessTree tree(proc.path());
    EXPECT_EQ(tree.parentOf(76), 0);
    EXPECT_EQ(tree.parentOf(77), std::nullopt);
    EXPECT_EQ(tree.executableOf(76), std::nullopt);
}
