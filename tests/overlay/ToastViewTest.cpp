// SPDX-License-Identifier: MIT
#include "overlay/ToastManager.h"
#include "overlay/ToastView.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/AnimationClock.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace vexlo;

namespace {

// A copy during the fade-out brings the pill back at once, fully opaque: it
// does not fade back in.
TEST(ToastView, ShownAgainDuringItsFadeItIsOpaqueAtOnce)
{
    test::AnimationClock animations;
    FakeScheduler mainQueue;
    ToastManager toast(mainQueue);
    ToastView view(toast, /*opaqueBackground*/ false);
    view.resize(290, 54);
    view.show();
    const QRectF pill = view.pillRect();
    const QPoint probe(int(pill.left()) + 8, int(pill.center().y()));
    const QRgb grey = QColor::fromRgbF(0.22f, 0.22f, 0.22f).rgb();
    const auto pillAt = [&] { return view.grab().toImage().pixel(probe); };

    toast.showToast("Copied!", "https://example.org/", 2);
    mainQueue.runPending();
    EXPECT_EQ(pillAt(), grey);

    // Half-way through the fade.
    mainQueue.advance(2);
    animations.advance(125);
    // (The grab has no alpha: the pill fades towards black.)
    const QRgb fading = pillAt();
    EXPECT_GT(qRed(fading), 8) << std::hex << fading;
    EXPECT_LT(qRed(fading), 48) << std::hex << fading;

    toast.showToast("Copied!", "https://example.org/other", 2);
    mainQueue.runPending();
    EXPECT_EQ(pillAt(), grey) << std::hex << pillAt();
    animations.advance(300);
    EXPECT_EQ(pillAt(), grey) << std::hex << pillAt();
}

} // namespace
