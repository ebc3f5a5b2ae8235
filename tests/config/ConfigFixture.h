// SPDX-License-Identifier: MIT
#pragma once

#include "config/BrowserConfigManager.h"
#include "platform/fakes/FakeHttpClient.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace vexlo::test {

// A temporary home with the Vexlo config folder, and managers built on fakes.
class ConfigFixture : public ::testing::Test {
protected:
    QString vexloFile(const QString &name) const { return home.config() + QStringLiteral("/Vexlo/") + name; }

    // ASSERT_TRUE returns from the enclosing function, so this helper must stay void. When the
    // file cannot be opened the failure is recorded, but the calling test carries on after the
    // call.
    void writeVexloFile(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(home.config() + QStringLiteral("/Vexlo"));
        QFile file(vexloFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The marker for a file that cannot be opened keeps it distinct from an empty one, and it is
    // not valid JSON.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // A null client selects the fixture's own `http`. The callbacks capture the fixture, so the
    // manager must not outlive it.
    std::unique_ptr<BrowserConfigManager> makeManager(HttpClient *client = nullptr, QUrl base = QUrl(QStringLiteral("http://127.0.0.1:9")))
    {
        // `executable` is looked up when the callback runs, not copied here, so a test can change
        // or reset it after the manager is built.
        return std::make_unique<BrowserConfigManager>(BrowserConfigManager::Services{
            Folders{home.home(), home.config()}, scheduler, notifications, client ? *client : http, base,
            [this] { return executable; }, applicationFolders,
            [this](Sandbox sandbox) { return QStringList{home.file(QStringLiteral("sandbox-apps/") + sandboxName(sandbox))}; }});
    }

    // Runs the event loop until `done` holds or five seconds pass.
    template<typename Predicate>
    static bool waitUntil(Predicate done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Asks once more, so a condition met by the last batch of events still counts after the
        // time has run out.
        return done();
    }

    // Members are initialised in this order: `notifications` takes `scheduler`, and
    // `applicationFolders` calls `home`, so both must come after what they use.
    TempHome home;
    FakeScheduler scheduler;
    FakeNotificationCenter notifications{scheduler};
    FakeHttpClient http;
    std::optional<QString> executable = QStringLiteral("/opt/vexlo/bin/vexlo");
    QStringList applicationFolders{home.file(QStringLiteral("system-apps")), home.file(QStringLiteral("user-apps"))};
    LogCapture log;
};

} // namespace vexlo::test

namespace vexlo {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of the
// printed type.
inline void PrintTo(const ShortcutsConfiguration &s, std::ostream *os) { *os << encodeShortcuts(s).toStdString(); }
inline void PrintTo(const BrowserInfo &b, std::ostream *os)
{
    *os << QJsonDocument(b.toJson()).toJson(QJsonDocument::Compact).toStdString();
}
} // namespace vexlo
