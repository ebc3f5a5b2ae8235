// SPDX-License-Identifier: MIT
#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace vexlo {

class ToastManager;

// The "Copied!" pill: a green check mark, the message and the address cut
// in the middle, fading and shrinking while the model animates out.
class ToastView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double toastWidth = 260;

    ToastView(ToastManager &toast, bool opaqueBackground, QWidget *parent = nullptr);

    // The pill's rectangle inside the view.
    QRectF pillRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ToastManager &m_toast;
    bool m_opaqueBackground;
    double m_progress = 0;  // 0 shown, 1 faded out
    QVariantAnimation m_fade;
};

// Draws the round green check mark into a square.
void paintCheckMark(QPainter &painter, const QRectF &square);

} // namespace vexlo
