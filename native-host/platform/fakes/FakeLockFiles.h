// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/LockFiles.h"
#include "platform/system/ProcessProbe.h"

#include <map>
#include <memory>
#include <set>

namespace vexlo {

// Lock files in memory. A path maps to its content; a guard maps to the
// process holding it.
class FakeLockFiles final : public LockFiles {
public:
    std::map<QString, Content> files;
    std::map<QString, pid_t> guardHolders;
    std::optional<QString> writeError; // every write fails with it
    QString claimError;                // every claim fails with it

    void put(const QString &path, const QByteArray &bytes) { files[path] = {ReadStatus::Read, bytes}; }
    void makeUnreadable(const QString &path) { files[path] = {ReadStatus::Failed, {}}; }
    bool exists(const QString &path) const { return files.count(path) > 0; }
    QByteArray text(const QString &path) const
    {
        const auto it = files.find(path);
        return it == files.end() ? QByteArray() : it->second.bytes;
    }

    Content read(const QString &path) override
    {
        const auto it = files.find(path);
        return it == files.end() ? Content{} : it->second;
    }
    void remove(const QString &path) override { files.erase(path); }
    std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes) override
    {
        if (writeError)
            return writeError;
        put(path, bytes);
        return std::nullopt;
    }
    ClaimAttempt tryClaim(const QString &guardPath, pid_t me) override
    {
        if (!claimError.isEmpty())
            return {nullptr, std::nullopt, claimError};
        const auto it = guardHolders.find(guardPath);
        if (it != guardHolders.end())
            return {nullptr, it->second, {}};
        guardHolders[guardPath] = me;
        return {std::make_unique<Claim>(*this, guardPath), std::nullopt, {}};
    }

private:
    struct Claim final : ExclusiveClaim {
        Claim(FakeLockFiles &files, QString guard) : m_files(files), m_guard(std::move(guard)) {}
        ~Claim() override { m_files.guardHolders.erase(m_guard); }
        FakeLockFiles &m_files;
        QString m_guard;
    };
};

struct FakeProcessProbe final : ProcessProbe {
    pid_t me = 1000;
    std::set<pid_t> alive;
    std::set<pid_t> vexlo;

    pid_t currentPid() const override { return me; }
    bool isAlive(pid_t pid) const override { return pid == me || alive.count(pid) > 0; }
    bool isVexloInstance(pid_t pid) const override { return pid == me || vexlo.count(pid) > 0; }
};

} // namespace vexlo
