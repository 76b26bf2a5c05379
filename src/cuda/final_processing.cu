#include "cuda/final_processing.h"

#include <cstdint>

#include "DeviceLaunch.h"
#include "common/AudioMonitorLayout.h"

namespace {

namespace layout = AudioMonitorLayout;
using layout::TextSize;

// --- Constant data ----------------------------------------------------------

constexpr int kFontRows = 12;
constexpr int kFontColumns = 8;
constexpr int kGlyphCount = 37;
constexpr int kBlankGlyph = 36;

// 'A' to 'Z' (glyphs 0 to 25), '0' to '9' (26 to 35) and the blank (36).
// One byte per row, row 0 at the top; bit 7 is the leftmost column.
__constant__ const uint8_t FONT_8x12[kGlyphCount][kFontRows] = {
    {0x18, 0x3C, 0x24, 0x66, 0x42, 0x42, 0x7E, 0xFF, 0xC3, 0xC3, 0xC3, 0x00},  // A
    {0xFC, 0xC6, 0xC3, 0xC6, 0xFC, 0xC6, 0xC3, 0xC3, 0xC6, 0xFC, 0x00, 0x00},  // B
    {0x3C, 0x66, 0xC3, 0xC0, 0xC0, 0xC0, 0xC0, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // C
    {0xF8, 0xCC, 0xC6, 0xC3, 0xC3, 0xC3, 0xC3, 0xC6, 0xCC, 0xF8, 0x00, 0x00},  // D
    {0xFF, 0xC0, 0xC0, 0xC0, 0xFE, 0xC0, 0xC0, 0xC0, 0xC0, 0xFF, 0x00, 0x00},  // E
    {0xFF, 0xC0, 0xC0, 0xC0, 0xFE, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0x00, 0x00},  // F
    {0x3C, 0x66, 0xC3, 0xC0, 0xC0, 0xCF, 0xC3, 0xC3, 0x67, 0x3D, 0x00, 0x00},  // G
    {0xC3, 0xC3, 0xC3, 0xC3, 0xFF, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x00, 0x00},  // H
    {0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C, 0x00, 0x00},  // I
    {0x0F, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0xC6, 0x66, 0x3C, 0x00, 0x00},  // J
    {0xC3, 0xC6, 0xCC, 0xD8, 0xF0, 0xD8, 0xCC, 0xC6, 0xC3, 0xC3, 0x00, 0x00},  // K
    {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xFF, 0x00, 0x00},  // L
    {0xC3, 0xE7, 0xFF, 0xDB, 0xDB, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x00, 0x00},  // M
    {0xC3, 0xE3, 0xF3, 0xDB, 0xCB, 0xCF, 0xC7, 0xC3, 0xC3, 0xC3, 0x00, 0x00},  // N
    {0x3C, 0x66, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // O
    {0xFC, 0xC6, 0xC3, 0xC3, 0xC6, 0xFC, 0xC0, 0xC0, 0xC0, 0xC0, 0x00, 0x00},  // P
    {0x3C, 0x66, 0xC3, 0xC3, 0xC3, 0xC3, 0xCB, 0xC6, 0x66, 0x3D, 0x00, 0x00},  // Q
    {0xFC, 0xC6, 0xC3, 0xC3, 0xC6, 0xFC, 0xCC, 0xC6, 0xC3, 0xC3, 0x00, 0x00},  // R
    {0x3C, 0x66, 0xC3, 0xC0, 0x60, 0x1C, 0x06, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // S
    {0xFF, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x00},  // T
    {0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // U
    {0xC3, 0xC3, 0xC3, 0xC3, 0x66, 0x66, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x00},  // V
    {0xC3, 0xC3, 0xC3, 0xC3, 0xDB, 0xDB, 0xFF, 0xE7, 0xC3, 0xC3, 0x00, 0x00},  // W
    {0xC3, 0xC3, 0x66, 0x3C, 0x18, 0x18, 0x3C, 0x66, 0xC3, 0xC3, 0x00, 0x00},  // X
    {0xC3, 0xC3, 0x66, 0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x00},  // Y
    {0xFF, 0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0xC0, 0xFF, 0x00, 0x00},  // Z
    {0x3C, 0x66, 0xC3, 0xC3, 0xDB, 0xDB, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // 0
    {0x18, 0x38, 0x78, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00, 0x00},  // 1
    {0x3C, 0x66, 0xC3, 0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xFF, 0x00, 0x00},  // 2
    {0x3C, 0x66, 0xC3, 0x03, 0x1C, 0x06, 0x03, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // 3
    {0x06, 0x0E, 0x1E, 0x36, 0x66, 0xC6, 0xFF, 0x06, 0x06, 0x06, 0x00, 0x00},  // 4
    {0xFF, 0xC0, 0xC0, 0xFC, 0x06, 0x03, 0x03, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // 5
    {0x1C, 0x30, 0x60, 0xC0, 0xFC, 0xC6, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // 6
    {0xFF, 0x03, 0x06, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x00},  // 7
    {0x3C, 0x66, 0xC3, 0x66, 0x3C, 0x66, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},  // 8
    {0x3C, 0x66, 0xC3, 0xC3, 0x67, 0x3F, 0x03, 0x06, 0x0C, 0x38, 0x00, 0x00},  // 9
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // blank
};

// A column of the channel row: its label and the channel it shows.
struct ChannelDisplay {
    char label[6];
    int32_t length;
    int32_t channel;
};

// The four groups of the channel row, in column order. The channels agree
// with AudioMonitorLayout::groupChannel, which the click map reads.
__constant__ const ChannelDisplay ANALYSIS_CHANNELS[4] = {
    {"RMS", 3, 1}, {"BEAT", 4, 2}, {"CENT", 4, 10}, {"ONSET", 5, 0}};
__constant__ const ChannelDisplay FREQ_CHANNELS[7] = {{"SUB", 3, 3}, {"BASS", 4, 4}, {"LMID", 4, 5},
                                                      {"MID", 3, 6}, {"HMID", 4, 7}, {"HIGH", 4, 8},
                                                      {"BRIL", 4, 9}};
__constant__ const ChannelDisplay BEAT_CHANNELS[9] = {{"PULSE", 5, 11}, {"DOWN", 4, 12}, {"B2", 2, 13},
                                                      {"B3", 2, 14},    {"B4", 2, 15},   {"B5", 2, 16},
                                                      {"B6", 2, 17},    {"B7", 2, 18},   {"B8", 2, 19}};
__constant__ const ChannelDisplay TAP_CHANNELS[4] = {
    {"TAP1", 4, 20}, {"TAP2", 4, 21}, {"TAP3", 4, 22}, {"TAP4", 4, 23}};

constexpr int kGroupHeaderBytes = 10;
__constant__ const char GROUP_HEADERS[layout::kChannelGroupCount][kGroupHeaderBytes] = {
    "ANALYSIS", "FREQUENCY", "BEATS", "TAPS"};
__constant__ const char STEMS_HEADER[] = "STEMS";
__constant__ const char ROUTES_HEADER[] = "ROUTES";
__constant__ const char ANALYZING_TITLE[] = "ANALYZING AUDIO";
__constant__ const char EXTRACTING_TITLE[] = "EXTRACTING STEMS";

// Stem colours by colour index; index 0 (the mix) is grey like every index
// outside the table.
constexpr int kStemColorCount = 17;
__constant__ const float STEM_COLORS[kStemColorCount][3] = {
    {0.5f, 0.5f, 0.5f},    {0.88f, 0.31f, 0.13f}, {0.13f, 0.38f, 0.88f}, {0.25f, 0.75f, 0.25f},
    {0.81f, 0.75f, 0.13f}, {0.13f, 0.75f, 0.75f}, {0.63f, 0.25f, 0.81f}, {0.81f, 0.25f, 0.63f},
    {0.81f, 0.56f, 0.13f}, {0.13f, 0.63f, 0.63f}, {0.75f, 0.38f, 0.13f}, {0.5f, 0.81f, 0.5f},
    {0.81f, 0.5f, 0.63f},  {0.7f, 0.7f, 0.3f},    {0.3f, 0.7f, 0.7f},    {0.7f, 0.3f, 0.7f},
    {0.6f, 0.6f, 0.6f}};

// Channel colours; the frequency channels 3 to 9 are computed (a hue ramp)
// and their rows here are unused.
__constant__ const float CHANNEL_COLORS[AudioChannels::GLOBAL_CHANNEL_END][3] = {
    {0.9f, 0.35f, 0.8f},   {0.85f, 0.15f, 0.15f}, {1.0f, 0.85f, 0.2f},   {0.5f, 0.5f, 0.5f},
    {0.5f, 0.5f, 0.5f},    {0.5f, 0.5f, 0.5f},    {0.5f, 0.5f, 0.5f},    {0.5f, 0.5f, 0.5f},
    {0.5f, 0.5f, 0.5f},    {0.5f, 0.5f, 0.5f},    {0.3f, 0.9f, 0.9f},    {1.0f, 0.55f, 0.1f},
    {1.0f, 0.25f, 0.0f},   {1.0f, 0.75f, 0.35f},  {1.0f, 0.6f, 0.2f},    {0.95f, 0.45f, 0.1f},
    {0.85f, 0.35f, 0.08f}, {0.7f, 0.28f, 0.05f},  {0.55f, 0.22f, 0.04f}, {0.4f, 0.18f, 0.03f},
    {0.35f, 0.85f, 0.45f}, {0.3f, 0.7f, 1.0f},    {0.95f, 0.55f, 0.95f}, {1.0f, 0.95f, 0.35f}};

// --- Colours ------------------------------------------------------------------

__device__ __forceinline__ float3 grey(float level) {
    return make_float3(level, level, level);
}

__device__ __forceinline__ float3 scaled(float3 c, float k) {
    return make_float3(c.x * k, c.y * k, c.z * k);
}

// Emphasis of a selected element.
__device__ __forceinline__ float3 lit(float3 c) {
    return make_float3(fminf(1.3f * c.x, 1.0f), fminf(1.3f * c.y, 1.0f), fminf(1.3f * c.z, 1.0f));
}

// A value the record gives as a level: clamped to 0..1 (NaN counts as 0).
__device__ __forceinline__ float unitLevel(float value) {
    return fminf(fmaxf(value, 0.0f), 1.0f);
}

__device__ __forceinline__ float3 stemColor(int32_t colorIndex) {
    if (colorIndex < 0 || colorIndex >= kStemColorCount) colorIndex = 0;
    return make_float3(STEM_COLORS[colorIndex][0], STEM_COLORS[colorIndex][1], STEM_COLORS[colorIndex][2]);
}

__device__ __forceinline__ float rampComponent(float value) {
    return 0.95f * (0.45f + 0.55f * fminf(fmaxf(value, 0.0f), 1.0f));
}

__device__ __forceinline__ float3 channelColor(int32_t channel) {
    if (channel >= 3 && channel <= 9) {
        const float t = (float(channel - 3) / 7.0f) * 0.75f;
        return make_float3(rampComponent(fabsf(6.0f * t - 3.0f) - 1.0f),
                           rampComponent(2.0f - fabsf(6.0f * t - 2.0f)),
                           rampComponent(2.0f - fabsf(6.0f * t - 4.0f)));
    }
    if (channel < 0 || channel >= AudioChannels::GLOBAL_CHANNEL_END) return grey(0.5f);
    return make_float3(CHANNEL_COLORS[channel][0], CHANNEL_COLORS[channel][1], CHANNEL_COLORS[channel][2]);
}

__device__ __forceinline__ const ChannelDisplay& groupEntry(int group, int entry) {
    switch (group) {
        case layout::kAnalysisGroup:
            return ANALYSIS_CHANNELS[entry];
        case layout::kFrequencyGroup:
            return FREQ_CHANNELS[entry];
        case layout::kBeatsGroup:
            return BEAT_CHANNELS[entry];
        default:
            return TAP_CHANNELS[entry];
    }
}

// The column of a synthesized channel (11 to 23); null for any other channel.
__device__ __forceinline__ const ChannelDisplay* findGlobalChannelDisplay(int32_t channel) {
    for (int i = 0; i < layout::groupSize(layout::kBeatsGroup); ++i)
        if (BEAT_CHANNELS[i].channel == channel) return &BEAT_CHANNELS[i];
    for (int i = 0; i < layout::groupSize(layout::kTapsGroup); ++i)
        if (TAP_CHANNELS[i].channel == channel) return &TAP_CHANNELS[i];
    return nullptr;
}

// --- Text ---------------------------------------------------------------------

// The glyph of a character; -1 for characters the font lacks (nothing is drawn).
__device__ __forceinline__ int fontIndex(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    if (c == ' ') return kBlankGlyph;
    return -1;
}

// Length of a NUL-terminated text, reading at most maxBytes bytes.
__device__ __forceinline__ int devStrLen(const char* text, int maxBytes) {
    int n = 0;
    while (n < maxBytes && text[n] != '\0') ++n;
    return n;
}

// Is the cell pixel (fontRow, fontColumn) of a character set?
__device__ __forceinline__ bool glyphPixel(char c, int fontRow, int fontColumn) {
    const int glyph = fontIndex(c);
    if (glyph < 0) return false;
    if (fontRow < 0 || fontRow >= kFontRows || fontColumn < 0 || fontColumn >= kFontColumns) return false;
    return ((FONT_8x12[glyph][fontRow] >> (7 - fontColumn)) & 1) != 0;
}

// The pixel of the thread and the image it belongs to.
struct PixelSite {
    int x;
    int y;
    float u;
    float v;
    int width;
    int height;
};

// The site of pixel (x, y) of a width x height image: u = x / W from the left
// edge, v = 1 - y / H from the top edge. Made only where the monitor or the
// banner draws, since a plain blend needs neither division.
__device__ __forceinline__ PixelSite pixelSite(int x, int y, int width, int height) {
    return PixelSite{x, y, float(x) / float(width), 1.0f - float(y) / float(height), width, height};
}

// Does the row of pixel y lie within a horizontal text hanging from row anchorY?
__device__ __forceinline__ bool inTextRows(int anchorY, const TextSize& size, int y) {
    const int dy = anchorY - y;
    return dy >= 0 && dy < size.height;
}

// Is pixel (x, y) lit by a horizontal text of n characters centred on the
// pixel column anchorX and hanging from the pixel row anchorY?
__device__ __forceinline__ bool sampleText(const char* text, int n, int anchorX, int anchorY,
                                           const TextSize& size, int x, int y) {
    if (n <= 0) return false;
    const int textWidth = n * size.advance - size.gap;
    const int dx = x - anchorX + textWidth / 2;
    const int dy = anchorY - y;
    if (dy < 0 || dy >= size.height || dx < 0) return false;
    const int k = dx / size.advance;
    if (k >= n) return false;
    const int column = dx - k * size.advance;
    if (column >= size.width) return false;
    return glyphPixel(text[k], dy * kFontRows / size.height, column * kFontColumns / size.width);
}

// sampleText anchored at (cx, cy), fractions of the image width and height.
__device__ __forceinline__ bool sampleCenteredLabel(const char* text, int n, float cx, float cy,
                                                    const TextSize& size, const PixelSite& p) {
    return sampleText(text, n, layout::anchorPixel(cx, p.width), layout::anchorPixel(cy, p.height), size, p.x,
                      p.y);
}

// Is pixel p lit by a vertical text (characters stacked top to bottom, large
// size) on the panel's vertical-text column, centred on the row (int)(cy * H)?
__device__ __forceinline__ bool sampleTextVertical(const char* text, int n, float cy, const TextSize& size,
                                                   const PixelSite& p) {
    if (n <= 0) return false;
    const int anchorX = layout::anchorPixel(layout::kVerticalTextCx, p.width);
    const int anchorY = layout::anchorPixel(cy, p.height);
    const int stackHeight = n * size.advance - size.gap;
    const int dx = p.x - anchorX + size.height / 3;
    if (dx < 0 || dx >= size.width) return false;
    const int dy = stackHeight / 2 - p.y + anchorY;
    if (dy < 0) return false;
    const int k = dy / size.advance;
    if (k >= n) return false;
    const int row = dy - k * size.advance;
    if (row >= size.height) return false;
    return glyphPixel(text[k], row * kFontRows / size.height, dx * kFontColumns / size.width);
}

__device__ __forceinline__ bool inside(float value, float low, float high) {
    return value >= low && value <= high;
}

// --- The monitor panel ----------------------------------------------------------

__device__ __forceinline__ void drawStems(const AudioVisualizerData& m, const PixelSite& p, float3& c) {
    const TextSize small = layout::smallText(p.height);
    const bool inBarRows = inside(p.v, layout::kStemSlotTop, layout::kStemBarBottom);
    const bool inLabelRows = inTextRows(layout::anchorPixel(layout::kStemLabelCy, p.height), small, p.y);
    if (!inBarRows && !inLabelRows) return;

    const int n = layout::stemColumnCount(m.stemCount);
    const float s = layout::stemCellWidth(n);
    for (int j = 0; j < n; ++j) {
        const float x0 = layout::kPanelLeft + float(j) * s;
        const float x1 = x0 + s - layout::kStemColumnGap * s;
        const float3 color = stemColor(m.stemColorIndex[j]);
        const bool selected = j == m.selectedStem;
        if (inBarRows && inside(p.u, x0, x1)) {
            if (selected) c = grey(0.18f);
            const float level = unitLevel(m.stemLevels[j]);
            if (p.v >= layout::kStemBarBottom - layout::kStemBarHeight * level)
                c = selected ? lit(color) : scaled(color, 0.7f);
        }
        if (inLabelRows) {
            const char* label = m.stemLabels[j];
            const int length = devStrLen(label, AudioVisualizerData::kStemLabelBytes);
            if (sampleCenteredLabel(label, length, (x0 + x1) / 2.0f, layout::kStemLabelCy, small, p))
                c = selected ? grey(1.0f) : color;
        }
    }
}

__device__ __forceinline__ void drawGroupBoxes(const PixelSite& p, float3& c) {
    if (!inside(p.v, layout::kGroupBoxTop, layout::kGroupBoxBottom)) return;
    for (int g = 0; g < layout::kChannelGroupCount; ++g) {
        const float left = layout::groupBoxLeft(g);
        const float right = layout::groupBoxRight(g);
        if (!inside(p.u, left, right)) continue;
        if (p.v <= layout::kGroupBoxTopBorder || p.v >= layout::kGroupBoxBottomBorder ||
            p.u - left <= layout::kGroupBoxSideBorder || right - p.u <= layout::kGroupBoxSideBorder)
            c = grey(0.25f);
    }
}

__device__ __forceinline__ void drawChannels(const AudioVisualizerData& m, const PixelSite& p, float3& c) {
    const TextSize small = layout::smallText(p.height);
    const bool inBarRows = inside(p.v, layout::kChannelSlotTop, layout::kChannelBarBottom);
    const bool inLabelRows = inTextRows(layout::anchorPixel(layout::kChannelLabelCy, p.height), small, p.y);
    if (!inBarRows && !inLabelRows) return;

    const float width = layout::kChannelColumnWidth;
    for (int g = 0; g < layout::kChannelGroupCount; ++g) {
        const float start = layout::groupStart(g);
        for (int i = 0; i < layout::groupSize(g); ++i) {
            const float x0 = start + float(i) * width;
            const float x1 = x0 + width - layout::kChannelColumnGap * width;
            const ChannelDisplay& entry = groupEntry(g, i);
            const float3 color = channelColor(entry.channel);
            const bool selected = entry.channel == m.selectedSource;
            if (inBarRows && inside(p.u, x0, x1)) {
                if (selected) c = grey(0.18f);
                const float value = unitLevel(m.channelValues[entry.channel]);
                if (p.v >= layout::kChannelBarBottom - layout::kChannelBarHeight * value)
                    c = selected ? lit(color) : scaled(color, 0.7f);
            }
            if (inLabelRows && sampleCenteredLabel(entry.label, entry.length, (x0 + x1) / 2.0f,
                                                   layout::kChannelLabelCy, small, p))
                c = selected ? grey(1.0f) : color;
        }
    }
}

__device__ __forceinline__ void drawGroupHeaders(const PixelSite& p, float3& c) {
    const TextSize small = layout::smallText(p.height);
    if (!inTextRows(layout::anchorPixel(layout::kGroupHeaderCy, p.height), small, p.y)) return;
    for (int g = 0; g < layout::kChannelGroupCount; ++g) {
        const float cx = (layout::groupBoxLeft(g) + layout::groupBoxRight(g)) / 2.0f;
        const char* header = GROUP_HEADERS[g];
        if (sampleCenteredLabel(header, devStrLen(header, kGroupHeaderBytes), cx, layout::kGroupHeaderCy,
                                small, p))
            c = grey(0.5f);
    }
}

__device__ __forceinline__ void drawSelectedStemName(const AudioVisualizerData& m, const PixelSite& p,
                                                     float3& c) {
    const char* name = m.selectedStemLabel;
    const int length = devStrLen(name, AudioVisualizerData::kSelectedStemLabelBytes);
    if (length == 0) return;
    if (!sampleTextVertical(name, length, layout::kSelectedStemNameCy, layout::largeText(p.height), p))
        return;
    const bool validStem = m.selectedStem >= 0 && m.selectedStem < AudioVisualizerData::kMaxStems;
    const float3 color = stemColor(validStem ? m.stemColorIndex[m.selectedStem] : 0);
    c = make_float3(fminf(1.2f * color.x, 1.0f), fminf(1.2f * color.y, 1.0f), fminf(1.2f * color.z, 1.0f));
}

// The colour of a stem option of a route: its stem's colour, or the mix's
// grey for an option outside the stem table.
__device__ __forceinline__ float3 routeStemColor(const AudioVisualizerData& m, int32_t stem) {
    const bool validStem = stem >= 0 && stem < AudioVisualizerData::kMaxStems;
    return stemColor(validStem ? m.stemColorIndex[stem] : 0);
}

// Returns whether the route row exists (and so its header).
__device__ __forceinline__ bool drawRoutes(const AudioVisualizerData& m, const PixelSite& p, float3& c) {
    const int columns = layout::routeColumnCount(m.routeCount, m.activeRouteCount);
    if (columns < 1) return false;

    const TextSize small = layout::smallText(p.height);
    const TextSize detail = layout::routeDetailText(p.height);
    const bool inBarRows = inside(p.v, layout::kRouteSlotTop, layout::kRouteBarBottom);
    const bool inNumberRows = inTextRows(layout::anchorPixel(layout::kRouteNumberCy, p.height), small, p.y);
    const bool inDetailRows = inTextRows(layout::anchorPixel(layout::kRouteDetailCy, p.height), detail, p.y);
    if (!inBarRows && !inNumberRows && !inDetailRows) return true;

    const float r = layout::routeCellWidth(columns);
    const int drawn = columns < AudioVisualizerData::kMaxRoutes ? columns : AudioVisualizerData::kMaxRoutes;
    for (int i = 0; i < drawn; ++i) {
        const float x0 = layout::kPanelLeft + float(i) * r;
        const float x1 = x0 + r - layout::kRouteColumnGap * r;
        const float cx = (x0 + x1) / 2.0f;
        const int32_t channel = m.routeChannels[i];
        const bool valid = channel > -1 && i < m.activeRouteCount;
        const bool selected = i == m.selectedRoute;
        const bool synthesized = AudioChannels::isGlobalChannel(channel);

        if (inBarRows && inside(p.u, x0, x1)) {
            if (selected) c = grey(0.18f);
            const float value = unitLevel(m.routeValues[i]);
            if (valid && p.v >= layout::kRouteBarBottom - layout::kRouteBarHeight * value) {
                float3 base = channelColor(channel);
                if (!synthesized && p.u <= x0 + layout::kRouteStemSplit * (x1 - x0))
                    base = routeStemColor(m, m.routeStems[i]);
                if (m.routeMuted[i] != 0)
                    c = scaled(base, selected ? 0.5f : 0.25f);
                else
                    c = selected ? lit(base) : scaled(base, 0.7f);
            }
        }

        if (inNumberRows) {
            const int number = i + 1;
            const char text[2] = {number <= 9 ? 'R' : '1', char('0' + number % 10)};
            if (sampleCenteredLabel(text, 2, cx, layout::kRouteNumberCy, small, p))
                c = selected ? grey(1.0f) : (valid ? channelColor(channel) : grey(0.2f));
        }

        if (inDetailRows && valid) {
            const char* text = nullptr;
            int length = 0;
            float3 color;
            if (synthesized) {
                if (const ChannelDisplay* entry = findGlobalChannelDisplay(channel)) {
                    text = entry->label;
                    length = entry->length;
                }
                color = channelColor(channel);
            } else {
                const int32_t stem = m.routeStems[i];
                if (stem >= 0 && stem < AudioVisualizerData::kMaxStems) {
                    text = m.stemLabels[stem];
                    length = devStrLen(text, AudioVisualizerData::kStemLabelBytes);
                }
                color = routeStemColor(m, stem);
            }
            if (text && sampleCenteredLabel(text, length, cx, layout::kRouteDetailCy, detail, p))
                c = selected ? grey(1.0f) : color;
        }
    }
    return true;
}

// The panel over the pixel read from the io surface; later elements win.
__device__ __forceinline__ float3 drawMonitor(const AudioVisualizerData& m, float4 read, const PixelSite& p) {
    float3 c =
        m.showDimmedEffect != 0 ? make_float3(0.18f * read.x, 0.18f * read.y, 0.18f * read.z) : grey(0.0f);

    if (inside(p.u, layout::kPanelLeft, layout::kPanelRight) &&
        (inside(p.v, layout::kSeparator1Top, layout::kSeparator1Bottom) ||
         inside(p.v, layout::kSeparator2Top, layout::kSeparator2Bottom)))
        c = grey(0.18f);

    drawStems(m, p, c);

    const TextSize large = layout::largeText(p.height);
    if (sampleTextVertical(STEMS_HEADER, int(sizeof(STEMS_HEADER)) - 1, layout::kStemsHeaderCy, large, p))
        c = grey(0.85f);
    drawGroupBoxes(p, c);

    drawChannels(m, p, c);
    drawGroupHeaders(p, c);
    drawSelectedStemName(m, p, c);

    if (drawRoutes(m, p, c) &&
        sampleTextVertical(ROUTES_HEADER, int(sizeof(ROUTES_HEADER)) - 1, layout::kRoutesHeaderCy, large, p))
        c = grey(0.85f);
    return c;
}

// --- The analysis banner ------------------------------------------------------

// Digits of a non-negative number written at text[at]; returns the position
// after them. Negative counts are shown as 0. At most 10 digits (int32).
__device__ __forceinline__ int writeCount(int32_t value, char* text, int at) {
    if (value < 0) value = 0;
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 10);
    while (n > 0) text[at++] = digits[--n];
    return at;
}

__device__ __forceinline__ void drawBanner(const AudioVisualizerData& m, const PixelSite& p, float4& pixel) {
    if (!inside(p.u, layout::kBannerLeft, layout::kBannerRight) ||
        !inside(p.v, layout::kBannerTop, layout::kBannerBottom))
        return;
    pixel.x *= 0.3f;
    pixel.y *= 0.3f;
    pixel.z *= 0.3f;

    const int centreX = p.width / 2;
    const TextSize title = layout::bannerTitleText(p.height);
    const char* titleText = m.extractingStems == 1 ? EXTRACTING_TITLE : ANALYZING_TITLE;
    const int titleLength =
        m.extractingStems == 1 ? int(sizeof(EXTRACTING_TITLE)) - 1 : int(sizeof(ANALYZING_TITLE)) - 1;
    if (sampleText(titleText, titleLength, centreX, layout::anchorPixel(layout::kBannerTitleCy, p.height),
                   title, p.x, p.y))
        pixel = make_float4(1.0f, 1.0f, 1.0f, 1.0f);

    if (inside(p.u, layout::kProgressLeft, layout::kProgressRight) &&
        inside(p.v, layout::kProgressTop, layout::kProgressBottom)) {
        float3 c;
        if (p.v <= layout::kProgressFrameTop || p.v >= layout::kProgressFrameBottom ||
            p.u <= layout::kProgressFrameLeft || p.u >= layout::kProgressFrameRight) {
            c = grey(0.4f);
        } else {
            // The fraction in float from both counters; no total draws an empty
            // bar, and a count past the total fills the bar and no more.
            float fraction = 0.0f;
            if (m.progressTotal >= 1) fraction = unitLevel(float(m.progressDone) / float(m.progressTotal));
            const float fillEnd =
                layout::kProgressLeft + (layout::kProgressRight - layout::kProgressLeft) * fraction;
            c = p.u <= fillEnd ? make_float3(0.3f, 0.8f, 0.4f) : grey(0.12f);
        }
        pixel = make_float4(c.x, c.y, c.z, 1.0f);
    }

    if (m.progressTotal >= 1) {
        const TextSize counter = layout::bannerCounterText(p.height);
        const int anchorY = layout::anchorPixel(layout::kBannerCounterCy, p.height);
        if (!inTextRows(anchorY, counter, p.y)) return;
        // "done total", each count in full decimal.
        char text[21];
        int n = writeCount(m.progressDone, text, 0);
        text[n++] = ' ';
        n = writeCount(m.progressTotal, text, n);
        if (sampleText(text, n, centreX, anchorY, counter, p.x, p.y))
            pixel = make_float4(0.6f, 0.6f, 0.6f, 1.0f);
    }
}

}  // namespace

__global__ void applyFinalProcessingKernel(cudaSurfaceObject_t ioSurface, cudaSurfaceObject_t sourceSurface,
                                           va::KernelArg<SystemParameters> params,
                                           va::KernelArg<AudioVisualizerData> __grid_constant__ monitor) {
    const int x = int(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = int(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= params.width || y >= params.height) return;
    // Nothing to draw and nothing to blend: the pixel stays as it is.
    const bool blends = sourceSurface != 0 && params.globalBlend < 1.0f;
    if (monitor.showMonitor == 0 && monitor.toolRunning == 0 && !blends) return;

    const int byteX = x * int(sizeof(float4));
    float4 pixel = surf2Dread<float4>(ioSurface, byteX, y);

    if (monitor.showMonitor != 0) {
        const float3 c = drawMonitor(monitor, pixel, pixelSite(x, y, params.width, params.height));
        pixel.x = c.x;
        pixel.y = c.y;
        pixel.z = c.z;
    }

    const float b = params.globalBlend;
    if (blends) {
        const float4 o = surf2Dread<float4>(sourceSurface, byteX, y);
        pixel = make_float4(pixel.x * b + o.x * (1.0f - b), pixel.y * b + o.y * (1.0f - b),
                            pixel.z * b + o.z * (1.0f - b), pixel.w * b + o.w * (1.0f - b));
    }

    if (monitor.showMonitor != 0) pixel.w = 1.0f;
    if (monitor.toolRunning != 0) drawBanner(monitor, pixelSite(x, y, params.width, params.height), pixel);

    surf2Dwrite(pixel, ioSurface, byteX, y);
}

cudaError_t launchFinalProcessing(cudaSurfaceObject_t ioSurface, cudaSurfaceObject_t sourceSurface,
                                  const SystemParameters* params, const AudioVisualizerData* monitor,
                                  int width, int height) {
    if (!params || width < 1 || height < 1) return cudaErrorInvalidValue;
    AudioVisualizerData record{};
    if (monitor) record = *monitor;
    const dim3 block(16, 16, 1);
    const dim3 grid((unsigned(width) + 15u) / 16u, (unsigned(height) + 15u) / 16u, 1);
    return va::launchKernel<applyFinalProcessingKernel>(grid, block, 0, nullptr, ioSurface, sourceSurface,
                                                        *params, record);
}
