// SPDX-License-Identifier: MIT
// How long loading the browser catalogue with the user's settings takes:
// what every host instance pays at start-up before owner detection.
#include "config/BrowserConfigManager.h"
#include "core/DebugLog.h"
#include "platform/fakes/FakeHttpClient.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace vexlo;

namespace {

// Builds a temporary home directory of settings files, then times BrowserConfigManager reading it.
// constructManager builds a new manager in each iteration, while loadConfig keeps one manager and
// repeats only the load. The benchmark argument, 0 or 1, reaches the Home constructor and decides
// whether the cached browser list is written too. Home has to exist before the manager that is
// given its path, and in both benchmarks it is declared first so that it is destroyed last.
struct Home {
    // cache: write browser_list_cache.json with the whole catalogue.
    explicit Home(bool cache)
    {
        QDir().mkpath(dir.path() + "/.config/Vexlo");
        QList<BrowserInfo> settings = knownBrowsers();
        QByteArray definitions = "[";
        for (qsizetype i = 0; i < settings.size(); ++i) {
            // Even positions are enabled and odd ones disabled, so the settings hold both states.
            settings[i].isEnabled = i % 2 == 0;
            settings[i].extensionId = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
            const BrowserInfo &b = settings[i];
            // The comma goes before every entry but the first. The four values are substituted in
            // a single pass, so a percent sign in a name is not expanded again, but they are not
            // JSON-escaped: a quote or backslash in one would break the array.
            definitions += (i ? "," : "") + QStringLiteral(R"({"id":"%1","name":"%2","appName":"%3","nativeMessagingPath":"%4"})")
                                                 .arg(b.id, b.name, b.appName, b.nativeMessagingPath)
                                                 .toUtf8();
        }
        definitions += "]";
        write("browser_config.json", encodeBrowserInfoList(settings));
        write("shortcuts.json", R"({"tabSwitch":{"keyCode":48,"modifiers":262144},"copyUrl":{"keyCode":8,"modifiers":1179648}})");
        if (cache)
            write("browser_list_cache.json", definitions);
    }
    void write(const char *name, const QByteArray &bytes)
    {
        QFile file(dir.path() + "/.config/Vexlo/" + name);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    // Deletes the directory with its contents when Home goes out of scope.
    QTemporaryDir dir;
};

void constructManager(benchmark::State &state)
{
    Home home(state.range(0) != 0);
    FakeScheduler scheduler;
    FakeNotificationCenter notifications(scheduler);
    FakeHttpClient http;
    for (auto _ : state) {
        // The manager dies at the end of each iteration, so its destruction is timed along with
        // its construction.
        BrowserConfigManager manager(BrowserConfigManager::Services{
            Folders{home.dir.path(), home.dir.path() + "/.config"}, scheduler, notifications, http,
            QUrl("http://127.0.0.1:9"), [] { return std::optional<QString>(); }, {}});
        benchmark::DoNotOptimize(manager.browsers().size());
        // Keeps the fake client's request list from growing over the iterations.
        http.requests.clear();
    }
}
BENCHMARK(constructManager)->Arg(0)->Arg(1)->ArgName("cachedList")->Unit(benchmark::kMicrosecond);

void loadConfig(benchmark::State &state)
{
    Home home(state.range(0) != 0);
    FakeScheduler scheduler;
    FakeNotificationCenter notifications(scheduler);
    FakeHttpClient http;
    BrowserConfigManager manager(BrowserConfigManager::Services{
        Folders{home.dir.path(), home.dir.path() + "/.config"}, scheduler, notifications, http,
        QUrl("http://127.0.0.1:9"), [] { return std::optional<QString>(); }, {}});
    for (auto _ : state)
        manager.loadConfig();
}
BENCHMARK(loadConfig)->Arg(0)->Arg(1)->ArgName("cachedList")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    configureDebugLog({false, {}, 2, {}});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
