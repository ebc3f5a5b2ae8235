// SPDX-License-Identifier: MIT
#include "SetupWindow.h"

#include "AppIcon.h"
#include "SetupView.h"
#include "ShortcutRecorder.h"
#include "updates/UpdaterControl.h"
#include "config/BrowserConfigManager.h"
#include "core/Globals.h"
#include "platform/Application.h"
#include "platform/system/SmallFiles.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocumentFragment>

namespace vexlo {

namespace {

constexpr QSize windowSize(460, 580);

QString widgetText(QWidget *widget)
{
    if (auto *recorder = qobject_cast<ShortcutRecorder *>(widget))
        return recorder->shownText();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *text = qobject_cast<QLabel *>(widget)) {
        // What the label draws: markup it reads as rich text shows only its characters.
        const bool rich = text->textFormat() == Qt::RichText
                          || (text->textFormat() == Qt::AutoText && Qt::mightBeRichText(text->text()));
        return rich ? QTextDocumentFragment::fromHtml(text->text()).toPlainText() : text->text();
    }
    return {};
}

} // namespace

QByteArray describeWidgets(QWidget &window)
{
    QJsonArray widgets;
    const auto add = [&widgets, &window](QWidget *widget, const QString &name) {
        const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
        QJsonObject entry{
            {QStringLiteral("name"), name},
            {QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
            {QStringLiteral("x"), origin.x()},
            {QStringLiteral("y"), origin.y()},
            {QStringLiteral("width"), widget->width()},
            {QStringLiteral("height"), widget->height()},
            {QStringLiteral("visible"), widget == &window ? widget->isVisible() : widget->isVisibleTo(&window) && window.isVisible()},
            {QStringLiteral("enabled"), widget->isEnabled()},
            {QStringLiteral("text"), widgetText(widget)},
        };
        if (auto *button = qobject_cast<QAbstractButton *>(widget); button && button->isCheckable())
            entry.insert(QStringLiteral("checked"), button->isChecked());
        if (auto *recorder = qobject_cast<ShortcutRecorder *>(widget))
            entry.insert(QStringLiteral("recording"), recorder->isRecording());
        widgets.append(entry);
    };
    add(&window, QStringLiteral("window"));
    // Names inside a browser row are prefixed with the row's name, so every
    // browser's buttons can be told apart.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QString name = widget->objectName();
        for (QWidget *up = widget->parentWidget(); up && up != &window; up = up->parentWidget()) {
            if (up->objectName().startsWith(QLatin1String("row:")) && up != widget) {
                name = up->objectName() + QLatin1Char('/') + name;
                break;
            }
        }
        add(widget, name);
    }
    return QJsonDocument(widgets).toJson(QJsonDocument::Compact);
}

SetupWindow::SetupWindow(Services services)
    : m_services(std::move(services))
{
    setWindowTitle(QStringLiteral("Vexlo"));
    setWindowIcon(appIcon());
    setAttribute(Qt::WA_DeleteOnClose, false);
    buildMenuBar();
    setCentralWidget(new SetupView(m_services.config, m_services.updater, m_services.desktopNotice));
    // Not resizable: the layout is made for this size, menu bar included.
    setFixedSize(windowSize);
}

void SetupWindow::buildMenuBar()
{
    QMenuBar *bar = menuBar();
    bar->setNativeMenuBar(false);

    QMenu *app = bar->addMenu(QStringLiteral("Vexlo"));
    app->addAction(QStringLiteral("About Vexlo"), this, [this] {
        QMessageBox::about(this, QStringLiteral("About Vexlo"),
                           QStringLiteral("<b>Vexlo</b><br>Version ") + QString::fromLatin1(APP_VERSION));
    });
    QAction *check = app->addAction(QStringLiteral("Check for Updates..."), this, [this] { m_services.updater.checkForUpdates(); });
    m_services.updater.observeCanCheckForUpdates(check, [check](bool can) { check->setEnabled(can); });
    app->addSeparator();
    // Hidden, the window waits for the next launch of the program to come back.
    app->addAction(QStringLiteral("Hide Vexlo"), QKeySequence(Qt::CTRL | Qt::Key_H), this, [this] { hide(); });
    app->addSeparator();
    app->addAction(QStringLiteral("Quit Vexlo"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                   [this] { m_services.application.terminate(); });

    QMenu *window = bar->addMenu(QStringLiteral("Window"));
    window->addAction(QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), this, [this] { close(); });
    window->addAction(QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), this, [this] { showMinimized(); });
}

bool SetupWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::UpdateRequest && m_services.painted)
        m_services.painted(*this);
    return handled;
}

void SetupWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_services.willClose)
        m_services.willClose();
}

SetupWindowController::SetupWindowController(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

void SetupWindowController::setupMainMenu()
{
    // Every setup window carries the menus in its own menu bar.
    m_menuInstalled = true;
}

void SetupWindowController::showSetupWindow()
{
    if (!m_window) {
        // After Vexlo moved (a build folder deleted, the package installed
        // or removed) a browser would find a manifest naming a program that
        // is gone; the window the user opens then sets that right.
        m_services.config().repairManifests();
        auto created = std::make_shared<SetupWindow *>(nullptr);
        SetupWindow::Services services{
            m_services.application,
            m_services.config(),
            m_services.updater,
            // Only the window this controller holds counts.
            [this, created] {
                if (m_window.data() == *created && windowWillClose)
                    windowWillClose();
            },
            {},
            m_services.desktopNotice,
        };
        if (!m_services.widgetDumpPath.isEmpty()) {
            // A link planted at the path is replaced, never written through.
            services.painted = [path = m_services.widgetDumpPath](QWidget &window) {
                writeFileAtomically(path, describeWidgets(window), 0600, FollowLinks::No, false);
            };
        }
        auto *window = new SetupWindow(std::move(services));
        *created = window;
        m_window = window;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        window->move(screen.center() - QPoint(windowSize.width() / 2, windowSize.height() / 2));
    }
    // A window on screen means a taskbar entry: the regular application.
    m_services.application.setActivationPolicy(ActivationPolicy::Regular);
    if (!m_menuInstalled)
        setupMainMenu();
    activateIgnoringOtherApps();
}

void SetupWindowController::closeSetupWindow()
{
    if (!m_window)
        return;
    // Closing publishes once more through windowWillClose; the window is
    // forgotten only afterwards, as the second request expects to find it gone.
    SetupWindow *window = m_window;
    window->close();
    m_window = nullptr;
    window->deleteLater();
}

bool SetupWindowController::hasVisibleWindows() const
{
    return m_window && m_window->isVisible() && !m_window->isMinimized();
}

void SetupWindowController::activateIgnoringOtherApps()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace vexlo
