// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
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
    void appendToFile(const std::string &line) const;
    void fileFailed(const QString &why) const;

    Settings m_settings;
    std::string m_path;
    // While the file takes no lines (a full disk, a read-only home), one
    // line on standard error says so, and the first line that reaches the
    // file again says how many did not.
    struct FileState {
        std::mutex mutex;
        bool failing = false;
        bool torn = false; // the last line that failed left part of itself
        long long missed = 0;
        QString why;
    };
    std::unique_ptr<FileState> m_state = std::make_unique<FileState>();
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
