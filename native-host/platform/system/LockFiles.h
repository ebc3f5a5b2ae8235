// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace vexlo {

// A kernel lock held for as long as the object lives. The kernel drops it on
// any death of the process, kill -9 included.
class ExclusiveClaim {
public:
    virtual ~ExclusiveClaim() = default;
};

// Tells when a lock file may have changed hands, so that nobody has to look
// at it on a timer: the file was created, replaced, written or removed, or
// the process it named (as last passed to follow()) ended. Lives on the main
// thread, and calls back there.
class LockWatch {
public:
    virtual ~LockWatch() = default;
    // The process whose end counts as a change; nothing: none.
    virtual void follow(std::optional<pid_t> holder) = 0;
};

// A lock file holds a process id; anything longer is not one.
inline constexpr qint64 kLockFileCap = 4096;

// The file operations of the leadership lock files.
class LockFiles {
public:
    enum class ReadStatus { Missing, Failed, Read };
    struct Content {
        ReadStatus status = ReadStatus::Missing;
        QByteArray bytes;
    };
    struct ClaimAttempt {
        std::unique_ptr<ExclusiveClaim> claim; // empty: another process holds it
        std::optional<pid_t> holder;           // that process, when it could be told
        QString error;                         // set when the lock could not even be tried
    };

    virtual ~LockFiles() = default;
    virtual Content read(const QString &path) = 0;
    // Failures are the caller's to ignore.
    virtual void remove(const QString &path) = 0;
    // Replaces the file in one step. Returns the error text when it fails.
    virtual std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes) = 0;
    // Takes the lock on `guardPath` without waiting, on behalf of `me`.
    virtual ClaimAttempt tryClaim(const QString &guardPath, pid_t me) = 0;
    // Calls `changed` after each change of the file at `path` (several close
    // together may come as one call). Nothing when the system cannot watch it.
    virtual std::unique_ptr<LockWatch> watch(const QString &path, std::function<void()> changed) = 0;
};

class LinuxLockFiles final : public LockFiles {
public:
    Content read(const QString &path) override;
    void remove(const QString &path) override;
    std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes) override;
    ClaimAttempt tryClaim(const QString &guardPath, pid_t me) override;
    std::unique_ptr<LockWatch> watch(const QString &path, std::function<void()> changed) override;
};

} // namespace vexlo
