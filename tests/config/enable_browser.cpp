// SPDX-License-Identifier: MIT
// enable_browser <bundle id> <host executable>: enables one browser the way
// the setup window does, with the given executable as the running one, so a
// real browser can start that executable through the manifest.
#include "config/BrowserConfigManager.h"
#include "platform/fakes/FakeHttpClient.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vexlo;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: enable_browser <bundle id> <host executable>\n");
        return 2;
    }
    const QString executable = QString::fromLocal8Bit(argv[2]);
    FakeScheduler scheduler;
    FakeNotificationCenter notifications(scheduler);
    FakeHttpClient http; // the catalogue compiled in is enough here
    BrowserConfigManager manager(BrowserConfigManager::Services{
        Folders::fromEnvironment(), scheduler, notifications, http, QUrl(QStringLiteral("http://127.0.0.1:9")),
        [executable] { return std::optional<QString>(executable); }, {}});
    manager.enableBrowser(QString::fromLocal8Bit(argv[1]));
    return 0;
}
