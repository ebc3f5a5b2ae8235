// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <ctime>
#include <functional>
#include <string>

namespace vexlo {

// "[2025-03-01T14:05:09Z] Vexlo: message\n", the time in UTC and control
// characters in the message escaped.
std::string formatLogLine(std::time_t when, const QString &message);

inline constexpr long long kDebugLogRotationSize = 10LL * 1024 * 1024;

// The diagnostic channel: every line goes to standard error and is appended
// to the shared log file in the home folder.
class DebugLog {
public:
    struct Settings {
        bool enabled = true;
        QString filePath;                        // empty: standard error only
        int stderrFd = 2;
        std::function<std::time_t()> clock;     // defaults to the wall clock
        // Past this size the file becomes "<name>.1" (replacing the one
        // before) and a new file starts; 0 never rotates.
        long long rotateAtBytes = kDebugLogRotationSize;
    };

    explicit DebugLog(Settings settings);
    void write(const QString &message) const;

private:
    int rotate(int fd) const;

    Settings m_settings;
    std::string m_path;
};

// The process's log. Until configureDebugLog() runs, lines go to standard
// error only.
void configureDebugLog(DebugLog::Settings settings);
void debugLog(const QString &message);

// Tests observe the lines a unit writes: while installed, every line
// also reaches the observer as the bare message.
using LogObserver = std::function<void(const QString &message)>;
void setLogObserver(LogObserver observer);

} // namespace vexlo
