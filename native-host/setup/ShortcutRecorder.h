// SPDX-License-Identifier: MIT
#pragma once

#include "config/Shortcuts.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace vexlo {

// What a key press records: the key's virtual code and the four modifier
// bits, or nothing when no modifier is held, the key is a modifier itself, or
// the key has no virtual code (the keyboard hook could not grab it).
std::optional<ShortcutConfig> shortcutFromKeyPress(std::uint32_t xKeycode, std::uint32_t xState);

// A field that shows a shortcut's name; a click arms it and the next key
// press with a modifier becomes the new shortcut. Losing the focus disarms
// it. While armed it holds the keyboard, so a global grab of the shortcut
// being recorded does not take the press away from it.
class ShortcutRecorder final : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorder(QWidget *parent = nullptr);
    ~ShortcutRecorder() override;

    std::function<void(std::int64_t keyCode, std::uint64_t modifiers)> onShortcutRecorded;

    void setDisplayString(const QString &text);
    QString displayString() const { return m_displayString; }
    bool isRecording() const { return m_recording; }
    // What the field shows now.
    QString shownText() const;

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void arm();
    void disarm();
    bool recordEvent(QKeyEvent *event);

    QString m_displayString;
    bool m_recording = false;
};

} // namespace vexlo
