// SPDX-License-Identifier: MIT
#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

namespace vexlo::test {

// Qt's animations on a virtual clock: while one of these lives, every
// animation moves only when the test advances it.
class AnimationClock final : public QAnimationDriver {
public:
    AnimationClock() { install(); }
    ~AnimationClock() override { uninstall(); }
    void advance(qint64 ms)
    {
        // Animations started since the last call join the clock through a
        // zero timer and then a queued call.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
        m_elapsed += ms;
        QAnimationDriver::advance();
    }
    qint64 elapsed() const override { return m_elapsed; }

private:
    qint64 m_elapsed = 0;
};

} // namespace vexlo::test
