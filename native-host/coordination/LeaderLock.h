// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/LockFiles.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace vexlo {

class ProcessProbe;

// A lock file's text: a decimal process id. Whitespace and line ends around it
// are allowed, an optional sign too; anything else, an inner space or a value
// outside the signed 32-bit range makes it unreadable.
std::optional<int32_t> parseLockPid(const QByteArray &utf8);

// What a lock file says about its holder.
struct LockHolder {
    enum Kind {
        Absent,     // no file
        Unreadable, // cannot be read, or not a process id
        Dead,       // names a process that does not answer kill(pid, 0)
        NotVexlo,   // names a live process running some other program
        LiveVexlo,  // names a live instance of this program
    };
    Kind kind = Absent;
    pid_t pid = 0; // for Dead, NotVexlo and LiveVexlo
};

LockHolder examineLockFile(const LockFiles::Content &content, const ProcessProbe &probe);

// One leadership role: its lock file, which holds the leader's id, and the
// guard next to it, whose kernel lock the leader holds while it leads. The
// decision over the lock file runs only while the guard is held, so two
// instances can never both win.
class LeaderLock {
public:
    LeaderLock(QString lockFile, LockFiles &files, const ProcessProbe &probe);

    struct Attempt {
        pid_t me = 0;
        // Another live process holds the guard: the leader, or an instance
        // claiming at this very moment. `found` is not looked at then.
        bool guardBusy = false;
        std::optional<pid_t> guardHolder;
        LockHolder found;                  // the lock file as it was under the guard
        std::optional<QString> writeError; // writing our id failed
        bool won = false;
    };

    // Writes our id when the file is absent, unreadable or stale. The guard is
    // kept only when we won.
    Attempt tryClaim();
    // Removes the lock file while still holding the guard, then lets the guard
    // go, so a successor never sees our id after it got the guard.
    void resign();
    // The lock file as it is now, without taking anything.
    LockHolder inspect() const;
    // While we hold the guard, writes our id again when the file was
    // removed or replaced behind our back. True when it wrote.
    bool restore();

    // Tells of changes to the lock file and of the end of the process that
    // follow() names; nothing when the system cannot watch.
    std::unique_ptr<LockWatch> watch(std::function<void()> changed) { return m_files.watch(m_lockFile, std::move(changed)); }

    bool holdsClaim() const { return m_claim != nullptr; }
    const QString &lockFile() const { return m_lockFile; }

private:
    QString m_lockFile;
    QString m_guardFile;
    LockFiles &m_files;
    const ProcessProbe &m_probe;
    std::unique_ptr<ExclusiveClaim> m_claim;
};

} // namespace vexlo
