// SPDX-License-Identifier: MIT
#include "ShortcutRecorder.h"

#include "SetupStyle.h"
#include "platform/KeyCodes.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace vexlo {

namespace {

// Turns a key press made in a clicked field into a key code with modifier bits and hands the pair
// to a callback. A mouse press arms the field and grabs the keyboard; from then on event() passes
// presses to recordEvent(), which disarms the field once one converts. The shared armedRecorder
// pointer lets arming one field disarm another. The field never adopts the recorded shortcut
// itself: its resting text changes only through setDisplayString().
constexpr std::uint64_t recordedModifiers = shiftFlag | controlFlag | optionFlag | commandFlag;

// The recorder that holds the keyboard now; at most one does.
ShortcutRecorder *armedRecorder = nullptr;

} // namespace

std::optional<ShortcutConfig> shortcutFromKeyPress(std::uint32_t xKeycode, std::uint32_t xState)
{
    // Flags outside the four are dropped here, so they neither count as a held modifier nor end up
    // in the stored shortcut.
    const std::uint64_t modifiers = flagsFromXModifiers(static_cast<std::uint16_t>(xState)) & recordedModifiers;
    // The range test has to precede the narrowing cast below: keycode 294 would become 38 and be
    // looked up as a different key.
    if (modifiers == 0 || xKeycode > 255)
        return std::nullopt;
    const auto keyCode = virtualKeyFromX(static_cast<std::uint8_t>(xKeycode));
    if (!keyCode)
        return std::nullopt;
    return ShortcutConfig{*keyCode, modifiers};
}

ShortcutRecorder::ShortcutRecorder(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setFixedSize(160, 28);
    setCursor(Qt::PointingHandCursor);
}

ShortcutRecorder::~ShortcutRecorder()
{
    // Left in place, the pointer would dangle and the next arm() would call disarm() on a
    // destroyed field.
    if (armedRecorder == this)
        armedRecorder = nullptr;
}

void ShortcutRecorder::setDisplayString(const QString &text)
{
    m_displayString = text;
    update();
}

QString ShortcutRecorder::shownText() const
{
    if (m_recording)
        return QStringLiteral("Press shortcut...");
    return m_displayString.isEmpty() ? QStringLiteral("Click to set") : m_displayString;
}

void ShortcutRecorder::arm()
{
    if (armedRecorder && armedRecorder != this)
        armedRecorder->disarm();
    armedRecorder = this;
    m_recording = true;
    grabKeyboard();
    update();
}

void ShortcutRecorder::disarm()
{
    // Losing the focus calls this on an idle field too, which has no grab to release.
    if (!m_recording)
        return;
    m_recording = false;
    releaseKeyboard();
    if (armedRecorder == this)
        armedRecorder = nullptr;
    update();
}

void ShortcutRecorder::mousePressEvent(QMouseEvent *)
{
    arm();
    setFocus(Qt::MouseFocusReason);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent *event)
{
    disarm();
    QWidget::focusOutEvent(event);
}

bool ShortcutRecorder::recordEvent(QKeyEvent *event)
{
    const auto shortcut = shortcutFromKeyPress(event->nativeScanCode(), event->nativeModifiers());
    if (!shortcut)
        return false;
    // The callback runs while the field is still armed, so a name it sets through
    // setDisplayString() appears only after disarm(). It must leave this object alive, since
    // disarm() still uses it.
    if (onShortcutRecorded)
        onShortcutRecorded(shortcut->keyCode, shortcut->modifiers);
    disarm();
    return true;
}

bool ShortcutRecorder::event(QEvent *event)
{
    if (m_recording) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Control+Q and the other menu keys belong to the recorder while it is armed.
            event->accept();
            return true;
        case QEvent::KeyPress:
            // Presses that record nothing (no modifier, a modifier key alone)
            // are swallowed too: Tab would otherwise move the focus and disarm.
            recordEvent(static_cast<QKeyEvent *>(event));
            return true;
        // Releases are kept from QWidget while armed; the one that follows a recorded press
        // arrives after disarm() and takes the normal path.
        case QEvent::KeyRelease:
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

void ShortcutRecorder::paintEvent(QPaintEvent *)
{
    using namespace setupstyle;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QColor background = m_recording ? withAlpha(accent(pal), 0.15) : pal.color(QPalette::Base);
    QPainterPath path;
    // Inset by one pixel on each side, 158 by 26 in a field of 160 by 28, so the outline centred
    // on the path is not clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    painter.fillPath(path, background);
    painter.setPen(QPen(withAlpha(primary(pal), 0.25), 1));
    painter.drawPath(path);

    QColor textColour = primary(pal);
    if (m_recording)
        textColour = secondary(pal);
    else if (m_displayString.isEmpty())
        textColour = tertiary(pal);
    painter.setPen(textColour);
    painter.setFont(setupstyle::font(12, QFont::Medium));
    painter.drawText(rect(), Qt::AlignCenter, shownText());
}

} // namespace vexlo
