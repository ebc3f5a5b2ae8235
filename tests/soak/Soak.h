// SPDX-License-Identifier: MIT
// What the soak tests share: the stand-in browser, the browsers enabled the
// way the setup window does it, who leads, which vexlo processes and locks
// are left, and the log lines that say something was lost.
#pragma once

#include "config/BrowserConfigManager.h"
#include "platform/fakes/FakeHttpClient.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/HostProcess.h"
#include "support/ProcessSample.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexlo::test::soak {

using Clock = std::chrono::steady_clock;

// The test command runs a short pass; VEXLO_SOAK=full runs the counts a
// release is checked with.
inline bool fullSoak() { return qEnvironmentVariable("VEXLO_SOAK") == QLatin1String("full"); }
inline int scaled(int full, int quick) { return fullSoak() ? full : quick; }

// The extension copy every manifest allows (extension/ loaded unpacked).
inline QString extensionOrigin() { return QStringLiteral("chrome-extension://" VEXLO_BUNDLED_EXTENSION_ID "/"); }

// A browser the identity table knows by the ending of its executable's path.
struct BrowserKind {
    QString folder;   // under the home folder: "<folder>/opera" is the executable
    QString bundleId;
};
inline const BrowserKind kOpera{QStringLiteral("opera"), QStringLiteral("com.operasoftware.Opera")};
inline const BrowserKind kOperaGX{QStringLiteral("opera-gx"), QStringLiteral("com.operasoftware.OperaGX")};

// Where one user's things are: the home folder, its config folder, and the
// folder the stand-in browsers' executables are copied to.
struct Place {
    QString home;
    QString programs;
    Place(const TempHome &temp) : home(temp.home()), programs(temp.home()) {}
    Place(QString homeFolder, QString programFolder) : home(std::move(homeFolder)), programs(std::move(programFolder)) {}
    QString config() const { return home + QStringLiteral("/.config"); }
    QString file(const QString &name) const { return home + QLatin1Char('/') + name; }
    QString program(const BrowserKind &kind) const { return programs + QLatin1Char('/') + kind.folder + QStringLiteral("/opera"); }
    QString manifest(const BrowserKind &kind) const
    {
        return config() + QLatin1Char('/') + kind.folder + QStringLiteral("/NativeMessagingHosts/com.vexlo.native.json");
    }
};

// Enables the browsers as the setup window does (settings and manifests
// naming the vexlo under test) and puts the stand-in where each one's
// executable is looked for.
inline void installBrowsers(const Place &place, const std::vector<BrowserKind> &kinds,
                            const std::optional<ShortcutsConfiguration> &shortcuts = std::nullopt)
{
    FakeScheduler scheduler;
    FakeNotificationCenter center(scheduler);
    FakeHttpClient http;
    BrowserConfigManager config({Folders{place.home, place.config()}, scheduler, center, http,
                                 QUrl(QStringLiteral("http://127.0.0.1:9")),
                                 [] { return std::optional<QString>(vexloBinary()); }});
    for (const BrowserKind &kind : kinds) {
        config.enableBrowser(kind.bundleId);
        QDir().mkpath(QFileInfo(place.program(kind)).path());
        QFile::copy(QStringLiteral(STANDIN_BROWSER), place.program(kind));
        QFile::setPermissions(place.program(kind), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (shortcuts) {
        config.setShortcuts(*shortcuts);
        config.saveShortcuts();
    }
}

// The kernel's word on a process's end: a pidfd, readable once it ended,
// taken while the process is known to be alive.
class ProcessEnd {
public:
    explicit ProcessEnd(pid_t pid) : m_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ProcessEnd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProcessEnd(const ProcessEnd &) = delete;
    ProcessEnd &operator=(const ProcessEnd &) = delete;
    bool valid() const { return m_fd >= 0; }
    bool waitFor(std::chrono::milliseconds limit) const
    {
        pollfd p{m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&p, 1, int(std::max<long long>(0, limit.count()))) == 1;
    }

private:
    int m_fd;
};

// The test process takes in the hosts whose browser died, as init would,
// so that their exit status can be read.
inline void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Exit status of an adopted process (-signal when killed), once it ended.
inline std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(2))
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (Clock::now() >= deadline)
            return std::nullopt;
        ::usleep(2000);
    }
}

// A stand-in browser (standin_browser) as a browser process of its own: it
// starts vexlo through its host manifest, writes the host's stderr to
// `hostLog`, and reports on its own stderr.
class StandIn {
public:
    struct Options {
        Place place;
        QString bus;
        BrowserKind kind = kOpera;
        QString hostLog;
        int tabs = 20;
        bool window = false;
        QStringList environment; // NAME=value
    };

    explicit StandIn(const Options &o)
        : m_process(HostProcess::Options{
              .arguments = {QStringLiteral("--manifest"), o.place.manifest(o.kind), QStringLiteral("--origin"), extensionOrigin(),
                            QStringLiteral("--bundle"), o.kind.bundleId, QStringLiteral("--tabs"), QString::number(o.tabs),
                            QStringLiteral("--window"), o.window ? QStringLiteral("1") : QStringLiteral("0"),
                            QStringLiteral("--host-log"), o.hostLog},
              .home = o.place.home,
              .busAddress = o.bus,
              .program = o.place.program(o.kind),
              .extraEnvironment = o.environment,
          })
        , m_hostLog(o.hostLog)
    {
    }

    pid_t pid() const { return m_process.pid(); }
    HostProcess &process() { return m_process; }

    // The host's pid, once the browser has started it.
    std::optional<pid_t> host(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (!m_host && m_process.waitForLog(QStringLiteral("host "), limit)) {
            static const QRegularExpression line(QStringLiteral("(?:^|\\n)host (\\d+)\\n"));
            const auto match = line.match(m_process.log());
            if (match.hasMatch())
                m_host = pid_t(match.captured(1).toInt());
        }
        return m_host;
    }
    bool waitFor(const QString &line, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return m_process.waitForLog(line, limit);
    }
    int count(const QString &line) { return int(m_process.log().count(line)); }
    // Frames of this action the browser has received from its host, read
    // as they come (for a browser that receives thousands).
    int received(const QByteArray &action, std::chrono::milliseconds wait = std::chrono::milliseconds(0))
    {
        const QByteArray more = m_process.logAfter(m_seen, wait);
        const qsizetype end = more.lastIndexOf('\n');
        if (end >= 0) {
            for (const QByteArray &line : more.left(end).split('\n')) {
                if (line.startsWith("recv "))
                    ++m_received[line.mid(5)];
            }
            m_seen += end + 1;
        }
        return m_received[action];
    }
    bool waitForReceived(const QByteArray &action, int count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = Clock::now() + limit;
        while (received(action, std::chrono::milliseconds(20)) < count) {
            if (Clock::now() >= deadline)
                return false;
        }
        return true;
    }
    void command(const QByteArray &line) { m_process.writeRaw(line + '\n'); }
    QString hostLog() const
    {
        QFile file(m_hostLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The browser dies at once, as a crash or `kill -9` leaves it.
    void kill()
    {
        m_process.signal(SIGKILL);
        m_process.waitForExit(std::chrono::seconds(5));
    }

private:
    HostProcess m_process;
    QString m_hostLog;
    std::optional<pid_t> m_host;
    qsizetype m_seen = 0;
    std::map<QByteArray, int> m_received;
};

// Who holds the kernel lock on a file (its guard), from /proc/locks.
inline std::optional<pid_t> flockHolder(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "1: FLOCK ADVISORY WRITE 4242 00:2a:1234 0 EOF"; waiters carry "->".
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == id)
            return pid_t(fields[4].toInt());
    }
    return std::nullopt;
}

inline std::optional<pid_t> lockFilePid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int pid = file.readAll().trimmed().toInt(&ok);
    return ok ? std::optional<pid_t>(pid) : std::nullopt;
}

// One leadership role as the files show it: the guard's holder, the id
// the lock file names, and the instances whose logs say they lead.
struct Role {
    const char *name;
    QString lockFile;
    QStringList claims; // lines an instance logs when it becomes leader
};
inline std::vector<Role> roles(const Place &home)
{
    return {
        {"keyboard", home.file(QStringLiteral(".vexlo_eventtap.lock")),
         {QStringLiteral("are now the event tap leader")}},
        {"update", home.file(QStringLiteral(".vexlo_updatechecker.lock")),
         {QStringLiteral("are the update check leader"), QStringLiteral("Took over as update check leader")}},
    };
}

// Exactly one leader for the role among `running` (pid -> its log): the one
// that holds the guard, the one the lock file names, the only one whose log
// says it leads.
inline bool oneLeader(const Role &role, const std::map<pid_t, QString> &running)
{
    const std::optional<pid_t> holder = flockHolder(role.lockFile + QStringLiteral(".guard"));
    if (!holder || !running.count(*holder) || lockFilePid(role.lockFile) != holder)
        return false;
    for (const auto &[pid, log] : running) {
        bool claims = false;
        for (const QString &claim : role.claims)
            claims = claims || log.contains(claim);
        if (claims != (pid == *holder))
            return false;
    }
    return true;
}

// The same threads by name at both readings, but for those that come and go
// by design: Qt's pool threads (as many as there are processors at most,
// ending after half a minute without work), and one that may have come in
// between, the thread of the HTTP client that an instance's first version
// check starts (30 s after it came to lead the checks).
inline bool threadsFlat(const ProcessSample &first, const ProcessSample &last)
{
    const QString pooled = QStringLiteral("Thread (pooled)");
    std::map<QString, int> before, after;
    for (const auto &entry : first.threads)
        ++before[entry.second.name];
    for (const auto &entry : last.threads)
        ++after[entry.second.name];
    if (after[pooled] > QThread::idealThreadCount())
        return false;
    before.erase(pooled);
    after.erase(pooled);
    const QString http = QStringLiteral("QNetworkAccessM");
    if (after[http] == before[http] + 1)
        after[http] = before[http];
    for (auto &[name, count] : before) {
        if (after[name] != count)
            return false;
    }
    return std::all_of(after.begin(), after.end(), [&](const auto &entry) { return entry.second == before[entry.first]; });
}

// Live vexlo processes whose HOME is this one (other tests run theirs beside).
inline std::vector<pid_t> vexloProcessesIn(const Place &home)
{
    std::vector<pid_t> found;
    const QByteArray marker = "HOME=" + QFile::encodeName(home.home) + '\0';
    const QString binary = QFileInfo(vexloBinary()).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != binary)
            continue;
        QByteArray environment = readProcFile(QStringLiteral("/proc/%1/environ").arg(pid));
        environment.prepend('\0');
        if (environment.contains('\0' + marker))
            found.push_back(pid);
    }
    return found;
}

// Log lines that say something went wrong or was lost; everything a host
// logs when its browser dies under it (the end of input, a frame cut
// short) is expected and not among them.
inline QStringList faultLines(const QString &log)
{
    static const QRegularExpression fault(QStringLiteral(
        "Lost the X display|stopped arriving|Failed to write lock file|Could not save|Could not write|Cannot write"
        "|lines went to standard error|Failed to setup event tap|Session bus unavailable|Qt: |Detected dead leader"
        "|Restored event tap lock file|couldn't read PID|not Vexlo - removing"));
    QStringList lines;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (fault.match(line).hasMatch())
            lines << line;
    }
    return lines;
}

} // namespace vexlo::test::soak
