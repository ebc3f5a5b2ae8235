// SPDX-License-Identifier: MIT
// The updater: its published availability and the dialog of a user-started
// check against a loopback server.
#include "UpdateFixture.h"
#include "config/LoopbackHttpServer.h"
#include "platform/HttpClient.h"
#include "support/QtPrinters.h"
#include "updates/UpdateDialog.h"
#include "updates/UpdaterViewModel.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
    {
        updater.observeCanCheckForUpdates(&context, [this](bool canCheck) { published << canCheck; });
    }
    // A user-started check, to its dialog.
    QMessageBox *check()
    {
        updater.checkForUpdates();
        EXPECT_FALSE(updater.canCheckForUpdates());
        // The result comes with the updater's availability back.
        EXPECT_TRUE(runUntil(scheduler, [&] { return updater.canCheckForUpdates(); }));
        EXPECT_TRUE(dialogs.dialog() && dialogs.dialog()->isVisible());
        return dialogs.dialog();
    }
    static QAbstractButton *button(QMessageBox *box, const QString &text)
    {
        for (QAbstractButton *candidate : box->buttons())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    LoopbackHttpServer server;
    QtHttpClient http{versionDocumentMaxBytes};
    FakeScheduler scheduler;
    VersionSource versions{http, scheduler, server.baseUrl()};
    QList<QUrl> opened;
    QtUpdateDialogs dialogs{[this](const QUrl &url) { opened << url; }};
    UpdaterViewModel updater{versions, dialogs};
    QObject context;
    QList<bool> published;
};

TEST_F(UpdaterTest, OnlyAStartedUpdaterChecksAndOneCheckAtATime)
{
    updater.checkForUpdates();
    runUntil(scheduler, [] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(server.requests, 0);
    EXPECT_EQ(dialogs.dialog(), nullptr);

    updater.start();
    server.body = versionDocument("3.7.5", "2.0.0");
    updater.checkForUpdates();
    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(runUntil(scheduler, [&] { return updater.canCheckForUpdates(); }));
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(published, (QList<bool>{false, true, false, true}));
}

TEST_F(UpdaterTest, DialogSaysWhatTheCheckFound)
{
    updater.start();
    struct Row {
        const char *name;
        int status;
        QByteArray body;
        QString headline;
        QString text;
        bool openButton;
    };
    const Row rows[] = {
        {"newer version", 200, versionDocument("3.7.6", "2.0.0", "https://vexlo.app/download/3.7.6"),
         "A new version of Vexlo is available", "Vexlo 3.7.6 is available (you have 3.7.5).\n\nFaster switching.", true},
        {"newer version, plain http download", 200, versionDocument("3.7.6", "2.0.0", "http://vexlo.app/d"),
         "A new version of Vexlo is available",
         "Vexlo 3.7.6 is available (you have 3.7.5).\n\nFaster switching.\n\nThe download address is not a secure "
         "(https) address, so Vexlo does not open it.",
         false},
        {"up to date", 200, versionDocument("3.7.5", "2.0.0"), "You're up to date",
         "Vexlo 3.7.5 is the newest version available.", false},
        {"failed check", 404, "{}", "Vexlo could not check for updates",
         "The update server could not be reached (HTTP status 404). Please try again later.", false},
        {"unreadable answer", 200, "{}", "Vexlo could not check for updates",
         "The update server sent an answer Vexlo could not read (missing key \"app\"). Please try again later.", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.status = row.status;
        server.body = row.body;
        QMessageBox *box = check();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), row.headline);
        EXPECT_EQ(box->informativeText(), row.text);
        EXPECT_EQ(button(box, openDownloadButtonText) != nullptr, row.openButton);
    }

    server.status = 200;
    server.body = versionDocument("3.7.6", "2.0.0", "https://vexlo.app/download/3.7.6");
    QMessageBox *box = check();
    ASSERT_TRUE(box);
    QAbstractButton *open = button(box, openDownloadButtonText);
    ASSERT_TRUE(open);
    open->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://vexlo.app/download/3.7.6")});
}

TEST(UpdaterDownloadTest, OnlyHttpsAddressesAreOpened)
{
    EXPECT_TRUE(isOpenableDownloadUrl(QUrl("https://vexlo.app/d")));
    for (const char *address : {"http://vexlo.app/d", "file:///usr/bin/sh", "javascript:alert(1)", "https://", "/d", ""})
        EXPECT_FALSE(isOpenableDownloadUrl(QUrl(address))) << address;
}

} // namespace
