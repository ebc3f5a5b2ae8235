// SPDX-License-Identifier: MIT
#include "Shortcuts.h"

#include "platform/KeyCodes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace vexlo {

// Holds the two active shortcuts as four atomics and converts shortcuts between JSON, plain values
// and display text. Stored bytes go through decodeShortcuts, which yields both shortcuts or
// neither. Decoding alone changes nothing that is active: the result reaches the atomics only
// through applyShortcutGlobals. encodeShortcuts writes the same key names that the decoder looks
// up, so the two have to change together.
std::atomic<std::int64_t> tabSwitchKeyCode{48};
std::atomic<std::uint64_t> tabSwitchModifiers{0x40000};
std::atomic<std::int64_t> copyUrlKeyCode{8};
// 0x120000 is 0x100000 | 0x20000, Super with Shift. These four starting values repeat the defaults
// in ShortcutsConfiguration and must stay equal to them, or the process would start with other
// shortcuts than a default configuration describes.
std::atomic<std::uint64_t> copyUrlModifiers{0x120000};

// The codes number key positions, not characters, so they follow neither the alphabet nor the
// digits: 22 is "6" and 23 is "5". That is why this is a table and not arithmetic. The labels are
// those of a US layout; another layout may print something else on the same key.
QString keyCodeToString(std::int64_t keyCode)
{
    switch (keyCode) {
    case 0: return QStringLiteral("A");
    case 1: return QStringLiteral("S");
    case 2: return QStringLiteral("D");
    case 3: return QStringLiteral("F");
    case 4: return QStringLiteral("H");
    case 5: return QStringLiteral("G");
    case 6: return QStringLiteral("Z");
    case 7: return QStringLiteral("X");
    case 8: return QStringLiteral("C");
    case 9: return QStringLiteral("V");
    case 11: return QStringLiteral("B");
    case 12: return QStringLiteral("Q");
    case 13: return QStringLiteral("W");
    case 14: return QStringLiteral("E");
    case 15: return QStringLiteral("R");
    case 16: return QStringLiteral("Y");
    case 17: return QStringLiteral("T");
    case 18: return QStringLiteral("1");
    case 19: return QStringLiteral("2");
    case 20: return QStringLiteral("3");
    case 21: return QStringLiteral("4");
    case 22: return QStringLiteral("6");
    case 23: return QStringLiteral("5");
    case 24: return QStringLiteral("=");
    case 25: return QStringLiteral("9");
    case 26: return QStringLiteral("7");
    case 27: return QStringLiteral("-");
    case 28: return QStringLiteral("8");
    case 29: return QStringLiteral("0");
    case 30: return QStringLiteral("]");
    case 31: return QStringLiteral("O");
    case 32: return QStringLiteral("U");
    case 33: return QStringLiteral("[");
    case 34: return QStringLiteral("I");
    case 35: return QStringLiteral("P");
    case 36: return QStringLiteral("Return");
    case 37: return QStringLiteral("L");
    case 38: return QStringLiteral("J");
    case 39: return QStringLiteral("'");
    case 40: return QStringLiteral("K");
    case 41: return QStringLiteral(";");
    case 42: return QStringLiteral("\\");
    case 43: return QStringLiteral(",");
    case 44: return QStringLiteral("/");
    case 45: return QStringLiteral("N");
    case 46: return QStringLiteral("M");
    case 47: return QStringLiteral(".");
    case 48: return QStringLiteral("Tab");
    case 49: return QStringLiteral("Space");
    case 50: return QStringLiteral("`");
    case 51: return QStringLiteral("Backspace");
    case 53: return QStringLiteral("Escape");
    case 96: return QStringLiteral("F5");
    case 97: return QStringLiteral("F6");
    case 98: return QStringLiteral("F7");
    case 99: return QStringLiteral("F3");
    case 100: return QStringLiteral("F8");
    case 101: return QStringLiteral("F9");
    case 103: return QStringLiteral("F11");
    case 109: return QStringLiteral("F10");
    case 111: return QStringLiteral("F12");
    case 118: return QStringLiteral("F4");
    case 120: return QStringLiteral("F2");
    case 122: return QStringLiteral("F1");
    case 123: return QStringLiteral("Left");
    case 124: return QStringLiteral("Right");
    case 125: return QStringLiteral("Down");
    case 126: return QStringLiteral("Up");
    // A code without a name still gives readable text: 10 becomes "Key10". The result is never
    // empty, so displayString always ends in a key.
    default: return QStringLiteral("Key") + QString::number(keyCode);
    }
}

QString ShortcutConfig::displayString() const
{
    // As GNOME writes them: the modifiers in a fixed order, whatever order
    // they were pressed in, joined to the key with "+".
    QStringList parts;
    // For key code 8 with 0x120000, the Shift and Super bits match and the Control and Alt bits do
    // not, so the parts are "Shift", "Super" and "C", joined as "Shift+Super+C".
    if (modifiers & shiftFlag)
        parts << QStringLiteral("Shift");
    if (modifiers & controlFlag)
        parts << QStringLiteral("Ctrl");
    if (modifiers & optionFlag)
        parts << QStringLiteral("Alt");
    if (modifiers & commandFlag)
        parts << QStringLiteral("Super");
    parts << keyCodeToString(keyCode);
    return parts.join(QLatin1Char('+'));
}

namespace {

// JSON numbers arrive as doubles; only whole numbers in range are codes.
std::optional<std::int64_t> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Converting a double outside the 64-bit range to an integer is undefined behaviour, so the
    // limits sit just inside 2^63, about 9.223e18. The trunc comparison rejects fractions such as
    // 48.5.
    if (std::trunc(number) != number || number < -9.2e18 || number > 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

std::optional<ShortcutConfig> decodeShortcut(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto keyCode = wholeNumber(object.value(QStringLiteral("keyCode")));
    const auto modifiers = wholeNumber(object.value(QStringLiteral("modifiers")));
    // A negative number must stop here: cast to unsigned, -1 would have every bit set, so all four
    // modifiers would seem to be held and the later test for a bare key would let it through.
    if (!keyCode || !modifiers || *modifiers < 0)
        return std::nullopt;
    return ShortcutConfig{*keyCode, static_cast<std::uint64_t>(*modifiers)};
}

QJsonObject encodeShortcut(const ShortcutConfig &shortcut)
{
    // QJsonValue has a constructor for qint64 but none for an unsigned 64-bit number, hence the
    // cast. Modifiers that came through the decoder are at most 9.2e18 and fit.
    return QJsonObject{{QStringLiteral("keyCode"), static_cast<qint64>(shortcut.keyCode)},
                       {QStringLiteral("modifiers"), static_cast<qint64>(shortcut.modifiers)}};
}

} // namespace

std::optional<ShortcutsConfiguration> decodeShortcuts(const QByteArray &json, QString *why)
{
    const auto fail = [why](QString reason) -> std::optional<ShortcutsConfiguration> {
        // Written only on failure. After a success the caller's string still holds whatever it
        // held before, so read it only when the result is empty.
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(error.errorString() + QStringLiteral(" at offset %1").arg(error.offset));
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    // An absent key gives an undefined value, which decodeShortcut rejects as no object, so a
    // missing shortcut and a malformed one take the same path.
    const auto tabSwitch = decodeShortcut(document.object().value(QStringLiteral("tabSwitch")));
    const auto copyUrl = decodeShortcut(document.object().value(QStringLiteral("copyUrl")));
    if (!tabSwitch || !copyUrl)
        return fail(QStringLiteral("\"tabSwitch\" and \"copyUrl\" must both hold a keyCode and modifiers"));
    // A shortcut without a modifier would take a plain key from every
    // program; the recorder never makes one.
    const auto bare = [](const ShortcutConfig &shortcut) {
        // Masks with the four known flags instead of comparing with 0: a value of 0x1 has a bit
        // set but none of these, and counts as bare.
        return (shortcut.modifiers & (shiftFlag | controlFlag | optionFlag | commandFlag)) == 0;
    };
    if (bare(*tabSwitch) || bare(*copyUrl))
        return fail(QStringLiteral("a shortcut without Shift, Control, Alt or Super"));
    return ShortcutsConfiguration{*tabSwitch, *copyUrl};
}

QByteArray encodeShortcuts(const ShortcutsConfiguration &shortcuts)
{
    const QJsonObject object{{QStringLiteral("tabSwitch"), encodeShortcut(shortcuts.tabSwitch)},
                             {QStringLiteral("copyUrl"), encodeShortcut(shortcuts.copyUrl)}};
    // QJsonObject keeps its keys sorted, so equal configurations give equal bytes.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void applyShortcutGlobals(const ShortcutsConfiguration &shortcuts)
{
    // Four separate stores with no lock around them: each value is read whole, but nothing ties
    // them together. Code that needs a matching key code and modifiers has to run on the thread
    // that calls this.
    tabSwitchKeyCode = shortcuts.tabSwitch.keyCode;
    tabSwitchModifiers = shortcuts.tabSwitch.modifiers;
    copyUrlKeyCode = shortcuts.copyUrl.keyCode;
    copyUrlModifiers = shortcuts.copyUrl.modifiers;
}

} // namespace vexlo
