// The final-processing kernel on the device runtime: the blend, the audio
// monitor panel and the analysis banner.
//
// Goldens are 8-bit PNGs in data/ (written as the renderer writes PNGs:
// clamped, scaled by 255 and rounded) and are compared exactly after the same
// quantisation; colours the layout fixes exactly are probed as floats. Run
// with VA_UPDATE_GOLDENS=1 to rewrite the goldens from the current kernel.

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/AudioMonitorLayout.h"
#include "common/AudioVisualizerData.h"
#include "cuda/final_processing.h"
#include "ofxhost/ImageIO.h"

namespace layout = AudioMonitorLayout;

namespace {

// A float RGBA picture, rows bottom-up as in OFX images.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<float4> pixels;

    Picture(int w, int h, float4 fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    float4& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    const float4& at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // The pixel at panel coordinates u (from the left) and v (from the top).
    const float4& atUV(float u, float v) const {
        const int x = std::min(int(u * float(width)), width - 1);
        const int y = std::min(int((1.0f - v) * float(height)), height - 1);
        return at(x, y);
    }
};

Picture pattern(int w, int h) {
    Picture p(w, h, make_float4(0, 0, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = make_float4(0.01f * x, 0.02f * y, 0.5f - 0.01f * x, 0.25f + 0.03f * y);
    return p;
}

Picture gradient(int w, int h) {
    Picture p(w, h, make_float4(0, 0, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = make_float4(float(x) / w, float(y) / h, 0.5f, 1.0f);
    return p;
}

const float4 kGrey = make_float4(0.5f, 0.5f, 0.5f, 1.0f);

// A float4 array with the surface flag holding `picture`, and its surface.
class SurfaceImage {
  public:
    explicit SurfaceImage(const Picture& picture) : width(picture.width), height(picture.height) {
        const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
        EXPECT_EQ(cudaMallocArray(&array, &desc, width, height, cudaArraySurfaceLoadStore), cudaSuccess);
        const size_t rowBytes = size_t(width) * sizeof(float4);
        EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, picture.pixels.data(), rowBytes, rowBytes, height,
                                      cudaMemcpyHostToDevice),
                  cudaSuccess);
        cudaResourceDesc res{};
        res.resType = cudaResourceTypeArray;
        res.res.array.array = array;
        EXPECT_EQ(cudaCreateSurfaceObject(&surface, &res), cudaSuccess);
    }
    ~SurfaceImage() {
        if (surface) cudaDestroySurfaceObject(surface);
        if (array) cudaFreeArray(array);
    }
    SurfaceImage(const SurfaceImage&) = delete;
    SurfaceImage& operator=(const SurfaceImage&) = delete;

    Picture read() const {
        Picture out(width, height, make_float4(0, 0, 0, 0));
        const size_t rowBytes = size_t(width) * sizeof(float4);
        EXPECT_EQ(cudaMemcpy2DFromArray(out.pixels.data(), rowBytes, array, 0, 0, rowBytes, height,
                                        cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return out;
    }

    cudaSurfaceObject_t surface = 0;

  private:
    int width;
    int height;
    cudaArray_t array = nullptr;
};

// Runs the final kernel over `io` (blending with `source` when given) and
// returns the result. The system parameters say paramsWidth x paramsHeight
// (the picture's size when 0).
Picture runFinal(const Picture& io, const Picture* source, float blend, const AudioVisualizerData* record,
                 int paramsWidth = 0, int paramsHeight = 0) {
    SurfaceImage ioImage(io);
    std::unique_ptr<SurfaceImage> sourceImage;
    if (source) sourceImage = std::make_unique<SurfaceImage>(*source);
    SystemParameters params{};
    params.width = paramsWidth ? paramsWidth : io.width;
    params.height = paramsHeight ? paramsHeight : io.height;
    params.globalBlend = blend;
    EXPECT_EQ(launchFinalProcessing(ioImage.surface, sourceImage ? sourceImage->surface : 0, &params, record,
                                    io.width, io.height),
              cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return ioImage.read();
}

void setText(char* field, size_t width, const char* text) {
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(std::strlen(text), width));
}

// Six stems (stem 1 selected, stem 5 with a character the font lacks), a selected channel, four declared
// routes of which three were evaluated: an analysis route on stem 1 (selected), a pulse route and a muted tap
// route; the fourth is declared but not evaluated.
AudioVisualizerData sampleRecord() {
    AudioVisualizerData m{};
    m.stemCount = 6;
    m.selectedStem = 1;
    const float levels[] = {0.8f, 0.55f, 0.3f, 0.9f, 0.15f, 0.6f};
    const char* labels[] = {"MIX", "DRUMS", "BASS", "VOCAL", "OTHER", "FX_1"};  // "_": an empty cell
    for (int j = 0; j < 6; ++j) {
        m.stemLevels[j] = levels[j];
        m.stemColorIndex[j] = j;
        setText(m.stemLabels[j], sizeof m.stemLabels[j], labels[j]);
    }
    m.channelCount = 24;
    for (int c = 0; c < 24; ++c) m.channelValues[c] = float((c * 7) % 11) / 10.0f;
    m.selectedSource = 4;
    setText(m.selectedStemLabel, sizeof m.selectedStemLabel, "DRUMS");
    m.routeCount = 4;
    m.activeRouteCount = 3;
    m.selectedRoute = 0;
    const int channels[] = {4, 11, 20, -1};
    const int stems[] = {1, 0, 0, -1};
    const float values[] = {0.75f, 0.5f, 0.9f, 0.0f};
    for (int r = 0; r < 4; ++r) {
        m.routeChannels[r] = channels[r];
        m.routeStems[r] = stems[r];
        m.routeValues[r] = values[r];
    }
    m.routeMuted[2] = 1;
    m.showMonitor = 1;
    return m;
}

AudioVisualizerData bannerRecord(int done, int total, bool extracting) {
    AudioVisualizerData m{};
    m.toolRunning = 1;
    m.progressDone = done;
    m.progressTotal = total;
    m.extractingStems = extracting ? 1 : 0;
    return m;
}

bool updatingGoldens() {
    const char* update = std::getenv("VA_UPDATE_GOLDENS");
    return update && std::string(update) == "1";
}

unsigned char quantised(float v) {
    v = std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v));
    return static_cast<unsigned char>(std::lround(v * 255.0f));
}

void expectMatchesGolden(const Picture& got, const std::string& name) {
    const std::string path = std::string(VA_TEST_DATA_DIR) + "/" + name;
    ofxhost::HostImage image(got.width, got.height);
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        const float4& p = got.pixels[i];
        image.pixels[i * 4 + 0] = p.x;
        image.pixels[i * 4 + 1] = p.y;
        image.pixels[i * 4 + 2] = p.z;
        image.pixels[i * 4 + 3] = p.w;
    }
    if (updatingGoldens()) {
        ofxhost::writeImage(path, image);
        return;
    }
    ofxhost::HostImage golden;
    try {
        golden = ofxhost::readImage(path);
    } catch (const std::exception& e) {
        FAIL() << e.what() << " (VA_UPDATE_GOLDENS=1 writes it)";
    }
    ASSERT_EQ(golden.width, got.width) << name;
    ASSERT_EQ(golden.height, got.height) << name;
    size_t mismatches = 0;
    std::ostringstream first;
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const unsigned char want = quantised(golden.pixel(x, y)[c]);
                const unsigned char have = quantised(image.pixel(x, y)[c]);
                if (want == have) continue;
                if (mismatches++ < 5)
                    first << " (" << x << "," << y << ")[" << c << "] " << int(have) << " != " << int(want);
                break;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << name << ":" << first.str();
}

void expectColor(const float4& got, float r, float g, float b, float a, const char* what) {
    EXPECT_EQ(got.x, r) << what;
    EXPECT_EQ(got.y, g) << what;
    EXPECT_EQ(got.z, b) << what;
    EXPECT_EQ(got.w, a) << what;
}

float litComponent(float c) {
    return std::min(1.3f * c, 1.0f);
}

// --- Blend ----------------------------------------------------------------------

// Every component, alpha included, becomes result x b + source x (1 - b); no
// source surface or b >= 1 leaves the pixel as it was. With the monitor shown
// alpha is 1 afterwards.
TEST(FinalProcessingTest, BlendTable) {
    const int w = 37, h = 21;  // not a multiple of the 16 x 16 blocks
    const Picture io = pattern(w, h);
    Picture source(w, h, make_float4(0, 0, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) source.at(x, y) = make_float4(0.9f, 0.1f * (x % 7), 0.3f, 0.6f);

    struct Case {
        const char* name;
        float blend;
        bool withSource;
        bool monitor;
    };
    const Case cases[] = {
        {"b = 1", 1.0f, true, false},
        {"b = 0.5", 0.5f, true, false},
        {"b = 0", 0.0f, true, false},
        {"b = 0.5, no source", 0.5f, false, false},
        {"b = 1.5, no blend", 1.5f, true, false},
        {"b = 0 with the monitor", 0.0f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioVisualizerData record{};
        record.showMonitor = c.monitor ? 1 : 0;
        const Picture out = runFinal(io, c.withSource ? &source : nullptr, c.blend, &record);
        const float b = c.blend;
        bool same = true;
        for (int y = 0; y < h && same; ++y) {
            for (int x = 0; x < w && same; ++x) {
                const float4 r = io.at(x, y);
                const float4 o = source.at(x, y);
                float4 want = r;
                if (c.withSource && b < 1.0f)
                    want = make_float4(r.x * b + o.x * (1 - b), r.y * b + o.y * (1 - b),
                                       r.z * b + o.z * (1 - b), r.w * b + o.w * (1 - b));
                if (c.monitor) want.w = 1.0f;
                const float4 got = out.at(x, y);
                same = got.x == want.x && got.y == want.y && got.z == want.z && got.w == want.w;
                EXPECT_TRUE(same) << "pixel " << x << "," << y;
            }
        }
    }
}

// A null record draws nothing; threads outside the system parameters' size
// leave their pixels alone.
TEST(FinalProcessingTest, NullRecordAndSmallerParametersLeavePixelsAlone) {
    const Picture io = pattern(40, 24);
    const Picture source(40, 24, make_float4(1, 1, 1, 1));
    const Picture out = runFinal(io, &source, 0.0f, nullptr, 30, 20);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            const float4 want = (x < 30 && y < 20) ? source.at(x, y) : io.at(x, y);
            ASSERT_EQ(out.at(x, y).x, want.x) << x << "," << y;
            ASSERT_EQ(out.at(x, y).w, want.w) << x << "," << y;
        }
}

TEST(FinalProcessingTest, LauncherRefusesMissingParametersAndEmptySizes) {
    SystemParameters params{};
    params.width = params.height = 4;
    EXPECT_EQ(launchFinalProcessing(0, 0, nullptr, nullptr, 4, 4), cudaErrorInvalidValue);
    EXPECT_EQ(launchFinalProcessing(0, 0, &params, nullptr, 0, 4), cudaErrorInvalidValue);
    EXPECT_EQ(launchFinalProcessing(0, 0, &params, nullptr, 4, -1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The banner is drawn after the blend: with b = 0 it stands over the source.
TEST(FinalProcessingTest, BannerStaysVisibleOverAFullBlend) {
    const Picture io = gradient(320, 180);
    const Picture source(320, 180, kGrey);
    const AudioVisualizerData banner = bannerRecord(3, 8, false);
    const Picture blended = runFinal(io, &source, 0.0f, &banner);
    const Picture direct = runFinal(source, nullptr, 1.0f, &banner);
    ASSERT_EQ(blended.pixels.size(), direct.pixels.size());
    EXPECT_EQ(
        std::memcmp(blended.pixels.data(), direct.pixels.data(), blended.pixels.size() * sizeof(float4)), 0);
    expectColor(blended.atUV(0.5f, 0.5f), 0.5f, 0.5f, 0.5f, 1.0f, "outside the banner");
    expectColor(blended.atUV(0.26f, 0.9f), 0.5f * 0.3f, 0.5f * 0.3f, 0.5f * 0.3f, 1.0f, "banner box");
}

// --- The panel --------------------------------------------------------------------

TEST(FinalProcessingTest, PanelGoldens) {
    const AudioVisualizerData record = sampleRecord();
    expectMatchesGolden(runFinal(Picture(1920, 1080, kGrey), nullptr, 1.0f, &record),
                        "monitor_1920x1080.png");

    AudioVisualizerData dimmed = record;
    dimmed.showDimmedEffect = 1;
    expectMatchesGolden(runFinal(gradient(640, 360), nullptr, 1.0f, &dimmed), "monitor_dimmed_640x360.png");

    // Never filled by the modulation: stem 0, channel 0 ("ONSET") and route 0
    // count as selected; one empty stem column and no route section.
    AudioVisualizerData unfilled{};
    unfilled.showMonitor = 1;
    expectMatchesGolden(runFinal(Picture(640, 360, kGrey), nullptr, 1.0f, &unfilled),
                        "monitor_unfilled_640x360.png");
}

// Colours of the sample panel where the layout fixes them exactly.
TEST(FinalProcessingTest, PanelColoursAtKnownPlaces) {
    const AudioVisualizerData record = sampleRecord();
    const Picture out = runFinal(Picture(1920, 1080, kGrey), nullptr, 1.0f, &record);

    expectColor(out.atUV(0.95f, 0.5f), 0.0f, 0.0f, 0.0f, 1.0f, "backdrop without the dimmed effect");
    expectColor(out.atUV(0.5f, 0.235f), 0.18f, 0.18f, 0.18f, 1.0f, "separator");
    // Stems: cell width 0.8 / 6; stem 3 (colour 3) dim, stem 0 (the mix) dim grey.
    expectColor(out.atUV(0.55f, 0.18f), 0.7f * 0.25f, 0.7f * 0.75f, 0.7f * 0.25f, 1.0f, "stem 3 bar");
    expectColor(out.atUV(0.15f, 0.18f), 0.7f * 0.5f, 0.7f * 0.5f, 0.7f * 0.5f, 1.0f, "stem 0 bar");
    expectColor(out.atUV(0.3f, 0.18f), litComponent(0.88f), litComponent(0.31f), litComponent(0.13f), 1.0f,
                "selected stem bar");
    expectColor(out.atUV(0.3f, 0.07f), 0.18f, 0.18f, 0.18f, 1.0f, "selected stem slot");
    expectColor(out.atUV(0.42f, 0.07f), 0.0f, 0.0f, 0.0f, 1.0f, "above an unselected bar");
    // Channels: RMS (channel 1, value 0.7) in the first column; the selected BASS column.
    const float c = layout::kChannelColumnWidth;
    expectColor(out.atUV(0.1f + 0.5f * c, 0.59f), 0.7f * 0.85f, 0.7f * 0.15f, 0.7f * 0.15f, 1.0f, "RMS bar");
    const float bassU = layout::groupStart(layout::kFrequencyGroup) + 1.5f * c;
    expectColor(out.atUV(bassU, 0.3f), 0.18f, 0.18f, 0.18f, 1.0f, "selected channel slot");
    const float4 bass = out.atUV(bassU, 0.59f);
    EXPECT_NEAR(bass.x, 1.0f, 1e-6f);
    EXPECT_NEAR(bass.y, std::min(1.3f * 0.763f, 1.0f), 2e-3f);
    EXPECT_NEAR(bass.z, 1.3f * 0.428f, 2e-3f);
    expectColor(out.atUV(layout::groupBoxLeft(0) + 0.0004f, 0.4f), 0.25f, 0.25f, 0.25f, 1.0f,
                "group box side");
    // Routes: four cells of 0.2. Route 0 is selected: stem colour up to 80 %
    // of its bar, its channel's colour beyond, its dark slot above the bar.
    expectColor(out.atUV(0.15f, 0.85f), litComponent(0.88f), litComponent(0.31f), litComponent(0.13f), 1.0f,
                "route 0, stem part");
    const float4 routeChannel = out.atUV(0.26f, 0.85f);
    EXPECT_NEAR(routeChannel.y, std::min(1.3f * 0.763f, 1.0f), 2e-3f) << "route 0, channel part";
    expectColor(out.atUV(0.15f, 0.72f), 0.18f, 0.18f, 0.18f, 1.0f, "route 0 slot");
    expectColor(out.atUV(0.35f, 0.85f), 0.7f * 1.0f, 0.7f * 0.55f, 0.7f * 0.1f, 1.0f, "pulse route");
    expectColor(out.atUV(0.55f, 0.85f), 0.25f * 0.35f, 0.25f * 0.85f, 0.25f * 0.45f, 1.0f, "muted tap route");
    expectColor(out.atUV(0.75f, 0.85f), 0.0f, 0.0f, 0.0f, 1.0f, "route not evaluated: no bar");
}

// The kernel shows channel c in the column where the click map finds it.
TEST(FinalProcessingTest, EveryChannelIsDrawnInItsLayoutColumn) {
    const int w = 960, h = 100;
    for (int channel = 0; channel < AudioChannels::GLOBAL_CHANNEL_END; ++channel) {
        AudioVisualizerData record{};
        record.showMonitor = 1;
        record.selectedSource = -1;
        record.channelValues[channel] = 1.0f;
        const Picture out = runFinal(Picture(w, h, kGrey), nullptr, 1.0f, &record);
        for (int g = 0; g < layout::kChannelGroupCount; ++g) {
            for (int i = 0; i < layout::groupSize(g); ++i) {
                const float u = layout::groupStart(g) + (float(i) + 0.45f) * layout::kChannelColumnWidth;
                const bool drawn = out.atUV(u, 0.35f).x != 0.0f || out.atUV(u, 0.35f).y != 0.0f;
                EXPECT_EQ(drawn, layout::groupChannel(g, i) == channel)
                    << "channel " << channel << ", group " << g << ", column " << i;
            }
        }
    }
}

// More than 16 routes: columns sized for all of them, only 16 drawn. Without
// a declared count the columns follow the evaluated routes.
TEST(FinalProcessingTest, RouteColumnsForManyAndUndeclaredRoutes) {
    AudioVisualizerData many{};
    many.showMonitor = 1;
    many.selectedRoute = -1;
    many.routeCount = 20;
    many.activeRouteCount = 16;
    for (int r = 0; r < 16; ++r) {
        many.routeChannels[r] = 11;
        many.routeValues[r] = 1.0f;
    }
    const Picture out = runFinal(Picture(960, 540, kGrey), nullptr, 1.0f, &many);
    expectColor(out.atUV(0.1f + 15.4f * 0.04f, 0.8f), 0.7f, 0.7f * 0.55f, 0.7f * 0.1f, 1.0f, "route 16");
    expectColor(out.atUV(0.1f + 16.4f * 0.04f, 0.8f), 0.0f, 0.0f, 0.0f, 1.0f, "route 17 is not drawn");

    AudioVisualizerData undeclared = many;
    undeclared.routeCount = 0;
    undeclared.activeRouteCount = 2;
    const Picture two = runFinal(Picture(960, 540, kGrey), nullptr, 1.0f, &undeclared);
    expectColor(two.atUV(0.6f, 0.8f), 0.7f, 0.7f * 0.55f, 0.7f * 0.1f, 1.0f, "second of two columns");
    expectColor(two.atUV(0.85f, 0.8f), 0.0f, 0.0f, 0.0f, 1.0f, "gap after the second column");
}

// Indices and counts read from the record that lie outside their tables are
// clamped or drawn as the "other" entry; nothing reads past a table or a text.
TEST(FinalProcessingTest, OutOfRangeRecordValuesAreDrawnSafely) {
    AudioVisualizerData m{};
    std::memset(&m, 'A', sizeof m);  // every text without a NUL
    m.stemCount = 1000;
    m.selectedStem = 1000;
    m.selectedSource = 99;
    m.channelCount = -7;
    for (int j = 0; j < AudioVisualizerData::kMaxStems; ++j) {
        m.stemColorIndex[j] = j % 2 ? 99 : -5;
        m.stemLevels[j] = j % 2 ? 1e30f : NAN;
    }
    for (int r = 0; r < AudioVisualizerData::kMaxRoutes; ++r) {
        m.routeChannels[r] = r % 3 == 0 ? 500 : (r % 3 == 1 ? 11 : 2);
        m.routeStems[r] = r % 2 ? 77 : -9;
        m.routeValues[r] = 1.0f;
        m.routeMuted[r] = 0;
    }
    m.routeCount = INT_MAX;
    m.activeRouteCount = INT_MAX;
    m.selectedRoute = 3;
    m.showMonitor = 1;
    m.showDimmedEffect = 0;
    m.toolRunning = 1;
    m.progressDone = INT_MAX;
    m.progressTotal = 1;
    m.extractingStems = 7;
    const Picture big = runFinal(Picture(960, 540, kGrey), nullptr, 1.0f, &m);
    // Stem 1 (colour index 99) is drawn in the mix's grey, its level clamped to 1.
    const float s = layout::kPanelSpan / 16.0f;
    expectColor(big.atUV(0.1f + 1.4f * s, 0.06f), 0.35f, 0.35f, 0.35f, 1.0f, "stem with an unknown colour");

    m.progressDone = INT_MIN;
    m.progressTotal = INT_MIN;
    for (int size : {1, 5, 17}) {
        const Picture tiny = runFinal(Picture(size, size, kGrey), nullptr, 1.0f, &m);
        EXPECT_EQ(tiny.at(0, 0).w, 1.0f) << size;
    }
}

// --- The banner ---------------------------------------------------------------------

TEST(FinalProcessingTest, BannerGoldens) {
    struct Case {
        const char* file;
        int done, total;
        bool extracting;
    };
    // No total: title and an empty bar, no counter. A count past the total
    // fills the bar and no more. Counts of three digits are drawn in full.
    const Case cases[] = {
        {"banner_no_total.png", 5, 0, false},
        {"banner_3_of_8.png", 3, 8, false},
        {"banner_overfull.png", 12, 10, true},
        {"banner_137_of_250.png", 137, 250, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const AudioVisualizerData record = bannerRecord(c.done, c.total, c.extracting);
        expectMatchesGolden(runFinal(Picture(640, 360, kGrey), nullptr, 1.0f, &record), c.file);
    }
    const AudioVisualizerData record = bannerRecord(7, 12, true);
    expectMatchesGolden(runFinal(gradient(1920, 1080), nullptr, 1.0f, &record), "banner_1920x1080.png");
}

TEST(FinalProcessingTest, ProgressBarFill) {
    struct Case {
        int done, total;
        float filledU;  // inside the fill, or 0 for none
        float emptyU;   // past the fill, or 0 for none
    };
    const Case cases[] = {
        {0, 0, 0.0f, 0.28f},  {4, 0, 0.0f, 0.28f},     {5, -3, 0.0f, 0.28f},    {-2, 8, 0.0f, 0.28f},
        {1, 2, 0.49f, 0.51f}, {12, 10, 0.7285f, 0.0f}, {10, 10, 0.7285f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.done << "/" << c.total);
        const AudioVisualizerData record = bannerRecord(c.done, c.total, false);
        const Picture out = runFinal(Picture(2000, 500, kGrey), nullptr, 1.0f, &record);
        if (c.filledU > 0) expectColor(out.atUV(c.filledU, 0.885f), 0.3f, 0.8f, 0.4f, 1.0f, "fill");
        if (c.emptyU > 0) expectColor(out.atUV(c.emptyU, 0.885f), 0.12f, 0.12f, 0.12f, 1.0f, "empty");
        expectColor(out.atUV(0.27f, 0.885f), 0.4f, 0.4f, 0.4f, 1.0f, "frame");
        expectColor(out.atUV(0.74f, 0.885f), 0.15f, 0.15f, 0.15f, 1.0f, "banner beside the bar");
    }
}

}  // namespace
