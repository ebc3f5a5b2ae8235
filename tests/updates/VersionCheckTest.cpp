// SPDX-License-Identifier: MIT
// The version check against a loopback HTTP server: what is announced, once,
// and what a misbehaving server or a damaged record does.
#include "UpdateFixture.h"
#include "config/LoopbackHttpServer.h"
#include "core/OwnerBrowser.h"
#include "platform/fakes/FakeDesktopNotifications.h"
#include "platform/fakes/FakeLockFiles.h"
#include "platform/fakes/FakeNotificationCenter.h"
#include "platform/qt/HttpClient.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "updates/BackgroundUpdateChecker.h"
#include "updates/UpdateNotifier.h"
#include "updates/UpdaterViewModel.h"
#include "updates/VersionCheck.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// One instance's update checking, on a shared clock, bus and home.
struct Instance {
    // Instances given the same http, scheduler, center and folder act like several processes of
    // one user, while owner, notifications and source belong to each instance alone. An absent
    // extension version means that no extension is connected.
    Instance(HttpClient &http, FakeScheduler &scheduler, NotificationCenter &center, const QUrl &vendor,
             const QString &vexloFolder, std::optional<QString> extensionVersion)
        : source(http, scheduler, vendor)
        , notifier({source, notifications, center, scheduler, owner, vexloFolder})
    {
        owner.update([&](OwnerBrowser::Snapshot &s) { s.connectedExtensionVersion = extensionVersion; });
        // Failed checks count as well as successful ones, so a test can wait for the end of a
        // check without knowing its outcome.
        QObject::connect(&notifier, &UpdateNotifier::checkFinished, [this] { ++finished; });
    }
    // Identifiers carry kind and version, as in "app-update-3.7.6", so comparing this list checks
    // number, order and content of the notifications at once.
    QStringList sent() const
    {
        QStringList ids;
        for (const auto &request : notifications.requests)
            ids << request.identifier;
        return ids;
    }

    OwnerBrowser owner;
    FakeDesktopNotifications notifications;
    VersionSource source;
    UpdateNotifier notifier;
    int finished = 0;
};

class VersionCheckTest : public ::testing::Test {
protected:
    // Every instance made here uses the same folder and therefore the same record of announced
    // versions. A test that wants a version to be news again has to remove that folder first.
    std::unique_ptr<Instance> instance(std::optional<QString> extensionVersion = std::nullopt)
    {
        return std::make_unique<Instance>(http, scheduler, center, server.baseUrl(), home.config() + "/Vexlo",
                                          extensionVersion);
    }
    // One check to its end.
    void check(Instance &at)
    {
        // Taken before the call, so that a check that ended inside it would be noticed too.
        // Waiting for a rise rather than a fixed number lets one instance be checked repeatedly.
        const int before = at.finished;
        at.notifier.checkForUpdates();
        // A failure here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(runUntil(scheduler, [&] { return at.finished > before; }));
    }
    QByteArray record() const
    {
        QFile file(home.config() + "/Vexlo/notified_versions.json");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    TempHome home;
    LoopbackHttpServer server;
    QtHttpClient http{versionDocumentMaxBytes};
    FakeScheduler scheduler;
    // Built on the scheduler, so it has to be declared after it.
    FakeNotificationCenter center{scheduler};
    LogCapture log;
};

TEST_F(VersionCheckTest, AnnouncesEachNewerVersionOnce)
{
    struct Row {
        const char *name;
        QByteArray document;
        std::optional<QString> extension; // the connected extension's version
        QStringList sent;                 // over two checks
        QByteArray record;
    };
    // With no extension connected there is nothing to compare 9.0.0 with, so it is neither
    // announced nor recorded. Twenty nines do not fit into 64 bits and count as no number, so that
    // version is not newer than 3.7.5, and the extension's 1.0 is older than 2.0.0.
    const Row rows[] = {
        {"same version", versionDocument("3.7.5", "2.0.0"), "2.0.0", {}, "<none>"},
        {"newer application, once", versionDocument("3.7.6", "2.0.0"), "2.0.0", {"app-update-3.7.6"},
         R"({"app":"3.7.6"})"},
        {"application and extension in one check", versionDocument("3.7.6", "2.1.0"), "2.0.0",
         {"app-update-3.7.6", "ext-update-2.1.0"}, R"({"app":"3.7.6","ext":"2.1.0"})"},
        {"no connected extension", versionDocument("3.7.5", "9.0.0"), std::nullopt, {}, "<none>"},
        {"version beyond 64 bits", versionDocument("99999999999999999999", "1.0"), "2.0.0", {}, "<none>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows offer 3.7.6; the record left by an earlier row would keep the next one
        // silent.
        QDir(home.config() + "/Vexlo").removeRecursively();
        server.body = row.document;
        auto at = instance(row.extension);
        check(*at);
        // The server still offers the same document, so this check must add nothing to the list.
        check(*at);
        EXPECT_EQ(at->sent(), row.sent);
        EXPECT_EQ(record(), row.record);
    }
}

TEST_F(VersionCheckTest, NotificationContent)
{
    server.body = versionDocument("3.7.6", "2.1.0");
    auto at = instance(QStringLiteral("2.0.0"));
    check(*at);
    // Fatal, because the lines below index both entries. The application's notification comes
    // first.
    ASSERT_EQ(at->notifications.requests.size(), 2);
    const auto &app = at->notifications.requests[0];
    EXPECT_EQ(app.title, "Vexlo Update Available");
    EXPECT_EQ(app.body, "Version 3.7.6 is available (you have 3.7.5). Faster switching.");
    EXPECT_EQ(app.category, "APP_UPDATE");
    EXPECT_EQ(app.userInfo, (QVariantMap{{"type", "app"}, {"version", "3.7.6"}}));
    const auto &ext = at->notifications.requests[1];
    EXPECT_EQ(ext.title, "Vexlo Extension Update");
    EXPECT_EQ(ext.body, "Extension v2.1.0 is available (you have v2.0.0). Click to see how to update.");
    EXPECT_EQ(ext.category, "EXTENSION_UPDATE");
    EXPECT_EQ(ext.userInfo, (QVariantMap{{"type", "extension"}, {"version", "2.1.0"}}));
    EXPECT_TRUE(log.lines().contains("Sent app update notification for 3.7.6"));
    EXPECT_TRUE(log.lines().contains("Sent extension update notification for 2.1.0"));

    // A refusing server is logged per notification; the record still moves on.
    QDir(home.config() + "/Vexlo").removeRecursively();
    auto refused = instance(QStringLiteral("2.0.0"));
    refused->notifications.refusal = QStringLiteral("no server");
    check(*refused);
    EXPECT_TRUE(log.lines().contains("Failed to send app update notification: no server"));
    EXPECT_TRUE(log.lines().contains("Failed to send extension update notification: no server"));
    EXPECT_EQ(record(), R"({"app":"3.7.6","ext":"2.1.0"})");
}

// The directly launched instance, its updater started, holding the
// update-check lock: our updater checks only when asked, so the notification
// is what tells a user who keeps the setup window open.
TEST_F(VersionCheckTest, LeadingSetupInstanceAnnouncesApplicationUpdates)
{
    server.body = versionDocument("3.7.6", "2.1.0");
    FakeLockFiles files;
    FakeProcessProbe probe;
    probe.me = 1001;
    LeaderLock lock(home.file(".vexlo_updatechecker.lock"), files, probe);
    // No extension is connected, so the 2.1.0 on offer is not announced and the record ends up
    // with the application's version only.
    auto setup = instance();
    struct NoDialogs final : UpdateDialogs {
        // The updater needs somewhere to show results, but no user-started check happens in this
        // test, so nothing has to be shown.
        void showUpdateResult(const UpdateDialogContent &) override {}
    } dialogs;
    // Shares its version source with the notifier, as the test is about a started updater and
    // background checks side by side.
    UpdaterViewModel updater(setup->source, dialogs);
    updater.start();
    BackgroundUpdateChecker checker(lock, center, scheduler, [&] { setup->notifier.checkForUpdates(); });
    checker.startPeriodicChecks();
    ASSERT_TRUE(checker.isUpdateCheckLeader);

    for (const double due : {firstUpdateCheckDelay, updateCheckInterval}) {
        // Both values are points on the fake clock, not steps. Subtracting the current time lands
        // exactly on each, however far the clock has already moved.
        scheduler.advance(due - scheduler.now());
        // Read after the advance, which only gets the check going: the answer comes over a real
        // socket and needs the Qt loop that runUntil turns.
        const int before = setup->finished;
        ASSERT_TRUE(runUntil(scheduler, [&] { return setup->finished > before; }));
    }
    EXPECT_EQ(setup->sent(), QStringList{"app-update-3.7.6"});
    EXPECT_EQ(record(), R"({"app":"3.7.6"})");
}

TEST_F(VersionCheckTest, ServerFaultsAreFailedChecks)
{
    // A second loopback address makes this another host for the client while staying on the same
    // machine. Its request count at the end shows whether the redirect was followed.
    LoopbackHttpServer otherHost{QHostAddress(QStringLiteral("127.0.0.2"))};
    otherHost.body = versionDocument("3.7.6", "2.1.0");
    // A valid document with two newer versions, so a fault that went unnoticed would show up as a
    // notification.
    const QByteArray newer = versionDocument("3.7.6", "2.1.0");
    using B = LoopbackHttpServer::Behaviour;
    struct Row {
        const char *name;
        B behaviour;
        int status;
        QByteArray headers;
        QByteArray body;
        QString line;
    };
    // Each line is a prefix of the expected log entry. The huge document is the valid one followed
    // by spaces, which JSON allows, so only the size limit can refuse it.
    const Row rows[] = {
        {"404 with a version document as its body", B::Respond, 404, {}, newer, "Version check failed: HTTP status 404"},
        {"redirect to another host", B::Respond, 302,
         "Location: " + otherHost.baseUrl().toString().toUtf8() + "/version.json\r\n", {}, "Version check failed: "},
        {"endless body", B::EndlessBody, 200, {}, {}, "Version check failed: response body too large"},
        {"huge document", B::Respond, 200, {}, newer + QByteArray(versionDocumentMaxBytes, ' '),
         "Version check failed: response body too large"},
        {"missing release notes", B::Respond, 200, {},
         R"({"app": {"version": "3.7.6", "downloadUrl": "d", "releaseNotes": "n"}, "extension": {"version": "2.1.0"}})",
         "Failed to decode version.json: missing key \"extension.releaseNotes\""},
        {"not JSON", B::Respond, 200, {}, "<html>", "Failed to decode version.json: "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.behaviour = row.behaviour;
        server.status = row.status;
        server.headers = row.headers;
        server.body = row.body;
        auto at = instance(QStringLiteral("2.0.0"));
        // Cleared after the instance is made, so that only lines from this check are counted.
        log.clear();
        check(*at);
        // One fault gives exactly one line; the assertion also protects the index below.
        ASSERT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.lines()[0].startsWith(row.line)) << log.lines()[0].toStdString();
        EXPECT_TRUE(at->notifications.requests.isEmpty());
    }
    EXPECT_EQ(otherHost.requests, 0);

    // A server that takes the request and never answers: the check gives up
    // after its time-out, and the next one works again.
    server.behaviour = B::Stall;
    auto at = instance(QStringLiteral("2.0.0"));
    const int requests = server.requests;
    log.clear();
    at->notifier.checkForUpdates();
    // The request has to be at the server before the clock moves, so that the time-out is already
    // running. runUntil does not advance the fake clock; only the calls below do.
    ASSERT_TRUE(runUntil(scheduler, [&] { return server.requests > requests; }));
    // Pins the limit from both sides: 0.1 s before it the check is still open, and the next 0.1 s
    // ends it within advance, without a turn of the Qt loop.
    scheduler.advance(versionCheckTimeout - 0.1);
    EXPECT_EQ(at->finished, 0);
    scheduler.advance(0.1);
    EXPECT_EQ(at->finished, 1);
    EXPECT_EQ(log.lines(), QStringList{"Version check failed: the server did not answer in time"});
    server.behaviour = B::Respond;
    server.status = 200;
    server.body = newer;
    // The same instance is used again, so this also shows that the abandoned request does not
    // block later checks.
    check(*at);
    EXPECT_EQ(at->sent(), (QStringList{"app-update-3.7.6", "ext-update-2.1.0"}));
}

TEST_F(VersionCheckTest, DamagedRecordAnnouncesOnceMoreWithoutLooping)
{
    server.body = versionDocument("3.7.6", "2.0.0");
    const QString path = home.config() + "/Vexlo/notified_versions.json";
    struct Row {
        const char *name;
        std::function<void()> damage;
    };
    // The corrupt record breaks off inside a string. The folder has another folder in it, so a
    // file cannot simply take its place. The read-only record is valid but holds 3.7.4, so 3.7.6
    // is still news.
    const Row rows[] = {
        {"corrupt", [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"app":"3.7.6)");
         }},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path + "/inside")); }},
        {"read-only", [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"app":"3.7.4"})");
             file.close();
             file.setPermissions(QFileDevice::ReadOwner);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(home.config() + "/Vexlo").removeRecursively();
        // The folder must exist before the damage is done, since QFile does not create missing
        // parent folders.
        QDir().mkpath(home.config() + "/Vexlo");
        row.damage();
        auto at = instance();
        for (int i = 0; i < 3; ++i)
            check(*at);
        // Where the path is a folder, no record can be stored, so a single announcement over three
        // checks depends on what the instance itself remembers.
        EXPECT_EQ(at->sent(), QStringList{"app-update-3.7.6"});
        // This covers the request time-out too: it has to be gone once the answer has arrived.
        EXPECT_EQ(scheduler.pendingTimers(), 0u) << "nothing retries on its own";
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

TEST_F(VersionCheckTest, FourInstancesCheckOncePerPeriodAndAnnounceOnce)
{
    server.body = versionDocument("3.7.6", "2.0.0");
    FakeLockFiles files;
    const QString lockPath = home.file(".vexlo_updatechecker.lock");
    // Members stand in the order they are built, so destruction takes the checker first, then the
    // instance and the lock, and the probe last.
    struct Running {
        FakeProcessProbe probe;
        std::unique_ptr<LeaderLock> lock;
        std::unique_ptr<Instance> instance;
        std::unique_ptr<BackgroundUpdateChecker> checker;
    };
    std::vector<std::unique_ptr<Running>> running;
    for (pid_t pid = 1001; pid <= 1004; ++pid) {
        auto r = std::make_unique<Running>();
        r->probe.me = pid;
        // Each probe has its own process id but sees all four as running vexlo processes, so a
        // lock held by one of them is respected by the others.
        for (pid_t other = 1001; other <= 1004; ++other) {
            r->probe.alive.insert(other);
            r->probe.vexlo.insert(other);
        }
        r->lock = std::make_unique<LeaderLock>(lockPath, files, r->probe);
        r->instance = instance();
        // Taken before r is moved into the vector. Moving the pointer leaves the instance at its
        // address, so the callback stays valid.
        Instance *at = r->instance.get();
        r->checker = std::make_unique<BackgroundUpdateChecker>(*r->lock, center, scheduler,
                                                               [at] { at->notifier.checkForUpdates(); });
        // Started in order of process id, so the first instance takes the lock. The waits below
        // rely on that by looking at running[0].
        r->checker->startPeriodicChecks();
        running.push_back(std::move(r));
    }
    // Summed over all instances, so a repeat from a different instance would be noticed as well.
    const auto announced = [&] {
        int count = 0;
        for (const auto &r : running)
            count += r->instance->notifications.requests.size();
        return count;
    };

    // Exactly to each check, so the request's own time-out does not run ahead of the answer.
    const double due[] = {firstUpdateCheckDelay, updateCheckInterval, 2 * updateCheckInterval};
    for (int period = 1; period <= 3; ++period) {
        scheduler.advance(due[period - 1] - scheduler.now());
        ASSERT_TRUE(runUntil(scheduler, [&] { return running[0]->instance->finished == period; }));
        // One request per period from four instances: those without the lock do not ask the server
        // at all.
        EXPECT_EQ(server.requests, period);
        EXPECT_EQ(announced(), 1);
    }
    for (size_t i = 1; i < running.size(); ++i)
        EXPECT_EQ(running[i]->instance->finished, 0);
}

} // namespace
