// SPDX-License-Identifier: MIT
#include "core/DebugLog.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexlo;

namespace {

struct Pipe {
    int fds[2]{-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    QByteArray drain() const
    {
        QByteArray out;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, got);
        return out;
    }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr std::time_t kMarch1 = 1740837909; // 2025-03-01T14:05:09Z

TEST(DebugLog, LineFormat)
{
    EXPECT_EQ(formatLogLine(kMarch1, QStringLiteral("Ready message sent")),
              "[2025-03-01T14:05:09Z] Vexlo: Ready message sent\n");
    // No escaping: a line feed in the message is written as it is.
    EXPECT_EQ(formatLogLine(0, QStringLiteral("a\nb – ü")), "[1970-01-01T00:00:00Z] Vexlo: a\nb – ü\n");
}

TEST(DebugLog, WritesStderrAndOwnerOnlyFile)
{
    test::TempHome home;
    const QString path = home.file("vexlo_debug.log");
    Pipe err;
    DebugLog log({true, path, err.fds[1], [] { return kMarch1; }});
    log.write(QStringLiteral("first"));
    log.write(QStringLiteral("second"));
    const QByteArray expected = "[2025-03-01T14:05:09Z] Vexlo: first\n[2025-03-01T14:05:09Z] Vexlo: second\n";
    EXPECT_EQ(err.drain(), expected);
    EXPECT_EQ(readFile(path), expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A deleted file is created again by the next line.
    QFile::remove(path);
    log.write(QStringLiteral("third"));
    EXPECT_EQ(readFile(path), "[2025-03-01T14:05:09Z] Vexlo: third\n");
}

TEST(DebugLog, DisabledWritesNothing)
{
    test::TempHome home;
    const QString path = home.file("vexlo_debug.log");
    Pipe err;
    DebugLog log({false, path, err.fds[1], {}});
    log.write(QStringLiteral("nothing"));
    EXPECT_TRUE(err.drain().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DebugLog, UnwritableFileKeepsStderr)
{
    test::TempHome home;
    Pipe err;
    DebugLog log({true, home.file("missing-folder/vexlo_debug.log"), err.fds[1], [] { return kMarch1; }});
    log.write(QStringLiteral("still here"));
    EXPECT_EQ(err.drain(), "[2025-03-01T14:05:09Z] Vexlo: still here\n");
}

// Twenty processes append 500 lines each to one file at once: every line
// must arrive whole and exactly once.
TEST(DebugLog, ConcurrentProcessesNeitherTearNorLoseLines)
{
    test::TempHome home;
    const QString path = home.file("vexlo_debug.log");
    constexpr int kWriters = 20;
    constexpr int kLines = 500;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            const std::string file = path.toStdString(), id = std::to_string(w), count = std::to_string(kLines);
            ::execl(LOG_WRITER, LOG_WRITER, file.c_str(), id.c_str(), count.c_str(), nullptr);
            ::_exit(127);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const QList<QByteArray> lines = readFile(path).split('\n');
    ASSERT_EQ(lines.size(), kWriters * kLines + 1); // the last split piece is empty
    EXPECT_TRUE(lines.last().isEmpty());
    static const QRegularExpression shape(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] Vexlo: writer (\d+) line (\d+) (x*)$)"));
    QSet<QString> seen;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const auto match = shape.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(match.hasMatch()) << "torn line: " << lines[i].constData();
        EXPECT_EQ(match.captured(3).size(), match.captured(2).toInt() % 97);
        seen.insert(match.captured(1) + QLatin1Char('/') + match.captured(2));
    }
    EXPECT_EQ(seen.size(), kWriters * kLines);
}

} // namespace
