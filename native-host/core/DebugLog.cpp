// SPDX-License-Identifier: MIT
#include "DebugLog.h"

#include "LogText.h"
#include "platform/system/SmallFiles.h"

#include <cerrno>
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
// atomically, so lines of concurrent writers never interleave.
void writeWhole(int fd, const std::string &line)
{
    const char *data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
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
    if (m_path.empty())
        return;
    // Never through a link (a link means no log file), never a FIFO or a
    // device. Owner only: the log holds addresses and tab titles, and an
    // older file may have been created with a wider mode.
    struct stat st {};
    int fd = openRegularFile(m_settings.filePath, O_WRONLY | O_APPEND | O_CREAT, 0600, FollowLinks::No, nullptr, &st);
    if (fd < 0)
        return;
    if ((st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    if (m_settings.rotateAtBytes > 0 && st.st_size >= m_settings.rotateAtBytes)
        fd = rotate(fd);
    if (fd < 0)
        return;
    writeWhole(fd, line);
    ::close(fd);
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
