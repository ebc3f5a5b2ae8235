// SPDX-License-Identifier: MIT
#include "KdeShortcuts.h"

#include "platform/KeyCodes.h"

#include <QKeySequence>
#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <utility>

namespace vexlo::kde {

namespace {

// (virtual key, Qt key) for the US layout's unshifted keys: KGlobalAccel
// matches by key symbol, not by position.
constexpr std::array<std::pair<std::int64_t, int>, 68> kQtKeys{{
    {0, Qt::Key_A},  {1, Qt::Key_S},  {2, Qt::Key_D},  {3, Qt::Key_F},  {4, Qt::Key_H},  {5, Qt::Key_G},
    {6, Qt::Key_Z},  {7, Qt::Key_X},  {8, Qt::Key_C},  {9, Qt::Key_V},  {11, Qt::Key_B}, {12, Qt::Key_Q},
    {13, Qt::Key_W}, {14, Qt::Key_E}, {15, Qt::Key_R}, {16, Qt::Key_Y}, {17, Qt::Key_T}, {18, Qt::Key_1},
    {19, Qt::Key_2}, {20, Qt::Key_3}, {21, Qt::Key_4}, {22, Qt::Key_6}, {23, Qt::Key_5}, {24, Qt::Key_Equal},
    {25, Qt::Key_9}, {26, Qt::Key_7}, {27, Qt::Key_Minus}, {28, Qt::Key_8}, {29, Qt::Key_0},
    {30, Qt::Key_BracketRight}, {31, Qt::Key_O}, {32, Qt::Key_U}, {33, Qt::Key_BracketLeft}, {34, Qt::Key_I},
    {35, Qt::Key_P}, {36, Qt::Key_Return}, {37, Qt::Key_L}, {38, Qt::Key_J}, {39, Qt::Key_Apostrophe},
    {40, Qt::Key_K}, {41, Qt::Key_Semicolon}, {42, Qt::Key_Backslash}, {43, Qt::Key_Comma}, {44, Qt::Key_Slash},
    {45, Qt::Key_N}, {46, Qt::Key_M}, {47, Qt::Key_Period}, {48, Qt::Key_Tab}, {49, Qt::Key_Space},
    {50, Qt::Key_QuoteLeft}, {51, Qt::Key_Backspace}, {53, Qt::Key_Escape}, {96, Qt::Key_F5}, {97, Qt::Key_F6},
    {98, Qt::Key_F7}, {99, Qt::Key_F3}, {100, Qt::Key_F8}, {101, Qt::Key_F9}, {103, Qt::Key_F11},
    {109, Qt::Key_F10}, {111, Qt::Key_F12}, {118, Qt::Key_F4}, {120, Qt::Key_F2}, {122, Qt::Key_F1},
    {123, Qt::Key_Left}, {124, Qt::Key_Right}, {125, Qt::Key_Down}, {126, Qt::Key_Up},
}};

// Each modifier has its own bit, clear of the bits that Qt key codes use, so qtKey() can OR them
// onto a key without changing which key it is.
constexpr std::pair<std::uint64_t, int> kModifiers[] = {
    {controlFlag, Qt::CTRL}, {shiftFlag, Qt::SHIFT}, {optionFlag, Qt::ALT}, {commandFlag, Qt::META}};

// The pattern in combinationFromAction() spells this prefix out again. Change both together, or
// names built here no longer parse.
const QString kActionPrefix = QStringLiteral("key ");

} // namespace

std::optional<int> qtKey(const KeyCombination &combination)
{
    // A linear search by virtual key: key 48 with controlFlag finds Qt::Key_Tab and becomes
    // Qt::CTRL | Qt::Key_Tab.
    for (const auto &[virtualKey, key] : kQtKeys) {
        if (virtualKey != combination.keyCode)
            continue;
        int result = key;
        // Flags outside kModifiers are dropped here, while actionName() keeps them. Two
        // combinations that differ only in such a flag share one Qt key but have different action
        // names.
        for (const auto &[flag, modifier] : kModifiers) {
            if (combination.modifiers & flag)
                result |= modifier;
        }
        return result;
    }
    return std::nullopt;
}

QString keyText(int qtKey)
{
    // PortableText is the untranslated form, so the text does not change with the user's language.
    return QKeySequence(qtKey).toString(QKeySequence::PortableText);
}

QString actionName(const KeyCombination &combination)
{
    return kActionPrefix + QString::number(combination.keyCode) + QLatin1Char(' ')
        + QString::number(combination.modifiers);
}

std::optional<KeyCombination> combinationFromAction(const QString &action)
{
    // The digit limits keep both numbers far below overflow, so the conversions below need no
    // check of their own. A sign, an extra space or a modifier value of nine digits makes the
    // whole name fail.
    static const QRegularExpression shape(QStringLiteral(R"(^key ([0-9]{1,3}) ([0-9]{1,8})$)"));
    const QRegularExpressionMatch match = shape.match(action);
    if (!match.hasMatch())
        return std::nullopt;
    // Only the shape has been checked: "key 999 0" parses, and it is qtKey() that then finds no
    // such key.
    return KeyCombination{match.captured(1).toLongLong(), match.captured(2).toULongLong()};
}

QString conflictText(int qtKey, const QList<ShortcutOwner> &owners)
{
    QStringList names;
    for (const ShortcutOwner &owner : owners) {
        // The display names are preferred; the internal identifiers stand in when a display name
        // is empty.
        const QString who = owner.componentName.isEmpty() ? owner.component : owner.componentName;
        const QString what = owner.actionName.isEmpty() ? owner.action : owner.actionName;
        names << QLatin1Char('"') + what + QStringLiteral("\" of ") + who;
    }
    // With one owner whose action is "Switch" and component "Foo", the bracket reads ("Switch" of
    // Foo); further owners follow after commas.
    return keyText(qtKey) + QStringLiteral(" is already a global shortcut in KDE (") + names.join(QStringLiteral(", "))
        + QStringLiteral("); Vexlo leaves it to that and does not take it. Change or remove it in System Settings, "
                         "Keyboard, Shortcuts to use it for Vexlo");
}

} // namespace vexlo::kde
