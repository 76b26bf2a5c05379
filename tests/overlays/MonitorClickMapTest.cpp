// The monitor's click map agrees with the panel the final-processing kernel
// draws: the panel is rendered on the device runtime, every bar the kernel
// drew is found in the picture, and a click at its centre must select what
// that bar shows. The bars carry distinct levels, so the picture itself says
// which stem, channel or route a bar shows: a bar's height in pixels.

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeviceImage.h"
#include "GenericInteractTestSupport.h"
#include "common/AudioMonitorLayout.h"
#include "common/AudioVisualizerData.h"
#include "cuda/final_processing.h"

namespace layout = AudioMonitorLayout;

namespace {

using interacttest::GenericInteractTest;
using interacttest::HostParam;

// A drawn bar: pixel columns x0..x1 and rows y0..y1 (rows bottom-up, as the
// kernel's buffer rows), inclusive.
struct Bar {
    int x0, x1, y0, y1;
};

class Panel {
  public:
    Panel(int width, int height, const AudioVisualizerData& record) : width(width), height(height) {
        DeviceImage io(width, height, uniformPixels(width, height, make_float4(0, 0, 0, 1)));
        SystemParameters params{};
        params.width = width;
        params.height = height;
        params.globalBlend = 1.0f;
        EXPECT_EQ(launchFinalProcessing(io.surface, 0, &params, &record, width, height), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        pixels = io.read();
    }

    // Drawn by a bar: bars are coloured, while the backdrop, the group boxes
    // and the section headers beside the panel are neutral greys.
    bool lit(int x, int y) const {
        const float4 p = pixels[size_t(y) * width + x];
        return !(p.x == p.y && p.y == p.z);
    }

    // The bars of a row whose bars stand on v = barBottom: runs of lit pixels
    // along the pixel row just above that line, each followed up and down.
    std::vector<Bar> bars(float barBottom) const {
        const int scanRow = static_cast<int>(std::ceil((1.0f - barBottom) * float(height))) + 1;
        std::vector<Bar> found;
        for (int x = 0; x < width; ++x) {
            if (!lit(x, scanRow)) continue;
            Bar bar{x, x, scanRow, scanRow};
            while (bar.x1 + 1 < width && lit(bar.x1 + 1, scanRow)) ++bar.x1;
            const int column = (bar.x0 + bar.x1) / 2;
            while (bar.y0 > 0 && lit(column, bar.y0 - 1)) --bar.y0;
            while (bar.y1 + 1 < height && lit(column, bar.y1 + 1)) ++bar.y1;
            found.push_back(bar);
            x = bar.x1;
        }
        return found;
    }

    // Which of `count` levels (k + 1) / (count + 1) a bar of full height
    // `fullHeight` (fraction of the image height) shows.
    int levelIndex(const Bar& bar, float fullHeight, int count) const {
        const double level = double(bar.y1 - bar.y0 + 1) / (double(fullHeight) * height);
        return static_cast<int>(std::lround(level * (count + 1))) - 1;
    }

    // The canvas position of a bar's centre pixel (the source region at 0, 0).
    static OfxPointD centre(const Bar& bar) {
        return {(bar.x0 + bar.x1) / 2 + 0.5, (bar.y0 + bar.y1) / 2 + 0.5};
    }

    const int width;
    const int height;
    std::vector<float4> pixels;
};

// The monitor with stemCount stems and routeCount routes, each bar at its own
// level, nothing selected (the kernel draws no slot backgrounds then), no texts
// but the kernel's own labels.
AudioVisualizerData panelRecord(int stemCount, int routeCount, bool declaredRoutes) {
    AudioVisualizerData m{};
    m.showMonitor = 1;
    m.stemCount = stemCount;
    m.selectedStem = -1;
    m.selectedSource = -1;
    m.selectedRoute = -1;
    for (int j = 0; j < stemCount; ++j) {
        m.stemLevels[j] = float(j + 1) / float(stemCount + 1);
        m.stemColorIndex[j] = 1 + j % 15;  // the palette's colours, not its greys (0 and 16)
    }
    m.channelCount = AudioVisualizerData::kChannels;
    for (int c = 0; c < AudioVisualizerData::kChannels; ++c)
        m.channelValues[c] = float(c + 1) / float(AudioVisualizerData::kChannels + 1);
    for (int r = 0; r < routeCount; ++r) {
        m.routeValues[r] = float(r + 1) / float(routeCount + 1);
        m.routeChannels[r] = 3 + r;
        m.routeStems[r] = 0;
    }
    m.activeRouteCount = routeCount;
    m.routeCount = declaredRoutes ? routeCount : 0;
    return m;
}

std::vector<HostParam> routeParams() {
    std::vector<HostParam> params = interacttest::overlayParams();
    for (const HostParam& param : interacttest::audioParams()) params.push_back(param);
    return params;
}

using MonitorClickMapTest = GenericInteractTest;

TEST_F(MonitorClickMapTest, AClickAtTheCentreOfEveryDrawnBarSelectsWhatItShows) {
    const struct {
        int width, height;
        int stems, routes;
        bool declaredRoutes;
    } cases[] = {
        {640, 360, 3, 4, true},     {640, 360, 9, 2, false},   {1920, 1080, 3, 4, true},
        {1920, 1080, 16, 16, true}, {1280, 720, 7, 11, false}, {853, 480, 6, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stems " +
                     std::to_string(c.stems) + " routes " + std::to_string(c.routes));
        const AudioVisualizerData record = panelRecord(c.stems, c.routes, c.declaredRoutes);
        const Panel panel(c.width, c.height, record);

        start("manager.xml", routeParams(), c.width, c.height, "Monitor Click Map");
        interact->draw(0);  // makes the manager
        effect->setVisualizerData(record);

        const std::vector<Bar> stems = panel.bars(layout::kStemBarBottom);
        ASSERT_EQ(stems.size(), size_t(c.stems));
        for (size_t k = 0; k < stems.size(); ++k) {
            const int shown = panel.levelIndex(stems[k], layout::kStemBarHeight, c.stems);
            ASSERT_EQ(interact->penDown(Panel::centre(stems[k]), 0), kOfxStatOK);
            EXPECT_EQ(value("audio_stem_1"), std::vector<double>{double(shown)}) << "stem bar " << k;
        }

        const std::vector<Bar> channels = panel.bars(layout::kChannelBarBottom);
        ASSERT_EQ(channels.size(), size_t(AudioVisualizerData::kChannels));
        std::vector<bool> seen(AudioVisualizerData::kChannels, false);
        for (size_t k = 0; k < channels.size(); ++k) {
            const int shown =
                panel.levelIndex(channels[k], layout::kChannelBarHeight, AudioVisualizerData::kChannels);
            ASSERT_GE(shown, 0);
            ASSERT_LT(shown, AudioVisualizerData::kChannels);
            seen[shown] = true;
            ASSERT_EQ(interact->penDown(Panel::centre(channels[k]), 0), kOfxStatOK);
            EXPECT_EQ(value("audio_source_1"), std::vector<double>{double(shown + 1)}) << "channel bar " << k;
        }
        EXPECT_EQ(std::vector<bool>(AudioVisualizerData::kChannels, true), seen);

        const std::vector<Bar> routes = panel.bars(layout::kRouteBarBottom);
        ASSERT_EQ(routes.size(), size_t(c.routes));
        for (size_t k = 0; k < routes.size(); ++k) {
            const int shown = panel.levelIndex(routes[k], layout::kRouteBarHeight, c.routes);
            ASSERT_EQ(interact->penDown(Panel::centre(routes[k]), 0), kOfxStatOK);
            EXPECT_EQ(effect->getVizSelectedRoute(), shown) << "route bar " << k;
        }
    }
}

}  // namespace
