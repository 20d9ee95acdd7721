// The drawn pictures: their sizes, their transparent backgrounds, the seek
// bar's ends and the volume gauge pixel by pixel.

#include "ui/pictures.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QSize>

#include <climits>

namespace pictures = rux::ui::pictures;

namespace {

// `draw` is a function pointer, so a picture is painted when a test calls it and not while the
// table is being initialised.
struct Picture {
    const char* name;
    QImage (*draw)();
    QSize size;
    bool transparentBackground;
};

const Picture kPictures[] = {
    {"stopButton", pictures::stopButton, {32, 32}, true},
    {"pauseButton", pictures::pauseButton, {32, 32}, true},
    {"pauseButtonPaused", pictures::pauseButtonPaused, {32, 32}, true},
    {"playButton", pictures::playButton, {32, 32}, true},
    {"playButtonPlaying", pictures::playButtonPlaying, {32, 32}, true},
    {"previousButton", pictures::previousButton, {32, 32}, true},
    {"nextButton", pictures::nextButton, {32, 32}, true},
    {"randomBox", pictures::randomBox, {32, 32}, true},
    {"autoPlayBox", pictures::autoPlayBox, {32, 32}, true},
    {"listBox", pictures::listBox, {32, 32}, true},
    {"folderButton", pictures::folderButton, {32, 32}, true},
    {"trayButton", pictures::trayButton, {32, 32}, true},
    {"trayPlaying", pictures::trayPlaying, {16, 16}, true},
    {"trayStopped", pictures::trayStopped, {16, 16}, true},
    {"trayBlink", pictures::trayBlink, {16, 16}, true},
    {"windowIcon", pictures::windowIcon, {32, 32}, true},
    {"seekBar", pictures::seekBar, {316, 8}, false},
};

// The gauge rule, restated: bar k (1..10) covers columns 7 + 4 (k - 1) to
// 9 + 4 (k - 1) and rows 11 - k to 10.
QRgb expectedGaugePixel(int level, int x, int y)
{
    // Example for level 3 at (15, 8): bar 3 starts at column 7 + 4 * 2 = 15 and its top row is 11
    // - 3 = 8, so the pixel is inside, and 3 <= 3 makes it light. Bars are three columns wide with
    // one between them: column 10 belongs to no bar and falls through to black.
    for (int k = 1; k <= 10; ++k) {
        const int left = 7 + 4 * (k - 1);
        const bool inBar = x >= left && x <= left + 2 && y <= 10 && y >= 11 - k;
        if (inBar)
            return k <= level ? qRgb(144, 144, 144) : qRgb(79, 79, 79);
    }
    return qRgb(0, 0, 0);
}

}  // namespace

TEST(Pictures, HaveTheirSizesAndTransparentCorners)
{
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        const QImage image = p.draw();
        // An ASSERT, because the corner and centre coordinates below depend on the size; a failure
        // ends the whole test, including the pictures still to come.
        ASSERT_EQ(image.size(), p.size);
        EXPECT_TRUE(image.hasAlphaChannel());
        const int r = image.width() - 1;
        const int b = image.height() - 1;
        // The corners stand for the background: fully clear where the table says so, fully opaque
        // for the seek bar.
        for (QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)}) {
            const int alpha = qAlpha(image.pixel(corner));
            if (p.transparentBackground)
                EXPECT_EQ(alpha, 0) << corner.x() << "," << corner.y();
            else
                EXPECT_EQ(alpha, 255) << corner.x() << "," << corner.y();
        }
        // Something is drawn: the centre region holds an opaque pixel.
        bool drawn = false;
        // The region is the middle half in each direction: rows and columns 8 to 23 of a 32 by 32
        // picture, rows 2 to 5 of the seek bar. `drawn` is in both loop conditions, so the first
        // opaque pixel ends the search.
        for (int y = image.height() / 4; y < image.height() * 3 / 4 && !drawn; ++y)
            for (int x = image.width() / 4; x < image.width() * 3 / 4 && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) == 255;
        EXPECT_TRUE(drawn);
    }
}

TEST(Pictures, ActiveLooksDifferFromTheNormalLooks)
{
    // QImage compares by content, so these fail if both functions paint the same pixels.
    EXPECT_NE(pictures::pauseButtonPaused(), pictures::pauseButton());
    EXPECT_NE(pictures::playButtonPlaying(), pictures::playButton());
}

TEST(Pictures, TrayIconsDifferInTheirSign)
{
    const QImage playing = pictures::trayPlaying();
    const QImage stopped = pictures::trayStopped();
    const QImage blink = pictures::trayBlink();
    EXPECT_NE(playing, stopped);
    EXPECT_NE(playing, blink);
    EXPECT_NE(stopped, blink);
    // The device below the sign is the same in all three.
    for (int y = 9; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // Comparing both with `blink` also proves `playing` and `stopped` equal to each other
            // in rows 9 to 15.
            EXPECT_EQ(playing.pixel(x, y), blink.pixel(x, y));
            EXPECT_EQ(stopped.pixel(x, y), blink.pixel(x, y));
        }
    }
}

TEST(Pictures, SeekBarRunsFromDarkToLightGrey)
{
    const QImage bar = pictures::seekBar();
    ASSERT_EQ(bar.size(), QSize(316, 8));
    for (int y = 0; y < bar.height(); ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(bar.pixel(0, y), qRgb(85, 85, 85));
        EXPECT_EQ(bar.pixel(315, y), qRgb(173, 173, 173));
        // Starts at 1 because each pixel is compared with its left neighbour. From 85 to 173 there
        // are 88 grey steps over 315 moves, so most neighbours are equal, and a rise of at most 1
        // rules out visible bands or jumps.
        for (int x = 1; x < bar.width(); ++x) {
            const QRgb left = bar.pixel(x - 1, y);
            const QRgb here = bar.pixel(x, y);
            EXPECT_EQ(qRed(here), qGreen(here)) << x;
            EXPECT_EQ(qRed(here), qBlue(here)) << x;
            EXPECT_GE(qRed(here), qRed(left)) << x;
            // qRed() returns int, so the difference is signed; the check before it catches a fall.
            EXPECT_LE(qRed(here) - qRed(left), 1) << x;
        }
    }
}

TEST(Pictures, VolumeGaugeMatchesItsDescriptionPixelByPixel)
{
    // Level 0 counts too: all ten bars are then dark, but still drawn.
    for (int level = 0; level <= 10; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const QImage gauge = pictures::volumeGauge(level);
        ASSERT_EQ(gauge.size(), QSize(50, 12));
        int mismatches = 0;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 50; ++x) {
                const QRgb expected = expectedGaugePixel(level, x, y);
                // The count goes up only for a pixel that differs, because && skips it otherwise.
                // The first five are reported one by one, which keeps a wholly wrong gauge from
                // flooding the log.
                if (gauge.pixel(x, y) != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << gauge.pixel(x, y)
                                  << ", expected " << expected;
            }
        }
        // Reports the full count, including those not listed above.
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(Pictures, VolumeGaugeOutsideTheLevelsIsNull)
{
    // The neighbours of the valid range 0 to 10 catch an off-by-one limit; the int extremes catch
    // a check that does arithmetic on the level before comparing it.
    for (int level : {-1, 11, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(level);
        EXPECT_TRUE(pictures::volumeGauge(level).isNull());
    }
}

// Pixels of the level-3 gauge picked by hand from the drawing, so that a
// slip shared by the drawing and the restated rule above still shows.
TEST(Pictures, VolumeGaugeOfLevelThreeAtHandPickedPixels)
{
    const QImage gauge = pictures::volumeGauge(3);
    ASSERT_EQ(gauge.size(), QSize(50, 12));
    const QRgb light = qRgb(144, 144, 144), dark = qRgb(79, 79, 79), black = qRgb(0, 0, 0);
    // The points sit on both sides of bar edges. Bar 4, for example, starts at column 7 + 4 * 3 =
    // 19 with top row 11 - 4 = 7, so (19, 7) is dark at level 3 and (19, 6) is black. Bar 10
    // covers columns 43 to 45, which leaves 46 to 49 black.
    const struct {
        int x, y;
        QRgb colour;
        const char* what;
    } cases[] = {
        {7, 10, light, "bar 1, its only pixel row"},     {9, 10, light, "bar 1, right column"},
        {7, 9, black, "above bar 1"},                    {6, 10, black, "left of bar 1"},
        {10, 10, black, "gap after bar 1"},              {11, 9, light, "bar 2, top row"},
        {11, 8, black, "above bar 2"},                   {15, 8, light, "bar 3, top row"},
        {19, 7, dark, "bar 4, top row, above the level"}, {19, 6, black, "above bar 4"},
        {43, 1, dark, "bar 10 reaches row 1"},           {45, 10, dark, "bar 10, right column"},
        {43, 0, black, "row 0 stays black"},             {43, 11, black, "row 11 stays black"},
        {46, 5, black, "right of the last bar"},         {49, 11, black, "the last pixel"},
        {0, 0, black, "the first pixel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT, so one wrong pixel does not hide the others; `what` names the
        // case through the trace.
        EXPECT_EQ(gauge.pixel(c.x, c.y), c.colour) << c.x << "," << c.y;
    }
}
