// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/LockFiles.h"
#include "platform/system/ProcessProbe.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vexlo {

// Lock files in memory. A path maps to its content; a guard maps to the
// process holding it.
class FakeLockFiles final : public LockFiles {
public:
    // put(), makeUnreadable() and remove() tell the watches about a change. Writing to this map
    // directly changes what read() returns without any watch hearing of it.
    std::map<QString, Content> files;
    std::map<QString, pid_t> guardHolders;
    std::optional<QString> writeError; // every write fails with it
    QString claimError;                // every claim fails with it

    // Does not look at writeError, so a test can plant a file even while writeAtomically() fails.
    void put(const QString &path, const QByteArray &bytes)
    {
        files[path] = {ReadStatus::Read, bytes};
        changed(path);
    }
    // The path stays in the map: exists() still says true, while text() gives no bytes.
    void makeUnreadable(const QString &path)
    {
        files[path] = {ReadStatus::Failed, {}};
        changed(path);
    }
    // What the kernel tells a watch when the process it follows ends.
    void processEnded(pid_t pid)
    {
        // Walks a copy of the list, because a callback may create or destroy a watch and so change
        // m_watchers. The shared pointers keep each Watcher alive until the loop ends.
        for (const auto &watcher : std::vector<std::shared_ptr<Watcher>>(m_watchers)) {
            if (watcher->holder == pid)
                watcher->changed();
        }
    }
    // The process each live watch follows, by path.
    std::optional<pid_t> followed(const QString &path) const
    {
        // The first watch on the path decides. No watch at all and a watch that follows nobody
        // give the same empty answer.
        for (const auto &watcher : m_watchers) {
            if (watcher->path == path)
                return watcher->holder;
        }
        return std::nullopt;
    }
    size_t watchCount() const { return m_watchers.size(); }
    bool watchUnavailable = false; // watch() returns nothing, as without inotify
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
    // Removing a path that is not there tells no watch anything.
    void remove(const QString &path) override
    {
        if (files.erase(path))
            changed(path);
    }
    std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes) override
    {
        if (writeError)
            return writeError;
        put(path, bytes);
        return std::nullopt;
    }
    // claimError is looked at first, then the holder. A guard refuses its own holder too: a second
    // claim by process 1000 reports 1000 as the holder. Tests can fill guardHolders to stand for
    // another process.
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

    std::unique_ptr<LockWatch> watch(const QString &path, std::function<void()> onChange) override
    {
        if (watchUnavailable)
            return nullptr;
        // Shared by the list, which finds it by path or process, and by the Watch handed out,
        // whose follow() sets the holder.
        auto watcher = std::make_shared<Watcher>();
        watcher->path = path;
        watcher->changed = std::move(onChange);
        m_watchers.push_back(watcher);
        return std::make_unique<Watch>(*this, watcher);
    }

private:
    struct Watcher {
        QString path;
        std::function<void()> changed;
        std::optional<pid_t> holder;
    };
    struct Watch final : LockWatch {
        Watch(FakeLockFiles &files, std::shared_ptr<Watcher> watcher) : m_files(files), m_watcher(std::move(watcher)) {}
        // Destroying the handle is what ends a watch. It reaches into the FakeLockFiles through a
        // reference, so it must go before that object does; the same holds for Claim.
        ~Watch() override { std::erase(m_files.m_watchers, m_watcher); }
        void follow(std::optional<pid_t> holder) override { m_watcher->holder = holder; }
        FakeLockFiles &m_files;
        std::shared_ptr<Watcher> m_watcher;
    };
    // Called at once, unlike the real watch: its user defers its work.
    void changed(const QString &path)
    {
        for (const auto &watcher : std::vector<std::shared_ptr<Watcher>>(m_watchers)) {
            if (watcher->path == path)
                watcher->changed();
        }
    }
    std::vector<std::shared_ptr<Watcher>> m_watchers;

    struct Claim final : ExclusiveClaim {
        Claim(FakeLockFiles &files, QString guard) : m_files(files), m_guard(std::move(guard)) {}
        // Letting go of the claim frees the guard path, so the next tryClaim() on it succeeds.
        ~Claim() override { m_files.guardHolders.erase(m_guard); }
        FakeLockFiles &m_files;
        QString m_guard;
    };
};

// The two sets are independent, so a test can list a live process that is not an instance. `me`
// counts as both without being listed.
struct FakeProcessProbe final : ProcessProbe {
    pid_t me = 1000;
    std::set<pid_t> alive;
    std::set<pid_t> vexlo;

    pid_t currentPid() const override { return me; }
    bool isAlive(pid_t pid) const override { return pid == me || alive.count(pid) > 0; }
    bool isVexloInstance(pid_t pid) const override { return pid == me || vexlo.count(pid) > 0; }
};

} // namespace vexlo
