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

// Only the cards a paint reaches pay for their thumbnails; scrolling on
// pays for the next ones, and what was never on screen stays encoded.
TEST(VexloView, ThumbnailsAreDecodedOnlyForCardsThatWerePainted)
{
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    const auto decoder = std::make_shared<QtImageDecoder>();
    FaviconLoader favicons(decoder);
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

    // Hidden and shown again: the list is the same, the cards are new, and
    // the model's thumbnails are not decoded twice.
    state.hideSwitcher();
    state.showSwitcher(tabs, 59);
    mainQueue.runPending();
    view.grab();
    EXPECT_EQ(decoded(), (QList<int>{0, 1, 2, 3, 4, 5}));
}

} // namespace
