// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QPushButton;

namespace vexlo {

// The setup window's look: sizes are logical pixels, text colours come from
// the platform palette so that light and dark themes both read well.
namespace setupstyle {

QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
QColor primary(const QPalette &palette);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor separator(const QPalette &palette);
QColor accent(const QPalette &palette);
QColor green();
QColor orange();
QColor red();
QColor withAlpha(QColor colour, qreal alpha);

// A label of plain text: whatever `text` holds is shown as characters.
QLabel *label(const QString &text, int pixelSize, QFont::Weight weight = QFont::Normal);
void setTextColour(QWidget *widget, const QColor &colour);

enum class ButtonSize { Small, Regular };
// The filled accent button that marks a window's main action.
void makeProminent(QPushButton *button, ButtonSize size);
// Text only, no frame.
void makePlain(QPushButton *button, int pixelSize, const QColor &colour);

// A one-pixel separator line, inset from both edges.
QWidget *divider(int leadingInset, int trailingInset = 0);

} // namespace setupstyle

// A rounded rectangle filled behind its children.
class Card : public QWidget {
public:
    Card(qreal radius, std::function<QColor(const QPalette &)> fill, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    std::function<QColor(const QPalette &)> m_fill;
};

// The few symbols the window draws itself.
class Symbol : public QWidget {
public:
    enum class Kind { Globe, Chevron, Warning, CloseCircle };
    Symbol(Kind kind, int pixelSize, std::function<QColor(const QPalette &)> colour, QWidget *parent = nullptr);
    void setRotation(qreal degrees);
    qreal rotation() const { return m_rotation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    std::function<QColor(const QPalette &)> m_colour;
    qreal m_rotation = 0;
};

} // namespace vexlo
