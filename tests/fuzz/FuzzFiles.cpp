// SPDX-License-Identifier: MIT
// Raw bytes as the contents of every file Vexlo reads at start-up: the
// settings, the shortcuts, the cached browser list and a lock file, read
// through the same file paths and parsers as the program.
#include "config/BrowserConfigManager.h"
#include "coordination/LeaderLock.h"
#include "core/DebugLog.h"
#include "platform/fakes/FakeHttpClient.h"
#include "platform/fakes/FakeLockFiles.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/system/LockFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

using namespace vexlo;

namespace {

QTemporaryDir *g_home = nullptr;

void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static int qtArgc = 1;
    static char *qtArgv[] = {(*argv)[0], nullptr};
    new QCoreApplication(qtArgc, qtArgv);
    configureDebugLog({false, {}, 2, {}});
    g_home = new QTemporaryDir;
    QDir().mkpath(g_home->path() + QStringLiteral("/.config/Vexlo"));
    (void)argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const Folders folders{g_home->path(), g_home->path() + QStringLiteral("/.config")};
    for (const char *name : {"browser_config.json", "shortcuts.json", "browser_list_cache.json"})
        put(folders.vexloConfig() + QLatin1Char('/') + QLatin1String(name), bytes);
    const QString lockPath = folders.inHome(QStringLiteral(".vexlo_eventtap.lock"));
    put(lockPath, bytes);

    // The manager reads all three settings files when it is built; no
    // vendor address, so nothing goes to the network.
    FakeScheduler scheduler;
    FakeNotificationCenter notifications(scheduler);
    FakeHttpClient http;
    {
        BrowserConfigManager manager({folders, scheduler, notifications, http, QUrl(), [] { return std::nullopt; },
                                      {g_home->path()}});
        for (const BrowserInfo &browser : manager.browsers())
            (void)browser.toJson();
        (void)manager.currentShortcuts().tabSwitch.displayString();
    }

    // The lock file as the election reads and judges it.
    LinuxLockFiles files;
    FakeProcessProbe probe;
    (void)examineLockFile(files.read(lockPath), probe);
    (void)parseLockPid(bytes);
    scheduler.runPending();
    return 0;
}
