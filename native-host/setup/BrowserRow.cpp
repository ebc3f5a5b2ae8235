// SPDX-License-Identifier: MIT
#include "BrowserRow.h"

#include "DesktopEntryIcon.h"
#include "SetupStyle.h"
#include "config/BrowserConfigManager.h"
#include "core/Globals.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vexlo {

using namespace setupstyle;

namespace {

// Builds a foldable settings row for one browser: a clickable header above a panel that shows
// either the controls of an enabled browser or an invitation to enable it. The controls write to
// the BrowserConfigManager, and its browsersChanged signal leads to refresh, which looks the
// browser up again by id and shows the matching parts. Folding stays inside the row: setExpanded
// records the state, then starts the panel's fade and the chevron's turn together.
constexpr int chevronTurnMs = 150; // the fold animation, chevron and panel alike

// The whole rectangle of the header is clickable; the labels inside let the
// clicks through to it.
class RowHeader final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // QAbstractButton leaves painting to its subclasses. Drawing nothing lets only the child
    // widgets show, while the button still takes the clicks.
    void paintEvent(QPaintEvent *) override {}
};

QWidget *iconView(const std::optional<QString> &desktopFile)
{
    const QPixmap pixmap = desktopFile ? desktopEntryIcon(*desktopFile, 32) : QPixmap();
    // A missing desktop file and an icon that cannot be loaded both end in the globe. Its holder
    // has the same 32 by 32 size as a real icon, so the names of all rows line up.
    if (pixmap.isNull()) {
        auto *holder = new QWidget;
        holder->setFixedSize(32, 32);
        holder->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *globe = new Symbol(Symbol::Kind::Globe, 22, secondary);
        globe->setObjectName(QStringLiteral("globe"));
        layout->addWidget(globe, 0, Qt::AlignCenter);
        return holder;
    }
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    icon->setFixedSize(32, 32);
    icon->setPixmap(pixmap);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    return icon;
}

QLabel *transparentLabel(const QString &text, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QLabel *l = label(text, pixelSize, weight);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

} // namespace

void openStorePage()
{
    const QUrl url(QString::fromLatin1(CWS_URL), QUrl::StrictMode);
    // An address that is not a web address with a host is silently ignored. openUrl would hand
    // other schemes to whatever program the desktop has registered for them.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) || url.host().isEmpty())
        return;
    QDesktopServices::openUrl(url);
}

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    // A checkable button flips its state before it emits clicked, so listeners receive the new
    // value.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps antialiased edges inside the widget. At a height of 21 the track
    // is 20 high with a radius of 10, and the knob is 17 wide with 1.5 free on either side.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? accent(palette()) : withAlpha(primary(palette()), 0.2));
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 3;
    const qreal x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}

// The row calls `config` from its click handlers, so the manager has to outlive it. The `browser`
// passed in supplies the name, icon and id; whether it is enabled is read from the manager in
// refresh.
BrowserRow::BrowserRow(const BrowserInfo &browser, BrowserConfigManager &config, QWidget *parent)
    : QWidget(parent), m_browser(browser), m_config(config)
{
    setObjectName(QStringLiteral("row:") + browser.id);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: icon, name, "Enabled", chevron.
    m_header = new RowHeader;
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setFocusPolicy(Qt::NoFocus);
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(12, 10, 12, 10);
    headerLayout->setSpacing(10);
    headerLayout->addWidget(iconView(config.appPath(browser)));
    QLabel *name = transparentLabel(browser.name, 13);
    name->setObjectName(QStringLiteral("name"));
    headerLayout->addWidget(name);
    headerLayout->addStretch(1);
    m_enabledLabel = transparentLabel(QStringLiteral("Enabled"), 11);
    m_enabledLabel->setObjectName(QStringLiteral("enabled"));
    setTextColour(m_enabledLabel, green());
    headerLayout->addWidget(m_enabledLabel);
    m_chevron = new Symbol(Symbol::Kind::Chevron, 11, secondary);
    m_chevron->setObjectName(QStringLiteral("chevron"));
    headerLayout->addWidget(m_chevron);
    column->addWidget(m_header);

    m_chevronTurn = new QVariantAnimation(this);
    m_chevronTurn->setDuration(chevronTurnMs);
    m_chevronTurn->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation only produces angles; each one is passed on to the chevron here.
    connect(m_chevronTurn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { m_chevron->setRotation(value.toReal()); });
    connect(m_header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });

    // Panel.
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("panel"));
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(12, 0, 12, 10);
    panelLayout->setSpacing(10);
    panelLayout->addWidget(divider(42));

    // The controls for the enabled and the disabled state are both built once and stay in the
    // panel. refresh shows exactly one of the two groups.
    m_enabledControls = new QWidget;
    auto *enabledLayout = new QVBoxLayout(m_enabledControls);
    enabledLayout->setContentsMargins(0, 0, 0, 0);
    enabledLayout->setSpacing(10);
    {
        auto *toggleRow = new QHBoxLayout;
        toggleRow->setSpacing(8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(label(QStringLiteral("Cycle through all windows"), 12));
        QLabel *hint = label(QStringLiteral("When off, only tabs from the active window are shown"), 10);
        setTextColour(hint, secondary(hint->palette()));
        texts->addWidget(hint);
        toggleRow->addLayout(texts);
        toggleRow->addStretch(1);
        m_combineSwitch = new ToggleSwitch;
        m_combineSwitch->setObjectName(QStringLiteral("combineWindows"));
        // paintEvent draws no text, so this is not visible on the switch; Qt's accessibility
        // support takes a button's text as its name.
        m_combineSwitch->setText(QStringLiteral("Cycle through all windows"));
        toggleRow->addWidget(m_combineSwitch, 0, Qt::AlignVCenter);
        enabledLayout->addLayout(toggleRow);
        // clicked is emitted for user actions but not for setChecked. With toggled instead, the
        // setChecked in refresh would write the value straight back to the configuration.
        connect(m_combineSwitch, &QAbstractButton::clicked, this,
                [this](bool combine) { m_config.setCombineWindows(m_browser.id, combine); });

        m_manualExtensionWarning = new Card(6, [](const QPalette &) { return withAlpha(orange(), 0.08); });
        m_manualExtensionWarning->setObjectName(QStringLiteral("manualExtensionWarning"));
        auto *warning = new QVBoxLayout(m_manualExtensionWarning);
        warning->setContentsMargins(8, 8, 8, 8);
        warning->setSpacing(6);
        auto *title = new QHBoxLayout;
        title->setSpacing(4);
        title->addWidget(new Symbol(Symbol::Kind::Warning, 10, [](const QPalette &) { return orange(); }));
        QLabel *titleText = label(QStringLiteral("Using manually loaded extension"), 11, QFont::Medium);
        setTextColour(titleText, orange());
        title->addWidget(titleText);
        title->addStretch(1);
        warning->addLayout(title);
        QLabel *advice = label(QStringLiteral("Install from the Chrome Web Store for automatic updates, then remove the manually loaded version."), 10);
        advice->setWordWrap(true);
        setTextColour(advice, secondary(advice->palette()));
        warning->addWidget(advice);
        auto *store = new QPushButton(QStringLiteral("Open Chrome Web Store"));
        store->setObjectName(QStringLiteral("rowStore"));
        store->setFont(setupstyle::font(11));
        connect(store, &QPushButton::clicked, this, [] { openStorePage(); });
        warning->addWidget(store, 0, Qt::AlignLeft);
        enabledLayout->addWidget(m_manualExtensionWarning);

        auto *disable = new QPushButton(QStringLiteral("Disable Browser"));
        disable->setObjectName(QStringLiteral("disable"));
        makePlain(disable, 11, red());
        // The click changes only the configuration. The row itself switches over when refresh runs
        // on browsersChanged.
        connect(disable, &QPushButton::clicked, this, [this] { m_config.disableBrowser(m_browser.id); });
        enabledLayout->addWidget(disable, 0, Qt::AlignLeft);
    }
    panelLayout->addWidget(m_enabledControls);

    m_disabledControls = new QWidget;
    auto *disabledLayout = new QVBoxLayout(m_disabledControls);
    disabledLayout->setContentsMargins(0, 0, 0, 0);
    disabledLayout->setSpacing(10);
    {
        QLabel *invitation = label(QStringLiteral("Enable Vexlo for ") + browser.name, 11);
        setTextColour(invitation, secondary(invitation->palette()));
        disabledLayout->addWidget(invitation);
        auto *enable = new QPushButton(QStringLiteral("Enable"));
        enable->setObjectName(QStringLiteral("enable"));
        makeProminent(enable, ButtonSize::Small);
        connect(enable, &QPushButton::clicked, this, [this] { m_config.enableBrowser(m_browser.id); });
        disabledLayout->addWidget(enable, 0, Qt::AlignLeft);
    }
    panelLayout->addWidget(m_disabledControls);
    column->addWidget(m_panel);
    m_panel->setVisible(false);

    connect(&m_config, &BrowserConfigManager::browsersChanged, this, [this] { refresh(); });
    // No signal announces the initial state, so the first refresh is made by hand, after all the
    // widgets it touches exist.
    refresh();
}

// Searches the manager's present list by id. Nothing is returned if the browser is no longer in
// it, which refresh treats like a disabled one.
std::optional<BrowserInfo> BrowserRow::currentBrowser() const
{
    for (const BrowserInfo &browser : m_config.browsers()) {
        if (browser.id == m_browser.id)
            return browser;
    }
    return std::nullopt;
}

void BrowserRow::setExpanded(bool expanded)
{
    // Set before the fade starts, because the fade's end reads it to decide whether the panel
    // stays visible.
    m_expanded = expanded;
    fadePanel(expanded);
    m_chevronTurn->stop();
    // Starting from the present angle lets a click in mid-turn reverse without a jump: folding at
    // 40 degrees runs from 40 back to 0.
    m_chevronTurn->setStartValue(m_chevron->rotation());
    m_chevronTurn->setEndValue(expanded ? 90.0 : 0.0);
    m_chevronTurn->start();
}

// The panel takes its room at once and fades in; folding, it fades out and
// then gives the room back. The effect lives only while it animates: drawn
// through it, the panel would be rendered off screen on every repaint.
void BrowserRow::fadePanel(bool in)
{
    auto *effect = new QGraphicsOpacityEffect(m_panel);
    effect->setOpacity(in ? 0.0 : 1.0);
    // The widget owns its effect and deletes the previous one here. An earlier fade is a child of
    // that effect and goes with it, so a quick second click leaves a single fade running.
    m_panel->setGraphicsEffect(effect);
    if (in)
        m_panel->setVisible(true);
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(chevronTurnMs);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(effect->opacity());
    fade->setEndValue(in ? 1.0 : 0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this, effect] {
        if (m_panel->graphicsEffect() != effect)
            return; // a later toggle took over
        // After fading in, this keeps the panel shown; after fading out, it hides the panel and
        // the layout closes the gap.
        m_panel->setVisible(m_expanded);
        m_panel->setGraphicsEffect(nullptr);
    });
    fade->start();
}

void BrowserRow::refresh()
{
    const std::optional<BrowserInfo> current = currentBrowser();
    // A browser missing from the list counts as disabled, which also guarantees that `current`
    // holds a value past the return below.
    const bool enabled = current && current->isEnabled;
    m_enabledLabel->setVisible(enabled);
    m_enabledControls->setVisible(enabled);
    m_disabledControls->setVisible(!enabled);
    // The switch and the warning keep their old state here; they sit inside m_enabledControls,
    // which has just been hidden.
    if (!enabled)
        return;
    m_combineSwitch->setChecked(current->combineAllWindows);
    // The warning needs a known, non-empty id that differs from the store's. While no id is known,
    // nothing is claimed about where the extension came from.
    const bool manual = current->extensionId && !current->extensionId->isEmpty()
                        && *current->extensionId != QLatin1String(CWS_EXTENSION_ID);
    m_manualExtensionWarning->setVisible(manual);
}

} // namespace vexlo
