// SPDX-License-Identifier: MIT
#include "DebugLog.h"

#include "LogText.h"
#include "platform/system/SmallFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo {

std::string formatLogLine(std::time_t when, const QString &message)
{
    std::tm utc {};
    gmtime_r(&when, &utc);
    char stamp[32];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // One message, one line: a control character that reached the message
    // unescaped still cannot start a line of its own.
    const QByteArray text = escapeControlCharacters(message, false).toUtf8();
    std::string line;
    line.reserve(length + text.size() + 12);
    line += '[';
    line.append(stamp, length);
    line += "] Vexlo: ";
    line.append(text.constData(), static_cast<size_t>(text.size()));
    line += '\n';
    return line;
}

namespace {

// Whole line in one write(2): with O_APPEND the kernel places it at the end
// atomically, so lines of concurrent writers never interleave. Returns the
// bytes written; fewer than the line's with errno set.
size_t writeWhole(int fd, const std::string &line)
{
    const char *data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return line.size() - left;
}

std::mutex g_mutex;
std::shared_ptr<const DebugLog> g_log = std::make_shared<const DebugLog>(DebugLog::Settings{});
LogObserver g_observer;

} // namespace

DebugLog::DebugLog(Settings settings)
    : m_settings(std::move(settings))
    , m_path(m_settings.filePath.toStdString())
{
    if (!m_settings.clock)
        m_settings.clock = [] { return std::time(nullptr); };
}

void DebugLog::write(const QString &message) const
{
    if (!m_settings.enabled)
        return;
    const std::string line = formatLogLine(m_settings.clock(), message);
    writeWhole(m_settings.stderrFd, line);
    if (!m_path.empty())
        appendToFile(line);
}

void DebugLog::appendToFile(const std::string &line) const
{
    std::lock_guard lock(m_state->mutex);
    // Never through a link (a link means no log file), never a FIFO or a
    // device. Owner only: the log holds addresses and tab titles, and an
    // older file may have been created with a wider mode.
    struct stat st {};
    QString openError;
    int fd = openRegularFile(m_settings.filePath, O_WRONLY | O_APPEND | O_CREAT, 0600, FollowLinks::No, &openError, &st);
    if (fd < 0) {
        fileFailed(openError);
        return;
    }
    if ((st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    if (m_settings.rotateAtBytes > 0 && st.st_size >= m_settings.rotateAtBytes)
        fd = rotate(fd);
    if (fd < 0) {
        fileFailed(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    std::string text;
    std::string back;
    if (m_state->failing) {
        // A line cut short by the full disk ends here, so that ours starts
        // on a line of its own.
        back = formatLogLine(m_settings.clock(),
                             QStringLiteral("The log file %1 takes lines again; %2 went to standard error only (%3)")
                                 .arg(m_settings.filePath)
                                 .arg(m_state->missed == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(m_state->missed))
                                 .arg(m_state->why));
        text = (m_state->torn ? "\n" : "") + back;
    }
    text += line;
    const size_t written = writeWhole(fd, text);
    const int error = errno;
    if (written == text.size()) {
        ::close(fd);
        if (m_state->failing)
            writeWhole(m_settings.stderrFd, back);
        m_state->failing = false;
        m_state->torn = false;
        m_state->missed = 0;
        return;
    }
    // Part of the line went in before the disk was full. Nobody can have
    // written after it since (the disk is full for them too), unless room
    // came back just now: then the file ends elsewhere, and the part stays,
    // to be ended by the next line.
    if (written > 0) {
        struct stat now {};
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        const bool takenBack = end >= off_t(written) && ::fstat(fd, &now) == 0 && now.st_size == end
                               && ::ftruncate(fd, end - off_t(written)) == 0;
        m_state->torn = m_state->torn || !takenBack;
    }
    ::close(fd);
    fileFailed(QString::fromLocal8Bit(std::strerror(error)));
}

// Said once, on standard error, until the file takes lines again.
void DebugLog::fileFailed(const QString &why) const
{
    ++m_state->missed;
    if (m_state->failing)
        return;
    m_state->failing = true;
    m_state->why = why;
    writeWhole(m_settings.stderrFd,
               formatLogLine(m_settings.clock(), QStringLiteral("Cannot write to the log file %1 (%2): its lines go to standard error only until it can")
                                                     .arg(m_settings.filePath, why)));
}

// Instances rotate at the same moment: one of them, holding the old file's
// lock, renames it; the others see that the path now names another file.
// A writer that still holds the old file writes into what is now "<name>.1",
// so no line is lost in the hand-over.
int DebugLog::rotate(int fd) const
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fd; // another instance is rotating it right now
    struct stat held {}, atPath {};
    const bool stillCurrent = ::fstat(fd, &held) == 0 && ::lstat(m_path.c_str(), &atPath) == 0
                              && held.st_ino == atPath.st_ino && held.st_dev == atPath.st_dev;
    if (stillCurrent && held.st_size >= m_settings.rotateAtBytes && ::rename(m_path.c_str(), (m_path + ".1").c_str()) != 0) {
        ::flock(fd, LOCK_UN);
        return fd; // cannot rotate: keep appending
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return openRegularFile(m_settings.filePath, O_WRONLY | O_APPEND | O_CREAT, 0600, FollowLinks::No);
}

void configureDebugLog(DebugLog::Settings settings)
{
    auto log = std::make_shared<const DebugLog>(std::move(settings));
    std::lock_guard lock(g_mutex);
    g_log = std::move(log);
}

void debugLog(const QString &message)
{
    std::shared_ptr<const DebugLog> log;
    LogObserver observer;
    {
        std::lock_guard lock(g_mutex);
        log = g_log;
        observer = g_observer;
    }
    log->write(message);
    if (observer)
        observer(message);
}

void setLogObserver(LogObserver observer)
{
    std::lock_guard lock(g_mutex);
    g_observer = std::move(observer);
}

} // namespace vexlo
