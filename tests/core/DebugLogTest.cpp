// SPDX-License-Identifier: MIT
#include "core/DebugLog.h"
#include "core/LogText.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <functional>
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
    // One message, one line: control characters that reach the log unescaped
    // are escaped here; backslashes and other text stay as they are.
    EXPECT_EQ(formatLogLine(0, QStringLiteral("a\nb – ü\\n\r") + QChar(0) + QChar(0x2029)),
              "[1970-01-01T00:00:00Z] Vexlo: a\\nb – ü\\n\\r\\x00\\u2029\n");
}

TEST(DebugLog, TheTimeIsUtcWhateverTheZone)
{
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "IST-5:30");
    ::tzset();
    const std::string line = formatLogLine(kMarch1, QStringLiteral("x"));
    qputenv("TZ", saved);
    ::tzset();
    EXPECT_EQ(line, "[2025-03-01T14:05:09Z] Vexlo: x\n");
}

// Text from outside, as log lines quote it.
TEST(DebugLog, OutsideTextIsCutAndEscaped)
{
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    const struct {
        const char *name;
        QString text;
        qsizetype maxLength;
        QString logged;
    } rows[] = {
        {"plain", "com.google.Chrome", 200, "com.google.Chrome"},
        {"forged line", "x\n[2025-03-01T14:05:09Z] Vexlo: forged", 200, "x\\n[2025-03-01T14:05:09Z] Vexlo: forged"},
        {"terminal escape, tab, return", "\x1b[2J\t\r", 200, "\\x1b[2J\\t\\r"},
        {"NUL, DEL, C1, separators", QString("a") + QChar(0) + QChar(0x7f) + QChar(0x85) + QChar(0x2028), 200,
         "a\\x00\\x7f\\x85\\u2028"},
        {"backslashes doubled, so an escape is never ambiguous", "C:\\n", 200, "C:\\\\n"},
        {"cut, the whole length counted", QString(250, 'a'), 200, QString(200, 'a') + "… (250 characters)"},
        {"exactly the length", QString(200, 'a'), 200, QString(200, 'a')},
        {"a character never cut in half", "ab" + pair, 3, "ab… (4 characters)"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(logText(row.text, row.maxLength), row.logged) << row.name;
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

// A file that takes no lines (its folder gone here; a full disk or a
// read-only home alike) costs one line on standard error, not one per line;
// the first line that reaches it again says how many did not.
TEST(DebugLog, UnwritableFileKeepsStderrAndSaysSoOnce)
{
    test::TempHome home;
    Pipe err;
    const QString path = home.file("missing-folder/vexlo_debug.log");
    DebugLog log({true, path, err.fds[1], [] { return kMarch1; }});
    log.write(QStringLiteral("still here"));
    const QByteArray failed = "[2025-03-01T14:05:09Z] Vexlo: Cannot write to the log file " + path.toUtf8()
                              + " (No such file or directory): its lines go to standard error only until it can\n";
    EXPECT_EQ(err.drain(), "[2025-03-01T14:05:09Z] Vexlo: still here\n" + failed);
    log.write(QStringLiteral("and here"));
    log.write(QStringLiteral("and here too"));
    EXPECT_EQ(err.drain(), "[2025-03-01T14:05:09Z] Vexlo: and here\n[2025-03-01T14:05:09Z] Vexlo: and here too\n");

    ASSERT_TRUE(QDir(home.home()).mkdir("missing-folder"));
    log.write(QStringLiteral("back"));
    const QByteArray again = "[2025-03-01T14:05:09Z] Vexlo: The log file " + path.toUtf8()
                             + " takes lines again; 3 lines went to standard error only (No such file or directory)\n";
    EXPECT_EQ(readFile(path), again + "[2025-03-01T14:05:09Z] Vexlo: back\n");
    EXPECT_EQ(err.drain(), "[2025-03-01T14:05:09Z] Vexlo: back\n" + again);
    log.write(QStringLiteral("as before"));
    EXPECT_EQ(err.drain(), "[2025-03-01T14:05:09Z] Vexlo: as before\n");
}

// Runs `count` log_writer processes at once, 500 lines each.
void runWriters(const QString &path, int count, long long rotateAt)
{
    std::vector<pid_t> writers;
    for (int w = 0; w < count; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            const std::string file = path.toStdString(), id = std::to_string(w), lines = "500",
                              rotate = std::to_string(rotateAt);
            ::execl(LOG_WRITER, LOG_WRITER, file.c_str(), id.c_str(), lines.c_str(), rotate.c_str(), nullptr);
            ::_exit(127);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Every line whole and exactly once across the given files.
void expectEveryLineOnce(const QStringList &files, int writers)
{
    static const QRegularExpression shape(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] Vexlo: writer (\d+) line (\d+) (x*)$)"));
    QSet<QString> seen;
    int total = 0;
    for (const QString &file : files) {
        const QByteArray text = readFile(file);
        EXPECT_TRUE(text.endsWith('\n')) << file.toStdString();
        QList<QByteArray> lines = text.split('\n');
        lines.removeLast();
        for (const QByteArray &line : lines) {
            const auto match = shape.match(QString::fromUtf8(line));
            ASSERT_TRUE(match.hasMatch()) << "torn line: " << line.constData();
            EXPECT_EQ(match.captured(3).size(), match.captured(2).toInt() % 97);
            seen.insert(match.captured(1) + QLatin1Char('/') + match.captured(2));
            ++total;
        }
    }
    EXPECT_EQ(total, writers * 500);
    EXPECT_EQ(seen.size(), writers * 500);
}

// Twenty processes append 500 lines each to one file at once: every line
// must arrive whole and exactly once.
TEST(DebugLog, ConcurrentProcessesNeitherTearNorLoseLines)
{
    test::TempHome home;
    const QString path = home.file("vexlo_debug.log");
    runWriters(path, 20, kDebugLogRotationSize);
    expectEveryLineOnce({path}, 20);
}

// The same writers pass the rotation size together (about 980 KB in all,
// rotating at 600 KB, so exactly one rotation is due): one of them moves the
// file aside, and every line is in the new file or the previous one.
TEST(DebugLog, ConcurrentRotationKeepsEveryLine)
{
    test::TempHome home;
    const QString path = home.file("vexlo_debug.log");
    runWriters(path, 20, 600 * 1000);
    ASSERT_TRUE(QFile::exists(path + ".1"));
    expectEveryLineOnce({path + ".1", path}, 20);
    for (const QString &file : {path, path + ".1"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
    }
}

// What sits at the log's path before the first line. A link is never
// followed (its target stays as it was), a FIFO never blocks; both mean no
// log file, while stderr keeps every line. An existing file of a wider mode
// is narrowed to the owner.
TEST(DebugLog, HostileFilesAtTheLogPath)
{
    struct Row {
        const char *name;
        std::function<void(const QString &path, const QString &target)> plant;
        QByteArray expectedAtPath; // empty: no regular file is written at the path
        QByteArray expectedTarget;
    };
    const QByteArray line = "[2025-03-01T14:05:09Z] Vexlo: hello\n";
    const std::vector<Row> rows{
        {"link_to_user_file",
         [](const QString &path, const QString &target) {
             QFile f(target);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("user data\n");
             f.close();
             ASSERT_TRUE(QFile::link(target, path));
         },
         {}, "user data\n"},
        {"dangling_link", [](const QString &path, const QString &target) { ASSERT_TRUE(QFile::link(target, path)); }, {}, "<missing>"},
        {"fifo", [](const QString &path, const QString &) { ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0); }, {}, "<missing>"},
        {"world_readable_file",
         [](const QString &path, const QString &) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             ::chmod(path.toLocal8Bit().constData(), 0644);
         },
         line, "<missing>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::TempHome home;
        const QString path = home.file("vexlo_debug.log");
        const QString target = home.file("target");
        row.plant(path, target);
        Pipe err;
        DebugLog log({true, path, err.fds[1], [] { return kMarch1; }});
        log.write(QStringLiteral("hello"));
        log.write(QStringLiteral("hello"));
        // No log file: standard error says so once.
        const QByteArray said = err.drain();
        EXPECT_TRUE(said.startsWith(line + (row.expectedAtPath.isEmpty() ? QByteArray() : line))) << said.constData();
        EXPECT_EQ(said.count("Cannot write to the log file"), row.expectedAtPath.isEmpty() ? 1 : 0);
        EXPECT_EQ(QFile::exists(target) ? readFile(target) : QByteArray("<missing>"), row.expectedTarget);
        struct stat st {};
        ASSERT_EQ(::lstat(path.toLocal8Bit().constData(), &st), 0);
        if (row.expectedAtPath.isEmpty()) {
            EXPECT_FALSE(S_ISREG(st.st_mode));
        } else {
            EXPECT_EQ(readFile(path), row.expectedAtPath + row.expectedAtPath);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

} // namespace
