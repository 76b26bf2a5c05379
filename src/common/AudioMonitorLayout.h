#pragma once

// The geometry of the audio monitor panel: where the final-processing kernel
// draws each element, and where a click on the panel lands. Both sides use
// these constants and functions so that the click map hit-tests exactly the
// rectangles the kernel draws.
//
// Coordinates are fractions of the output image, in single precision:
// u = x / W runs from 0 at the left edge to 1 at the right edge, and
// v = 1 - y / H from 0 at the top edge to 1 at the bottom edge (y is the row
// of the image buffer, counted from its first row, which in OFX images is the
// bottom row). Rectangles are bounds-inclusive. Texts are anchored at whole
// pixels: a horizontal text anchored at (cx, cy) is centred on the pixel
// column (int)(cx * W) and hangs from the pixel row (int)(cy * H), so its top
// edge lies at v = 1 - cy.

#include <cuda_runtime.h>  // __host__ __device__

#include <cstdint>

#include "common/AudioVisualizerData.h"

namespace AudioMonitorLayout {

// --- The panel's horizontal span, shared by the three rows ----------------

inline constexpr float kPanelLeft = 0.1f;
inline constexpr float kPanelRight = 0.9f;
// 0.9 - 0.1 evaluated in single precision (slightly below 0.8).
inline constexpr float kPanelSpan = kPanelRight - kPanelLeft;

// Rows of v that a click selects: each covers the row's bars and its labels.
inline constexpr float kStemRowTop = 0.05f;
inline constexpr float kStemRowBottom = 0.22f;
inline constexpr float kChannelRowTop = 0.28f;
inline constexpr float kChannelRowBottom = 0.63f;
inline constexpr float kRouteRowTop = 0.69f;
inline constexpr float kRouteRowBottom = 0.95f;

// Horizontal separators between the rows, for kPanelLeft <= u <= kPanelRight.
inline constexpr float kSeparator1Top = 0.232f;
inline constexpr float kSeparator1Bottom = 0.238f;
inline constexpr float kSeparator2Top = 0.652f;
inline constexpr float kSeparator2Bottom = 0.658f;

// Vertical texts (section headers, the selected stem's name) stand on this column.
inline constexpr float kVerticalTextCx = 0.05f;

// --- Stems row ------------------------------------------------------------

inline constexpr int kMinStemCells = 6;
inline constexpr float kStemSlotTop = 0.05f;    // top of the selected stem's dark slot
inline constexpr float kStemBarBottom = 0.19f;  // level bars grow upwards from here
inline constexpr float kStemBarHeight = 0.14f;  // at level 1
inline constexpr float kStemColumnGap = 0.12f;  // fraction of a cell left empty at its right
inline constexpr float kStemLabelCy = 0.8f;
inline constexpr float kStemsHeaderCy = 0.88f;
inline constexpr float kSelectedStemNameCy = 0.56f;

// Stems laid out for a record's stem count: clamped to 1..16, so a record
// without stems still shows one empty column.
__host__ __device__ inline int stemColumnCount(int32_t stemCount) {
    return stemCount < 1
               ? 1
               : (stemCount > AudioVisualizerData::kMaxStems ? AudioVisualizerData::kMaxStems : stemCount);
}

// Width of one stem cell: the span divided into max(columns, 6) cells.
__host__ __device__ inline float stemCellWidth(int columns) {
    return kPanelSpan / float(columns > kMinStemCells ? columns : kMinStemCells);
}

// --- Channel row: 24 columns in four groups -------------------------------

enum ChannelGroup : int { kAnalysisGroup = 0, kFrequencyGroup = 1, kBeatsGroup = 2, kTapsGroup = 3 };
inline constexpr int kChannelGroupCount = 4;
inline constexpr float kGroupGap = 0.015f;
inline constexpr float kGroupBoxMargin = 0.005f;
// (0.8 - 3 * 0.015) / 24: every channel column has this width.
inline constexpr float kChannelColumnWidth =
    (kPanelSpan - float(kChannelGroupCount - 1) * kGroupGap) / float(AudioChannels::GLOBAL_CHANNEL_END);
inline constexpr float kChannelColumnGap = 0.1f;  // fraction of a column left empty at its right
inline constexpr float kChannelSlotTop = 0.28f;
inline constexpr float kChannelBarBottom = 0.6f;
inline constexpr float kChannelBarHeight = 0.32f;
inline constexpr float kChannelLabelCy = 0.39f;
inline constexpr float kGroupHeaderCy = 0.74f;
// Group boxes: their top and bottom rows, border widths and side border width.
inline constexpr float kGroupBoxTop = 0.275f;
inline constexpr float kGroupBoxBottom = 0.63f;
inline constexpr float kGroupBoxTopBorder = 0.277f;
inline constexpr float kGroupBoxBottomBorder = 0.628f;
inline constexpr float kGroupBoxSideBorder = 0.001f;

// Columns of a group: 4, 7, 9 and 4.
__host__ __device__ constexpr int groupSize(int group) {
    return group == kAnalysisGroup    ? 4
           : group == kFrequencyGroup ? 7
           : group == kBeatsGroup     ? 9
           : group == kTapsGroup      ? AudioChannels::NUM_TAP_CHANNELS
                                      : 0;
}

// The channel shown in column `entry` of a group; -1 outside the group.
// Analysis: RMS 1, beat confidence 2, spectral centroid 10, onset 0.
// Frequency: channels 3 to 9. Beats: 11 to 19. Taps: 20 to 23.
__host__ __device__ constexpr int groupChannel(int group, int entry) {
    if (entry < 0 || entry >= groupSize(group)) return -1;
    switch (group) {
        case kAnalysisGroup:
            return entry == 0 ? 1 : entry == 1 ? 2 : entry == 2 ? 10 : 0;
        case kFrequencyGroup:
            return 3 + entry;
        case kBeatsGroup:
            return AudioChannels::GLOBAL_CHANNEL_START + entry;
        case kTapsGroup:
            return AudioChannels::TAP_CHANNEL_START + entry;
        default:
            return -1;
    }
}

// u of a group's first column: each group starts after the previous group's
// columns and one gap (0.1, 0.2408333, 0.4760417, 0.7741667).
__host__ __device__ constexpr float groupStart(int group) {
    float start = kPanelLeft;
    for (int g = 0; g < group && g < kChannelGroupCount; ++g)
        start = start + float(groupSize(g)) * kChannelColumnWidth + kGroupGap;
    return start;
}

// u one past a group's last column.
__host__ __device__ constexpr float groupEnd(int group) {
    return groupStart(group) + float(groupSize(group)) * kChannelColumnWidth;
}

__host__ __device__ constexpr float groupBoxLeft(int group) {
    return groupStart(group) - kGroupBoxMargin;
}
__host__ __device__ constexpr float groupBoxRight(int group) {
    return groupEnd(group) + kGroupBoxMargin;
}

// --- Routes row -------------------------------------------------------------

inline constexpr float kRouteSlotTop = 0.69f;
inline constexpr float kRouteBarBottom = 0.9f;
inline constexpr float kRouteBarHeight = 0.21f;
inline constexpr float kRouteColumnGap = 0.15f;  // fraction of a cell left empty at its right
inline constexpr float kRouteStemSplit = 0.8f;   // analysis routes: stem colour up to this fraction
inline constexpr float kRouteNumberCy = 0.09f;
inline constexpr float kRouteDetailCy = 0.065f;
inline constexpr float kRoutesHeaderCy = 0.205f;

// Routes the row is divided into: the declared slot count when there is one,
// else the evaluated routes. Below 1 there is no route row. The kernel sizes
// the cells for all of them but draws only the first kMaxRoutes.
__host__ __device__ inline int routeColumnCount(int32_t routeCount, int32_t activeRouteCount) {
    return routeCount > 0 ? routeCount : activeRouteCount;
}

__host__ __device__ inline float routeCellWidth(int columns) {
    return kPanelSpan / float(columns);
}

// --- Analysis banner (drawn while the audio tool runs) ----------------------

inline constexpr float kBannerLeft = 0.25f;
inline constexpr float kBannerRight = 0.75f;
inline constexpr float kBannerTop = 0.82f;
inline constexpr float kBannerBottom = 0.92f;
inline constexpr float kBannerTitleCy = 0.165f;
inline constexpr float kBannerCounterCy = 0.095f;
inline constexpr float kProgressLeft = 0.27f;
inline constexpr float kProgressRight = 0.73f;
inline constexpr float kProgressTop = 0.875f;
inline constexpr float kProgressBottom = 0.895f;
inline constexpr float kProgressFrameLeft = 0.271f;   // u at or left of this is frame
inline constexpr float kProgressFrameRight = 0.729f;  // u at or right of this is frame
inline constexpr float kProgressFrameTop = 0.877f;
inline constexpr float kProgressFrameBottom = 0.893f;

// --- Text sizes -------------------------------------------------------------

// One size of the 8x12 font scaled to the output: glyph height and width, the
// gap between characters, and the advance from one character to the next
// (width + gap for horizontal texts, height + gap for vertical ones). Pixels.
struct TextSize {
    int height;
    int width;
    int gap;
    int advance;
};

__host__ __device__ constexpr int atLeast(int value, int minimum) {
    return value < minimum ? minimum : value;
}

__host__ __device__ constexpr int glyphWidth(int height) {
    return height * 8 / 12;
}

// Labels, group headers and route numbers.
__host__ __device__ inline TextSize smallText(int imageHeight) {
    const int h = atLeast(int(float(imageHeight) * 0.018f), 10);
    const int w = glyphWidth(h);
    const int g = atLeast(h * 8 / 60, 1);
    return {h, w, g, w + g};
}

// Vertical section headers and the selected stem's name; the advance is the
// vertical pitch.
__host__ __device__ inline TextSize largeText(int imageHeight) {
    const int h = atLeast(int(float(imageHeight) * 0.022f), 12);
    const int g = atLeast(h / 4, 2);
    return {h, glyphWidth(h), g, h + g};
}

// The second line of a route: its channel or stem.
__host__ __device__ inline TextSize routeDetailText(int imageHeight) {
    const int h = atLeast(smallText(imageHeight).height * 3 / 4, 8);
    const int w = glyphWidth(h);
    const int g = h * 8 / 60;
    return {h, w, g, w + g};
}

__host__ __device__ inline TextSize bannerTitleText(int imageHeight) {
    const int h = atLeast(int(float(imageHeight) * 0.03f), 14);
    const int w = glyphWidth(h);
    const int g = h < 6 ? 1 : h / 6;
    return {h, w, g, w + g};
}

__host__ __device__ inline TextSize bannerCounterText(int imageHeight) {
    const int h = atLeast(bannerTitleText(imageHeight).height * 3 / 4, 10);
    const int w = glyphWidth(h);
    const int g = h < 8 ? 1 : h * 8 / 60;
    return {h, w, g, w + g};
}

// The pixel column or row of a text anchor given as a fraction of the image
// width or height (truncated toward zero).
__host__ __device__ inline int anchorPixel(float fraction, int size) {
    return int(fraction * float(size));
}

}  // namespace AudioMonitorLayout
