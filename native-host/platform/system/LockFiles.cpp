// SPDX-License-Identifier: MIT
#include "LockFiles.h"

#include "SmallFiles.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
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

} // namespace vexlo
