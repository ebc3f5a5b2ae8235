// SPDX-License-Identifier: MIT
#include "SetupView.h"

#include "AppIcon.h"
#include "BrowserRow.h"
#include "SetupStyle.h"
#include "ShortcutRecorder.h"
#include "updates/UpdaterControl.h"
#include "config/BrowserConfigManager.h"
#include "core/Globals.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vexlo {

using namespace setupstyle;

namespace {

// Builds the setup window's content: a scrolling column of sections above a bar that stays in
// view. The constructor calls one builder per section, and several of them leave widgets in
// members that rebuildRows and showShortcuts use later, so the builders must run before those two.
// The controls keep no settings themselves: they write to the config manager, whose signals lead
// back to the same two methods or to a card's visibility. The manager must outlive the view, since
// the button handlers go on using it.
QColor cardFill(const QPalette &palette)
{
    return withAlpha(secondary(palette), 0.06);
}

// A titled section: the heading, then what the caller adds to the layout.
QVBoxLayout *section(const QString &title, QWidget *&box)
{
    // The caller needs both results: the layout to add to, and the box to return for the column.
    // The layout belongs to the box.
    box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(sectionHeader(title));
    return layout;
}

} // namespace

QWidget *sectionHeader(const QString &title)
{
    QLabel *heading = label(title.toUpper(), 11, QFont::Medium);
    QFont f = heading->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    heading->setFont(f);
    setTextColour(heading, secondary(heading->palette()));
    heading->setContentsMargins(4, 0, 0, 0);
    return heading;
}

SetupView::SetupView(BrowserConfigManager &config, UpdaterControl &updater, const DesktopNotice &notice, QWidget *parent)
    : QWidget(parent), m_config(config), m_updater(updater), m_shortcutsTaken(notice.shortcutsTaken)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so long labels wrap; with the horizontal bar
    // off, anything wider would have no bar to reach it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 0, 24, 16);
    column->setSpacing(20);
    column->addWidget(header());
    if (!notice.text.isEmpty())
        column->addWidget(desktopNotice(notice));
    column->addWidget(settingsNotice());
    column->addWidget(browsersSection());
    column->addWidget(shortcutsSection());
    column->addWidget(extensionNotice());
    column->addStretch(1);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);
    root->addWidget(divider(0));
    root->addWidget(bottomBar());

    connect(&m_config, &BrowserConfigManager::browsersChanged, this, [this] { rebuildRows(); });
    connect(&m_config, &BrowserConfigManager::shortcutsChanged, this, [this] { showShortcuts(); });
    connect(&m_config, &BrowserConfigManager::showExtensionUpdateInstructionsChanged, m_notice, &QWidget::setVisible);
    // The signal reports changes only, so the state at the start is read here; the two calls below
    // do the same for rows and shortcuts.
    m_notice->setVisible(m_config.showExtensionUpdateInstructions());
    rebuildRows();
    showShortcuts();
}

QWidget *SetupView::header()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(4);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(64, 64);
    icon->setPixmap(appIcon().pixmap(64, 64));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    QLabel *name = label(QStringLiteral("Vexlo"), 18, QFont::Bold);
    name->setObjectName(QStringLiteral("appName"));
    layout->addWidget(name, 0, Qt::AlignHCenter);
    QLabel *version = label(QStringLiteral("v") + QString::fromLatin1(APP_VERSION), 11);
    version->setObjectName(QStringLiteral("version"));
    setTextColour(version, secondary(version->palette()));
    layout->addWidget(version, 0, Qt::AlignHCenter);
    return box;
}

QWidget *SetupView::browsersSection()
{
    QWidget *box = nullptr;
    QVBoxLayout *layout = section(QStringLiteral("Browsers"), box);
    auto *card = new Card(10, cardFill);
    card->setObjectName(QStringLiteral("browsersCard"));
    // Left empty here; rebuildRows fills it, and empties it again whenever the list of browser ids
    // changes.
    m_browserCard = new QVBoxLayout(card);
    m_browserCard->setContentsMargins(0, 0, 0, 0);
    m_browserCard->setSpacing(0);
    layout->addWidget(card);
    // A browser in a sandbox gets no row to enable it: it could never start
    // Vexlo. One line says so.
    for (const BrowserConfigManager::SandboxedBrowser &browser : m_config.sandboxedBrowsers()) {
        // Both texts go in with one arg call, which fills %1 in both places and does not search
        // what it has inserted: a name holding "%2" stays as it is.
        QLabel *line = label(QStringLiteral("%1 (%2) cannot start Vexlo from its sandbox: only a %1 installed from a "
                                            "package can be enabled.")
                                 .arg(browser.name, sandboxName(browser.sandbox)),
                             11);
        // With the sandbox in the object name, two entries of one browser can be told apart.
        line->setObjectName(QStringLiteral("sandboxed:%1/%2").arg(browser.id, sandboxName(browser.sandbox)));
        line->setWordWrap(true);
        line->setContentsMargins(4, 0, 0, 0);
        setTextColour(line, secondary(line->palette()));
        layout->addWidget(line);
    }
    return box;
}

QWidget *SetupView::shortcutRow(const QString &text, const QString &name, ShortcutRecorder *&recorder)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(label(text, 13));
    layout->addStretch(1);
    // Handed back through the reference, so the caller's member is set before a callback is
    // attached to it.
    recorder = new ShortcutRecorder;
    recorder->setObjectName(name);
    layout->addWidget(recorder);
    return row;
}

QWidget *SetupView::shortcutsSection()
{
    QWidget *box = nullptr;
    QVBoxLayout *layout = section(QStringLiteral("Keyboard Shortcuts"), box);
    auto *card = new Card(10, cardFill);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(1);
    rows->addWidget(shortcutRow(QStringLiteral("Switch Tabs"), QStringLiteral("tabSwitchRecorder"), m_tabSwitchRecorder));
    rows->addWidget(divider(12, 12));
    rows->addWidget(shortcutRow(QStringLiteral("Copy URL"), QStringLiteral("copyUrlRecorder"), m_copyUrlRecorder));
    layout->addWidget(card);

    // Makes the callback for one shortcut. The pointer to member selects the field, and the
    // callback starts from the manager's present configuration, so recording Copy URL leaves
    // Switch Tabs as it was. `which` is captured by value because the callback runs after this
    // call has returned. The set comes before the save, which is given no value of its own.
    const auto store = [this](ShortcutConfig ShortcutsConfiguration::*which) {
        return [this, which](std::int64_t keyCode, std::uint64_t modifiers) {
            ShortcutsConfiguration shortcuts = m_config.shortcuts();
            shortcuts.*which = ShortcutConfig{keyCode, modifiers};
            m_config.setShortcuts(shortcuts);
            m_config.saveShortcuts();
        };
    };
    m_tabSwitchRecorder->onShortcutRecorded = store(&ShortcutsConfiguration::tabSwitch);
    m_copyUrlRecorder->onShortcutRecorded = store(&ShortcutsConfiguration::copyUrl);

    auto *reset = new QPushButton(QStringLiteral("Reset to Defaults"));
    reset->setObjectName(QStringLiteral("resetShortcuts"));
    makePlain(reset, 11, palette().color(QPalette::Link));
    connect(reset, &QPushButton::clicked, this, [this] {
        m_config.setShortcuts(ShortcutsConfiguration{});
        m_config.saveShortcuts();
    });
    auto *resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(4, 0, 0, 0);
    resetRow->addWidget(reset);
    // The stretch keeps the button as wide as its text, so the empty space beside it takes no
    // clicks.
    resetRow->addStretch(1);
    layout->addLayout(resetRow);
    // What the desktop keeps for someone else, in its own words.
    m_taken = label(QString(), 11);
    m_taken->setObjectName(QStringLiteral("shortcutsTaken"));
    m_taken->setWordWrap(true);
    m_taken->setContentsMargins(4, 0, 4, 0);
    setTextColour(m_taken, orange());
    m_taken->hide();
    layout->addWidget(m_taken);
    return box;
}

// An orange card with the warning sign and one line of text (named
// `name`), and room below the line for more.
QWidget *SetupView::warningCard(const QString &text, const QString &name, QLabel *&line, QVBoxLayout *&column)
{
    auto *card = new Card(10, [](const QPalette &) { return withAlpha(orange(), 0.08); });
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    // Held at the top, the sign stays beside the first line when the text wraps.
    layout->addWidget(new Symbol(Symbol::Kind::Warning, 12, [](const QPalette &) { return orange(); }), 0, Qt::AlignTop);
    column = new QVBoxLayout;
    column->setSpacing(8);
    line = label(text, 11);
    line->setObjectName(name);
    line->setWordWrap(true);
    column->addWidget(line);
    layout->addLayout(column, 1);
    return card;
}

// Shown while settings cannot be saved: what the user changes here then
// lasts only as long as this process.
QWidget *SetupView::settingsNotice()
{
    QLabel *line = nullptr;
    QVBoxLayout *column = nullptr;
    QWidget *card = warningCard(QString(), QStringLiteral("settingsNotice"), line, column);
    card->setObjectName(QStringLiteral("settingsNoticeCard"));
    // Serves both the signal and the first display; an empty problem hides the card. The card is
    // the receiver in the connection below, so the signal no longer reaches the lambda once the
    // card and the label inside it are gone.
    const auto show = [card, line](const QString &problem) {
        line->setText(problem);
        card->setVisible(!problem.isEmpty());
    };
    connect(&m_config, &BrowserConfigManager::settingsProblemChanged, card, show);
    show(m_config.settingsProblem());
    return card;
}

QWidget *SetupView::desktopNotice(const DesktopNotice &notice)
{
    QLabel *line = nullptr;
    QVBoxLayout *column = nullptr;
    QWidget *card = warningCard(notice.text, QStringLiteral("desktopNotice"), line, column);
    if (notice.action) {
        // What the action did replaces the line; it is offered once.
        auto *button = new QPushButton(notice.actionLabel);
        button->setObjectName(QStringLiteral("desktopAction"));
        // The action is copied into the handler, as `notice` is a reference that may be gone when
        // the button is pressed. Hiding the button first rules out a second press while the action
        // runs.
        connect(button, &QPushButton::clicked, this, [line, button, action = notice.action] {
            button->hide();
            line->setText(action());
        });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    return card;
}

QWidget *SetupView::extensionNotice()
{
    m_notice = new Card(10, [](const QPalette &) { return withAlpha(orange(), 0.08); });
    m_notice->setObjectName(QStringLiteral("extensionNotice"));
    auto *layout = new QVBoxLayout(m_notice);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *title = new QHBoxLayout;
    title->addWidget(new Symbol(Symbol::Kind::Warning, 12, [](const QPalette &) { return orange(); }));
    title->addWidget(label(QStringLiteral("Extension Update Available"), 12, QFont::DemiBold));
    title->addStretch(1);
    auto *close = new QPushButton;
    close->setObjectName(QStringLiteral("closeNotice"));
    close->setFlat(true);
    close->setFixedSize(18, 18);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto *closeLayout = new QHBoxLayout(close);
    closeLayout->setContentsMargins(0, 0, 0, 0);
    // The symbol lets mouse events through, so the button under it gets the click. `secondary` is
    // passed as a function and evaluated at each paint.
    closeLayout->addWidget(new Symbol(Symbol::Kind::CloseCircle, 14, secondary), 0, Qt::AlignCenter);
    // Only the manager's flag is changed here; hiding the card is left to the signal connected in
    // the constructor.
    connect(close, &QPushButton::clicked, this, [this] { m_config.setShowExtensionUpdateInstructions(false); });
    title->addWidget(close);
    layout->addLayout(title);
    QLabel *text = label(QStringLiteral("Install the latest version from the Chrome Web Store for automatic updates."), 11);
    text->setWordWrap(true);
    setTextColour(text, secondary(text->palette()));
    layout->addWidget(text);
    auto *store = new QPushButton(QStringLiteral("Open Chrome Web Store"));
    store->setObjectName(QStringLiteral("noticeStore"));
    makeProminent(store, ButtonSize::Small);
    connect(store, &QPushButton::clicked, this, [] { openStorePage(); });
    layout->addWidget(store, 0, Qt::AlignLeft);
    return m_notice;
}

QWidget *SetupView::bottomBar()
{
    auto *bar = new QWidget;
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 12, 24, 12);
    auto *check = new QPushButton(QStringLiteral("Check for Updates..."));
    check->setObjectName(QStringLiteral("checkForUpdates"));
    // Qualified because plain `font` would find QWidget::font() inside this class, despite the
    // using directive.
    check->setFont(setupstyle::font(12));
    connect(check, &QPushButton::clicked, this, [this] { m_updater.checkForUpdates(); });
    m_updater.observeCanCheckForUpdates(check, [check](bool can) { check->setEnabled(can); });
    layout->addWidget(check);
    layout->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"));
    m_done->setObjectName(QStringLiteral("done"));
    makeProminent(m_done, ButtonSize::Regular);
    // Changes the manager's flag and nothing else: the view does not close its own window.
    connect(m_done, &QPushButton::clicked, this, [this] { m_config.setShowingSetup(false); });
    layout->addWidget(m_done);
    return bar;
}

// Brings the rows in line with the installed browsers while reusing the widgets of those that
// stay. With rows A, B, C and new ids A, C, row B and both old dividers are deleted, then A and C
// go back with one new divider between them.
void SetupView::rebuildRows()
{
    const QList<BrowserInfo> browsers = m_config.installedBrowsers();
    // Set before the early return: enabling a browser changes no id, yet it must unlock the
    // button. An empty list leaves it disabled.
    m_done->setEnabled(std::any_of(m_config.browsers().cbegin(), m_config.browsers().cend(),
                                   [](const BrowserInfo &browser) { return browser.isEnabled; }));

    QStringList ids;
    for (const BrowserInfo &browser : browsers)
        ids << browser.id;
    if (ids == m_rowIds)
        return;

    // Rows are known by browser id: one that stays keeps its unfolded panel.
    QHash<QString, BrowserRow *> kept;
    for (BrowserRow *row : std::as_const(m_rows))
        kept.insert(row->browserId(), row);
    // takeAt hands over the item but leaves its widget a child of the card, so a kept row survives
    // the delete of its item below.
    while (QLayoutItem *item = m_browserCard->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            auto *row = qobject_cast<BrowserRow *>(widget);
            // Dividers fail the cast and go every time. deleteLater lets a row finish first,
            // should the change have come from one of its own handlers.
            if (!row || !ids.contains(row->browserId()))
                widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    for (const BrowserInfo &browser : browsers) {
        BrowserRow *row = kept.value(browser.id);
        if (!row)
            row = new BrowserRow(browser, m_config);
        // m_rows was cleared above, so it is empty only for the first row: three rows get two
        // dividers.
        if (!m_rows.isEmpty())
            m_browserCard->addWidget(divider(54));
        m_browserCard->addWidget(row);
        m_rows << row;
    }
    m_rowIds = ids;
}

void SetupView::showShortcuts()
{
    m_tabSwitchRecorder->setDisplayString(m_config.shortcuts().tabSwitch.displayString());
    m_copyUrlRecorder->setDisplayString(m_config.shortcuts().copyUrl.displayString());
    // Asked again after each change of the shortcuts. Without a function the list is empty and the
    // label is hidden; two entries make two lines.
    const QStringList taken = m_shortcutsTaken ? m_shortcutsTaken() : QStringList();
    m_taken->setText(taken.join(u'\n'));
    m_taken->setVisible(!taken.isEmpty());
}

} // namespace vexlo
