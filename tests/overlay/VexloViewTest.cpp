// SPDX-License-Identifier: MIT
#include "overlay/FaviconLoader.h"
#include "overlay/VexloState.h"
#include "overlay/VexloView.h"
#include "platform/ImageDecoder.h"
#include "platform/fakes/FakeScheduler.h"
#include "support/Images.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace vexlo;

namespace {

// Only the cards a paint reaches pay for their thumbnails, what was never on
// screen stays encoded, and a hidden switcher holds no decoded pixels.
TEST(VexloView, ThumbnailsAreDecodedOnlyForCardsOnScreenAndReleasedOnHide)
{
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    const auto decoder = std::make_shared<QtImageDecoder>();
    FaviconLoader favicons(decoder, mainQueue);
    VexloView view(state, favicons, true);
    view.resize(1200, 178);

    QList<TabInfo> tabs;
    for (int i = 0; i < 60; ++i)
        tabs << TabInfo{i, QStringLiteral("Tab %1").arg(i), {}, Thumbnail(test::solidPng(QColor::fromHsv(i * 6, 200, 200)), decoder), {}};
    state.showSwitcher(tabs, 0);
    mainQueue.runPending();
    const auto decoded = [&] {
        QList<int> positions;
        for (int i = 0; i < tabs.size(); ++i) {
            if (tabs[i].thumbnail.isDecoded())
                positions << i;
        }
        return positions;
    };
    EXPECT_EQ(decoded(), QList<int>{});

    const QImage shown = view.grab().toImage();
    // Cards 0 to 5 reach into the 1200 wide strip (card 5 starts at 1176).
    EXPECT_EQ(decoded(), (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(shown.pixel(16 + 110, 120), QColor::fromHsv(0, 200, 200).rgb());

    // Hiding lets go of every decoded thumbnail while the model keeps its
    // list; shown again, the cards painted decode afresh.
    state.hideSwitcher();
    mainQueue.runPending();
    EXPECT_EQ(decoded(), QList<int>{});
    EXPECT_EQ(state.tabs().size(), 60);
    state.showSwitcher(tabs, 1);
    mainQueue.runPending();
    const QImage again = view.grab().toImage();
    EXPECT_EQ(decoded(), (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(again.pixel(16 + 232 + 110, 120), QColor::fromHsv(6, 200, 200).rgb());
}

} // namespace
