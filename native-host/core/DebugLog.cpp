// SPDX-License-Identifier: MIT
#include "DebugLog.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace vexlo {

std::string formatLogLine(std::time_t when, const QString &message)
{
    std::tm utc {};
    gmtime_r(&when, &utc);
    char stamp[32];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const QByteArray text = message.toUtf8();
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
    // Created for the owner only: the log holds addresses and tab titles.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeWhole(fd, line);
    ::close(fd);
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
