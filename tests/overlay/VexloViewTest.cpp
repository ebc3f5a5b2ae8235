// SPDX-License-Identifier: MIT
#include "overlay/FaviconLoader.h"
#include "overlay/VexloState.h"
#include "overlay/VexloView.h"
#include "platform/fakes/FakeScheduler.h"
#include "platform/qt/ImageDecoder.h"
#include "support/AnimationClock.h"
#include "support/Images.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace vexlo;

namespace {

// The real decoder, noting which fixture it decoded and at what size.
class RecordingDecoder final : public ImageDecoder {
public:
    using ImageDecoder::decode;
    std::optional<QImage> decode(const QByteArray &bytes, const ImageBox &box) const override
    {
        std::optional<QImage> image = m_real.decode(bytes, box);
        const QMutexLocker lock(&m_mutex);
        decoded << names.value(bytes, -1);
        if (image)
            sizes << image->size();
        return image;
    }
    // Returns the bytes of a fixture; its decodes are recorded under `name`.
    QByteArray fixture(QByteArray bytes, int name)
    {
        names.insert(bytes, name);
        return bytes;
    }
    QList<int> takeDecoded()
    {
        const QMutexLocker lock(&m_mutex);
        return std::exchange(decoded, {});
    }
    mutable QMutex m_mutex;
    mutable QList<int> decoded;
    mutable QList<QSize> sizes;
    QHash<QByteArray, int> names;

private:
    QtImageDecoder m_real;
};

// Only the cards a paint reaches pay for their thumbnails, what was never on
// screen stays encoded, and a hidden switcher holds no decoded pixels.
TEST(VexloView, ThumbnailsAreDecodedOnlyForCardsOnScreenAndReleasedOnHide)
{
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    const auto decoder = std::make_shared<RecordingDecoder>();
    FaviconLoader favicons(decoder, mainQueue);
    VexloView view(state, favicons, true);
    view.resize(1200, 178);

    QList<TabInfo> tabs;
    for (int i = 0; i < 60; ++i)
        tabs << TabInfo{i, QStringLiteral("Tab %1").arg(i), {},
                        Thumbnail(decoder->fixture(test::solidPng(QColor::fromHsv(i * 6, 200, 200)), i), decoder), {}};
    state.showSwitcher(tabs, 0);
    mainQueue.runPending();
    const auto held = [&] {
        QList<int> positions;
        for (int i = 0; i < tabs.size(); ++i) {
            if (tabs[i].thumbnail.isDecoded())
                positions << i;
        }
        return positions;
    };
    EXPECT_EQ(decoder->takeDecoded(), QList<int>{});

    const QImage shown = view.grab().toImage();
    // Cards 0 to 5 reach into the 1200 wide strip (card 5 starts at 1176).
    EXPECT_EQ(decoder->takeDecoded(), (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(shown.pixel(16 + 110, 120), QColor::fromHsv(0, 200, 200).rgb());
    // Painting again draws what the cards kept.
    view.grab();
    EXPECT_EQ(decoder->takeDecoded(), QList<int>{});

    // Hiding lets go of everything the cards held while the model keeps its
    // list; shown again, the cards painted decode afresh.
    state.hideSwitcher();
    mainQueue.runPending();
    EXPECT_EQ(held(), QList<int>{});
    EXPECT_EQ(state.tabs().size(), 60);
    state.showSwitcher(tabs, 1);
    mainQueue.runPending();
    const QImage again = view.grab().toImage();
    EXPECT_EQ(decoder->takeDecoded(), (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(again.pixel(16 + 232 + 110, 120), QColor::fromHsv(6, 200, 200).rgb());
}

// Stepping the selection through sixty tabs with big thumbnails paints every
// card once. Each card keeps only its scaled image: no decoded original stays
// behind, nothing is decoded larger than the extension's own thumbnails, and
// an image far larger than those is refused without being read.
TEST(VexloView, SteppingThroughBigThumbnailsKeepsOnlyTheScaledCards)
{
    test::AnimationClock animations;
    FakeScheduler mainQueue;
    VexloState state(mainQueue);
    const auto decoder = std::make_shared<RecordingDecoder>();
    FaviconLoader favicons(decoder, mainQueue);
    VexloView view(state, favicons, true);
    view.resize(1200, 178);
    view.show();

    // Within four times the sent size on each side, and far beyond it.
    const QByteArray big = decoder->fixture(test::solidPng(QColor(0, 160, 0), {1600, 1000}), 1);
    const QByteArray huge = decoder->fixture(test::solidPng(QColor(160, 0, 0), {8192, 2048}), 2);
    QList<TabInfo> tabs;
    for (int i = 0; i < 60; ++i)
        tabs << TabInfo{i, QStringLiteral("Tab %1").arg(i), {}, Thumbnail(i % 10 == 9 ? huge : big, decoder), {}};
    state.showSwitcher(tabs, 0);
    mainQueue.runPending();

    int painted = 0;
    for (int selected = 0; selected < 60; ++selected) {
        SCOPED_TRACE(selected);
        state.updateSelection(selected);
        mainQueue.runPending();
        animations.advance(200);
        const QImage strip = view.grab().toImage();
        painted += decoder->takeDecoded().size();
        // (A refused image counts as decoded: to nothing, with no pixels to keep.)
        for (int i = 0; i < tabs.size(); ++i) {
            if (i % 10 != 9)
                EXPECT_FALSE(tabs[i].thumbnail.isDecoded()) << "card " << i << " keeps its decoded original";
        }
        // The selected card, now in view, shows its thumbnail or, refused, the grey placeholder.
        const double left = 16 + selected * 232 - view.scrollOffset();
        const QRgb middle = strip.pixel(int(left) + 110, 120);
        if (selected % 10 == 9)
            EXPECT_LT(std::abs(qRed(middle) - qGreen(middle)), 8) << std::hex << middle;
        else
            EXPECT_EQ(middle, qRgb(0, 160, 0)) << std::hex << middle;
    }
    EXPECT_EQ(painted, 60) << "each card decoded once, when it first came into view";
    const QMutexLocker lock(&decoder->m_mutex);
    EXPECT_EQ(decoder->sizes.size(), 54);
    for (const QSize &size : decoder->sizes)
        EXPECT_TRUE(size.width() <= 440 && size.height() <= 292) << size.width() << "x" << size.height();
}

} // namespace
