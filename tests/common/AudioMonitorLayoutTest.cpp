// The panel geometry that the final kernel draws and the click map hit-tests.

#include <gtest/gtest.h>

#include "common/AudioMonitorLayout.h"
#include "common/AudioVisualizerData.h"

namespace layout = AudioMonitorLayout;

namespace {

TEST(AudioChannelsTest, PredicatesClassifyTheChannelRanges) {
    struct Case {
        int channel;
        bool global;
        bool tap;
    };
    // The cases sit on both sides of each edge. Channels 11 to 23 are global, and the taps, 20 to
    // 23, are the part of that range for which both predicates hold; -1 and 24 belong to neither.
    const Case cases[] = {{-1, false, false}, {0, false, false}, {10, false, false}, {11, true, false},
                          {19, true, false},  {20, true, true},  {23, true, true},   {24, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(AudioChannels::isGlobalChannel(c.channel), c.global) << c.channel;
        EXPECT_EQ(AudioChannels::isTapChannel(c.channel), c.tap) << c.channel;
    }
    // Option s selects channel s - 1: the last option is the last tap channel.
    EXPECT_STREQ(AudioChannels::AUDIO_SOURCE_LABELS[0], "None");
    EXPECT_STREQ(AudioChannels::AUDIO_SOURCE_LABELS[AudioChannels::GLOBAL_CHANNEL_START + 1], "Pulse");
    EXPECT_STREQ(AudioChannels::AUDIO_SOURCE_LABELS[AudioChannels::TAP_CHANNEL_START + 1], "Tap F1");
    // No + 1 here, unlike the two lines above: the end is exclusive (24), so as an option number
    // it already selects channel 23, the last tap.
    EXPECT_STREQ(AudioChannels::AUDIO_SOURCE_LABELS[AudioChannels::GLOBAL_CHANNEL_END], "Tap F4");
}

// Every size follows from the image height alone and never falls below its
// minimum (10, 12, 8, 14 and 10 rows).
TEST(AudioMonitorLayoutTest, GlyphSizesOverImageHeight) {
    struct Sizes {
        int h, w, g;
    };
    struct Case {
        int imageHeight;
        Sizes small, large, detail, title, counter;
    };
    // Heights 1 and 360 give the minimums in all five styles; from 720 up, each style has outgrown
    // its minimum. Each width is two thirds of its height, rounded down: a height of 23 gives 15.
    const Case cases[] = {
        {1, {10, 6, 1}, {12, 8, 3}, {8, 5, 1}, {14, 9, 2}, {10, 6, 1}},
        {360, {10, 6, 1}, {12, 8, 3}, {8, 5, 1}, {14, 9, 2}, {10, 6, 1}},
        {720, {12, 8, 1}, {15, 10, 3}, {9, 6, 1}, {21, 14, 3}, {15, 10, 2}},
        {1000, {18, 12, 2}, {22, 14, 5}, {13, 8, 1}, {30, 20, 5}, {22, 14, 2}},
        {1080, {19, 12, 2}, {23, 15, 5}, {14, 9, 1}, {32, 21, 5}, {24, 16, 3}},
        {2160, {38, 25, 5}, {47, 31, 11}, {28, 18, 3}, {64, 42, 10}, {48, 32, 6}},
    };
    auto expectSize = [](const layout::TextSize& got, const Sizes& want, bool vertical, const char* what,
                         int H) {
        EXPECT_EQ(got.height, want.h) << what << " at H=" << H;
        EXPECT_EQ(got.width, want.w) << what << " at H=" << H;
        EXPECT_EQ(got.gap, want.g) << what << " at H=" << H;
        // The advance is the step from one glyph to the next, so it follows the direction of the
        // text. Large text is stacked vertically and steps by height: at 1000 rows, 22 + 5 = 27.
        // The other styles step by width, as small text does with 12 + 2 = 14.
        EXPECT_EQ(got.advance, (vertical ? want.h : want.w) + want.g) << what << " at H=" << H;
    };
    for (const Case& c : cases) {
        expectSize(layout::smallText(c.imageHeight), c.small, false, "small", c.imageHeight);
        expectSize(layout::largeText(c.imageHeight), c.large, true, "large", c.imageHeight);
        expectSize(layout::routeDetailText(c.imageHeight), c.detail, false, "route detail", c.imageHeight);
        expectSize(layout::bannerTitleText(c.imageHeight), c.title, false, "banner title", c.imageHeight);
        expectSize(layout::bannerCounterText(c.imageHeight), c.counter, false, "banner counter",
                   c.imageHeight);
    }
}

TEST(AudioMonitorLayoutTest, ChannelGroupsSpanThePanelWithThreeGaps) {
    struct Group {
        int size;
        float start, boxLeft, boxRight;
        int channels[9];
    };
    // A group starts one gap of 0.015 after the previous one ends: 0.1 + 4 * 0.0314583 + 0.015 =
    // 0.2408333. Its box reaches 0.005 past its columns on either side. The first group is not in
    // numeric order, so a column's position does not give its channel. A new group needs a row
    // here, since the loop below indexes this table up to the layout's own count.
    const Group groups[] = {
        {4, 0.1f, 0.095f, 0.2308333f, {1, 2, 10, 0}},
        {7, 0.2408333f, 0.2358333f, 0.4660417f, {3, 4, 5, 6, 7, 8, 9}},
        {9, 0.4760417f, 0.4710417f, 0.7641667f, {11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {4, 0.7741667f, 0.7691667f, 0.905f, {20, 21, 22, 23}},
    };
    EXPECT_NEAR(layout::kChannelColumnWidth, 0.0314583f, 1e-7f);
    int columns = 0;
    for (int g = 0; g < layout::kChannelGroupCount; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(layout::groupSize(g), groups[g].size);
        EXPECT_NEAR(layout::groupStart(g), groups[g].start, 1e-6f);
        EXPECT_NEAR(layout::groupBoxLeft(g), groups[g].boxLeft, 1e-6f);
        EXPECT_NEAR(layout::groupBoxRight(g), groups[g].boxRight, 1e-6f);
        for (int i = 0; i < groups[g].size; ++i)
            EXPECT_EQ(layout::groupChannel(g, i), groups[g].channels[i]) << i;
        // One step outside either end gives -1, because 0 is a real channel.
        EXPECT_EQ(layout::groupChannel(g, -1), -1);
        EXPECT_EQ(layout::groupChannel(g, groups[g].size), -1);
        columns += groups[g].size;
    }
    // The groups together have one column for each channel, 4 + 7 + 9 + 4 = 24.
    EXPECT_EQ(columns, AudioChannels::GLOBAL_CHANNEL_END);
    EXPECT_NEAR(layout::groupEnd(layout::kTapsGroup), layout::kPanelRight, 1e-6f);
}

TEST(AudioMonitorLayoutTest, StemAndRouteColumnsFollowTheRecordCounts) {
    struct Case {
        int stemCount;
        int columns;
        int cells;
    };
    // Columns are held between 1 and 16, but a cell is never wider than a sixth of the panel: 3
    // stems give 3 columns that fill half of it.
    const Case stems[] = {{-3, 1, 6}, {0, 1, 6}, {3, 3, 6}, {6, 6, 6}, {9, 9, 9}, {16, 16, 16}, {40, 16, 16}};
    for (const Case& c : stems) {
        EXPECT_EQ(layout::stemColumnCount(c.stemCount), c.columns) << c.stemCount;
        // This comparison is exact, so the expected width is written as a float subtraction; 0.8f
        // could differ in the last bit.
        EXPECT_EQ(layout::stemCellWidth(layout::stemColumnCount(c.stemCount)), (0.9f - 0.1f) / float(c.cells))
            << c.stemCount;
    }
    // The larger of the two counts decides. Unlike stems, routes may have no column at all, and 20
    // is not cut to 16.
    EXPECT_EQ(layout::routeColumnCount(4, 2), 4);
    EXPECT_EQ(layout::routeColumnCount(0, 3), 3);
    EXPECT_EQ(layout::routeColumnCount(-2, 0), 0);
    EXPECT_EQ(layout::routeColumnCount(20, 5), 20);
}

}  // namespace
