// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <map>
#include <sys/types.h>

namespace vexlo::test {

// What /proc says about a running process at one moment: its threads with
// their context switches (a thread that sleeps, wakes and sleeps again
// counts one voluntary switch per wake-up), its private memory and its open
// descriptors.
struct ProcessSample {
    struct Thread {
        QString name;
        long long switches = 0; // voluntary + involuntary
    };
    pid_t pid = 0;
    bool alive = false;
    std::map<pid_t, Thread> threads;
    // Pages only this process wrote (heap, stacks, data) and those swapped
    // out; not the libraries' code, which counts as private only while no
    // other process maps the same library, so it comes and goes with them.
    long long privateKiB = 0;
    int descriptors = 0;

    long long switches() const
    {
        long long total = 0;
        for (const auto &entry : threads)
            total += entry.second.switches;
        return total;
    }
};

inline QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline long long procField(const QByteArray &text, const QByteArray &name)
{
    long long total = 0;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(name))
            total += line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return total;
}

inline ProcessSample sampleProcess(pid_t pid)
{
    ProcessSample sample;
    sample.pid = pid;
    const QString root = QStringLiteral("/proc/%1").arg(pid);
    const QByteArray rollup = readProcFile(root + QStringLiteral("/smaps_rollup"));
    if (rollup.isEmpty())
        return sample;
    sample.alive = true;
    sample.privateKiB = procField(rollup, "Private_Dirty:") + procField(rollup, "Swap:");
    sample.descriptors = int(QDir(root + QStringLiteral("/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    const QDir tasks(root + QStringLiteral("/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProcFile(tasks.filePath(task) + QStringLiteral("/status"));
        if (status.isEmpty())
            continue;
        ProcessSample::Thread thread;
        thread.name = QString::fromUtf8(readProcFile(tasks.filePath(task) + QStringLiteral("/comm")).trimmed());
        thread.switches = procField(status, "voluntary_ctxt_switches:") + procField(status, "nonvoluntary_ctxt_switches:");
        sample.threads[task.toInt()] = thread;
    }
    return sample;
}

// Wake-ups between two samples, by thread name ("QDBusConnection",
// "vexlo", ...); a thread that started in between counts from zero.
inline std::map<QString, long long> wakeUpsByThread(const ProcessSample &before, const ProcessSample &after)
{
    std::map<QString, long long> result;
    for (const auto &[tid, thread] : after.threads) {
        const auto earlier = before.threads.find(tid);
        const long long start = earlier == before.threads.end() ? 0 : earlier->second.switches;
        const QString name = thread.name + (tid == after.pid ? QStringLiteral(" (main)") : QString());
        result[name] += thread.switches - start;
    }
    return result;
}

} // namespace vexlo::test
