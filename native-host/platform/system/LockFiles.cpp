// SPDX-License-Identifier: MIT
#include "LockFiles.h"

#include "SmallFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexlo {

namespace {

class FlockClaim final : public ExclusiveClaim {
public:
    explicit FlockClaim(int fd) : m_fd(fd) {}
    ~FlockClaim() override
    {
        // Nobody may read our id from the guard once we let go of it.
        [[maybe_unused]] int ignored = ::ftruncate(m_fd, 0);
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }

private:
    int m_fd;
};

std::optional<pid_t> parseHolder(const QByteArray &text)
{
    bool ok = false;
    const int pid = text.trimmed().toInt(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

std::optional<pid_t> readHolder(int fd)
{
    char buffer[32];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (got <= 0)
        return std::nullopt;
    const auto pid = parseHolder(QByteArray(buffer, got));
    if (pid && ::kill(*pid, 0) != 0)
        return std::nullopt; // left by a holder that died
    return pid;
}

// inotify for the file (its folder for creations, renames and removals, the
// file itself for writes in place) and a pidfd for the holder, which the
// kernel makes readable when the process ends. Both wait in the event loop:
// nothing runs while nothing changes.
class InotifyLockWatch final : public LockWatch {
public:
    InotifyLockWatch(int inotify, const QString &path, std::function<void()> changed)
        : m_inotify(inotify)
        , m_path(QFile::encodeName(path))
        , m_name(QFile::encodeName(QFileInfo(path).fileName()))
        , m_changed(std::move(changed))
        , m_notifier(inotify, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { readEvents(); });
        watchFile();
    }
    ~InotifyLockWatch() override
    {
        follow(std::nullopt);
        ::close(m_inotify);
    }

    bool watchFolder(const QString &folder)
    {
        return ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR)
            >= 0;
    }

    void follow(std::optional<pid_t> holder) override
    {
        if (holder == m_holder && (m_pidfd >= 0 || !holder))
            return;
        m_holderNotifier.reset();
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        m_pidfd = -1;
        m_holder = holder;
        if (!holder || *holder <= 0)
            return;
        // Through syscall(2): Debian 12's <sys/pidfd.h> lacks its C linkage.
        m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *holder, 0));
        if (m_pidfd < 0) {
            // Already gone: that is a change too.
            if (errno == ESRCH)
                report();
            return;
        }
        m_holderNotifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
        QObject::connect(m_holderNotifier.get(), &QSocketNotifier::activated, m_holderNotifier.get(), [this] {
            // Readable for good once the process ended: one report.
            m_holderNotifier->setEnabled(false);
            report();
        });
    }

private:
    // A file replaced by a rename is a new inode: the watch on writes in
    // place follows the file that is there now.
    void watchFile()
    {
        m_fileWatch = ::inotify_add_watch(m_inotify, m_path.constData(), IN_MODIFY | IN_CLOSE_WRITE | IN_DONT_FOLLOW);
    }

    void readEvents()
    {
        alignas(inotify_event) char buffer[4096];
        bool relevant = false;
        for (;;) {
            const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->wd == m_fileWatch && !(event->mask & IN_IGNORED))
                    relevant = true;
                else if (event->len > 0 && m_name == event->name)
                    relevant = true;
                else if (event->mask & IN_Q_OVERFLOW)
                    relevant = true;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        if (relevant)
            report();
    }

    // Changes that come together (a write, then its rename) are one call.
    void report()
    {
        if (m_reportPending)
            return;
        m_reportPending = true;
        QMetaObject::invokeMethod(
            &m_notifier,
            [this] {
                m_reportPending = false;
                watchFile();
                m_changed();
            },
            Qt::QueuedConnection);
    }

    int m_inotify;
    QByteArray m_path;
    QByteArray m_name;
    std::function<void()> m_changed;
    QSocketNotifier m_notifier;
    int m_fileWatch = -1;
    std::optional<pid_t> m_holder;
    int m_pidfd = -1;
    std::unique_ptr<QSocketNotifier> m_holderNotifier;
    bool m_reportPending = false;
};

} // namespace

LockFiles::Content LinuxLockFiles::read(const QString &path)
{
    const SmallFile file = readSmallFile(path, kLockFileCap, FollowLinks::No);
    switch (file.status) {
    case SmallFile::Status::Missing:
        return {ReadStatus::Missing, {}};
    case SmallFile::Status::Unreadable:
        return {ReadStatus::Failed, {}};
    case SmallFile::Status::Read:
        break;
    }
    return {ReadStatus::Read, file.bytes};
}

void LinuxLockFiles::remove(const QString &path)
{
    // unlink(2) removes a link itself, never what it points at.
    QFile::remove(path);
}

std::optional<QString> LinuxLockFiles::writeAtomically(const QString &path, const QByteArray &bytes)
{
    // No fsync: a lock file names a running process, and after a crash of
    // the machine an empty or missing one is simply replaced at the next
    // election. The rename replaces a link at the path, not its target.
    return writeFileAtomically(path, bytes, 0644, FollowLinks::No, false);
}

LockFiles::ClaimAttempt LinuxLockFiles::tryClaim(const QString &guardPath, pid_t me)
{
    // O_CLOEXEC: a child we start (a browser, a helper) must not inherit the
    // lock and keep it after we are gone.
    // Never through a link: the guard is truncated at claim and release, and
    // that must not reach a file of the user's.
    QString openError;
    const int fd = openRegularFile(guardPath, O_RDWR | O_CREAT, 0600, FollowLinks::No, &openError);
    if (fd < 0)
        return {nullptr, std::nullopt, openError};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const QByteArray text = QByteArray::number(me);
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), text.size(), 0) != text.size()) {
            // The lock is what counts; the id in the guard only names us in others' logs.
        }
        return {std::make_unique<FlockClaim>(fd), std::nullopt, {}};
    }
    if (errno != EWOULDBLOCK) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return {nullptr, std::nullopt, error};
    }
    // The holder writes its id right after locking; give it a moment to
    // appear so the loser can name the winner.
    std::optional<pid_t> holder;
    for (int attempt = 0; attempt < 100 && !holder; ++attempt) {
        holder = readHolder(fd);
        if (!holder)
            ::usleep(1000);
    }
    ::close(fd);
    return {nullptr, holder, {}};
}

std::unique_ptr<LockWatch> LinuxLockFiles::watch(const QString &path, std::function<void()> changed)
{
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0)
        return nullptr;
    auto watch = std::make_unique<InotifyLockWatch>(inotify, path, std::move(changed));
    if (!watch->watchFolder(QFileInfo(path).absolutePath()))
        return nullptr;
    return watch;
}

} // namespace vexlo
