// SPDX-License-Identifier: MIT
// The updater: its published availability and the dialog of a user-started
// check against a loopback server.
#include "UpdateFixture.h"
#include "config/LoopbackHttpServer.h"
#include "platform/qt/HttpClient.h"
#include "support/QtPrinters.h"
#include "updates/UpdateDialog.h"
#include "updates/UpdaterViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>

#include <gtest/gtest.h>

using namespace vexlo;
using namespace vexlo::test;

namespace {

// Puts a real HTTP client, version source and dialog factory under the updater and points them at
// a loopback server, whose status and body each test sets beforehand. A check begins in
// checkForUpdates, is carried along by runUntil, which turns both the Qt loop and the fake
// scheduler, and has ended once canCheckForUpdates is true again; only then is the dialog worth
// reading. The updater has to be started before check() is used. Addresses opened by the dialog's
// button arrive in a list through a callback, which keeps them apart from those Qt itself hands to
// the desktop.
class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
    {
        updater.observeCanCheckForUpdates(&context, [this](bool canCheck) { published << canCheck; });
    }
    // A user-started check, to its dialog.
    UpdateDialog *check()
    {
        updater.checkForUpdates();
        // Availability must have dropped by the time checkForUpdates returns. Otherwise the wait
        // below would succeed on its first pass, before an answer had come, and the caller would
        // read an earlier dialog.
        EXPECT_FALSE(updater.canCheckForUpdates());
        // The result comes with the updater's availability back.
        EXPECT_TRUE(runUntil(scheduler, [&] { return updater.canCheckForUpdates(); }));
        // A method that returns a value cannot use gtest's fatal assertions, so a failure here
        // does not stop the test and the caller has to assert that the pointer is not null.
        EXPECT_TRUE(dialogs.dialog() && dialogs.dialog()->isVisible());
        return dialogs.dialog();
    }
    // Matches the whole text of the button. Null is an ordinary result, which the tests use to
    // show that no download is offered.
    static QAbstractButton *button(UpdateDialog *box, const QString &text)
    {
        for (QAbstractButton *candidate : box->buttons())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    // Declaration order is construction order: versions is built from http, scheduler and server,
    // and updater from versions and dialogs. Destruction runs backwards, so the updater goes
    // before the objects it was built on.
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
    // The condition never holds, so this turns both loops for the full 200 ms, long enough for a
    // wrongly sent request to reach the server. The false result is expected and ignored.
    runUntil(scheduler, [] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(server.requests, 0);
    EXPECT_EQ(dialogs.dialog(), nullptr);

    updater.start();
    server.body = versionDocument("3.7.5", "2.0.0");
    updater.checkForUpdates();
    // This call falls into the running check and must be dropped, not queued: the server counts
    // one request below.
    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(runUntil(scheduler, [&] { return updater.canCheckForUpdates(); }));
    EXPECT_EQ(server.requests, 1);
    // In order: false before the start, true once started, false during the one check, true at its
    // end. A second check would lengthen the list.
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
        QString notes;
        bool openButton;
    };
    // The installed version is 3.7.5 here, so 3.7.6 is news and 3.7.5 is not. The plain http row
    // still announces the version and shows its notes, but gives a reason in place of the button.
    const Row rows[] = {
        {"newer version", 200, versionDocument("3.7.6", "2.0.0", "https://vexlo.app/download/3.7.6"),
         "A new version of Vexlo is available", "Vexlo 3.7.6 is available (you have 3.7.5).", "Faster switching.", true},
        {"newer version, plain http download", 200, versionDocument("3.7.6", "2.0.0", "http://vexlo.app/d"),
         "A new version of Vexlo is available",
         "Vexlo 3.7.6 is available (you have 3.7.5).\n\nThe download address is not a secure "
         "(https) address, so Vexlo does not open it.",
         "Faster switching.", false},
        {"up to date", 200, versionDocument("3.7.5", "2.0.0"), "You're up to date",
         "Vexlo 3.7.5 is the newest version available.", {}, false},
        {"failed check", 404, "{}", "Vexlo could not check for updates",
         "The update server could not be reached (HTTP status 404). Please try again later.", {}, false},
        {"unreadable answer", 200, "{}", "Vexlo could not check for updates",
         "The update server sent an answer Vexlo could not read (missing key \"app\"). Please try again later.", {},
         false},
    };
    // The rows share one updater, so each also shows that the check before it, failed or not, left
    // the updater able to run another.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.status = row.status;
        server.body = row.body;
        UpdateDialog *box = check();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->headline(), row.headline);
        EXPECT_EQ(box->text(), row.text);
        EXPECT_EQ(box->releaseNotes(), row.notes);
        EXPECT_EQ(box->notesView()->isVisible(), !row.notes.isEmpty());
        EXPECT_EQ(button(box, openDownloadButtonText) != nullptr, row.openButton);
    }

    server.status = 200;
    server.body = versionDocument("3.7.6", "2.0.0", "https://vexlo.app/download/3.7.6");
    UpdateDialog *box = check();
    ASSERT_TRUE(box);
    QAbstractButton *open = button(box, openDownloadButtonText);
    ASSERT_TRUE(open);
    open->click();
    // Comparing the whole list also proves that none of the dialogs in the table opened an address
    // without a click.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://vexlo.app/download/3.7.6")});
}

// Takes every address anything in this process hands to the desktop.
class DesktopHandler final : public QObject {
    Q_OBJECT
public:
    DesktopHandler()
    {
        // Qt looks the slot up by this name at run time, so renaming the slot alone would still
        // compile but the handler would no longer be called.
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~DesktopHandler() override
    {
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }

private:
    // Only these schemes are caught. A test row that uses another scheme needs it added here, or
    // its address would go past the handler.
    const QStringList schemes{"file", "javascript", "http", "https", "data", "ftp", "mailto", "x-other"};
};

// A press and release at `at`, in the widget found there.
void clickAt(QWidget *widget, QPoint at)
{
    // childAt gives null where no child covers the point; the widget then takes the events itself.
    QWidget *target = widget->childAt(at) ? widget->childAt(at) : widget;
    const QPoint local = target->mapFrom(widget, at);
    const QPointF global = target->mapToGlobal(QPointF(local));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Qt reports the buttons held after the event, so the left button is listed for the press and
    // none for the release.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// The label draws its text as the characters they are: exactly as a
// plain-text label of the same size and font does.
bool drawnLiterally(QLabel *label)
{
    // Everything that affects layout or colour is copied from the label, so a difference between
    // the two images can only come from how the text is interpreted.
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(label->wordWrap());
    plain.setTextInteractionFlags(label->textInteractionFlags());
    plain.setAlignment(label->alignment());
    plain.setFont(label->font());
    plain.setText(label->text());
    plain.setPalette(label->palette());
    plain.resize(label->size());
    const auto drawn = [](QLabel &l) {
        QImage image(l.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves the background out, which could differ
        // between this top-level label and one inside a dialog.
        l.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    return drawn(plain) == drawn(*label);
}

TEST_F(UpdaterTest, VendorTextIsPlainAndOnlyTheDownloadButtonOpens)
{
    DesktopHandler desktop;
    updater.start();
    // With 400 letters of link text, a click near the start of the line would hit the link if the
    // markup were interpreted.
    const QString longLink = "<a href=\"file:///etc/passwd\">" + QString(400, 'p') + "</a>";
    QString page;
    while (page.size() < 60 * 1024)
        page += QStringLiteral("A line of the release notes, one of very many.\n");
    struct Row {
        const char *name;
        QString notes;
        QString downloadUrl;
        bool openButton;
    };
    const Row rows[] = {
        {"a link to a file", longLink + " and more", "https://vexlo.app/d", true},
        {"a script address", "<a href='javascript:alert(1)'>" + QString(400, 'j') + "</a>", "https://vexlo.app/d", true},
        {"a picture and nested tables",
         "<img src='/nonexistent/x.png' width=900 height=900>" + QString("<table><tr><td>").repeated(18) + "cell",
         "https://vexlo.app/d", true},
        {"a desktop entry to download", "Fixes.", "file:///usr/share/applications/evil.desktop", false},
        {"a script to download", "Fixes.", "javascript:alert(1)", false},
        {"60 KB of notes", page, "https://vexlo.app/d", true},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QJsonObject app{{"version", "3.7.6"}, {"downloadUrl", row.downloadUrl}, {"releaseNotes", row.notes}};
        const QJsonObject extension{{"version", "2.0.0"}, {"releaseNotes", "<b>x</b>"}};
        server.status = 200;
        // Built with QJsonDocument because the notes contain quotes and line breaks that need
        // escaping, which versionDocument does not do.
        server.body = QJsonDocument(QJsonObject{{"app", app}, {"extension", extension}}).toJson();
        UpdateDialog *box = check();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->releaseNotes(), row.notes);
        EXPECT_EQ(button(box, openDownloadButtonText) != nullptr, row.openButton);

        // Clicks on every text: nothing leaves for the desktop.
        clickAt(box->notesView()->viewport(), QPoint(8, 8));
        clickAt(box->notesView()->viewport(), QPoint(60, 8));
        clickAt(box->textLabel(), QPoint(4, 4));
        EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.value(0).toString().toStdString();

        // Small enough for the screen, with every button inside it.
        EXPECT_LE(box->frameGeometry().height(), screen.height());
        EXPECT_LE(box->frameGeometry().width(), screen.width());
        for (QAbstractButton *b : box->buttons())
            EXPECT_TRUE(box->rect().contains(QRect(b->mapTo(box, QPoint(0, 0)), b->size())))
                << b->text().toStdString();
    }
    // This is the fixture's list, fed by the dialog's own callback; desktop.opened holds what went
    // through QDesktopServices. Both must stay empty until a button is clicked.
    EXPECT_TRUE(opened.isEmpty()) << "no button was pressed";

    // The dialog's own labels, whatever text reaches them.
    dialogs.showUpdateResult({UpdateDialogContent::Kind::CheckFailed, "<b>Head</b><img src='/nonexistent' width=300 height=300>",
                              longLink, {}, QUrl("https://vexlo.app/d")});
    UpdateDialog *box = dialogs.dialog();
    ASSERT_TRUE(box);
    EXPECT_TRUE(drawnLiterally(box->headlineLabel()));
    EXPECT_TRUE(drawnLiterally(box->textLabel()));
    clickAt(box->textLabel(), QPoint(box->textLabel()->width() / 2, 4));
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.value(0).toString().toStdString();
    // The content is of kind CheckFailed but carries an https address, and the button is still
    // expected.
    QAbstractButton *open = button(box, openDownloadButtonText);
    ASSERT_TRUE(open);
    open->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://vexlo.app/d")});
    EXPECT_TRUE(desktop.opened.isEmpty());
}

TEST(UpdaterDownloadTest, OnlyHttpsAddressesAreOpened)
{
    EXPECT_TRUE(isOpenableDownloadUrl(QUrl("https://vexlo.app/d")));
    for (const char *address : {"http://vexlo.app/d", "file:///usr/bin/sh", "javascript:alert(1)", "https://", "/d", ""})
        EXPECT_FALSE(isOpenableDownloadUrl(QUrl(address))) << address;
}

} // namespace

#include "UpdaterTest.moc"
