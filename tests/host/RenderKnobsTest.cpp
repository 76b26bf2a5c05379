// The host's image knobs seen through the plug-in: row layouts, bounds
// offsets, device memory, inputs of other sizes, failing fetches, rotating
// output buffers and unreleased images.
#include <gtest/gtest.h>

#include <set>

#include "HostFixture.h"
#include "ofxhost/DeviceRuntime.h"

namespace ofxhost::testing {
namespace {

struct Layout {
    const char* name;
    int padding;
    bool negative;
    ImageMemory memory;
    OfxPointI offset;
};

TEST(RenderKnobsTest, EveryImageLayoutRendersTheSamePicture) {
    const std::vector<Layout> layouts{
        {"plain", 0, false, ImageMemory::Host, {0, 0}},
        {"padded", 48, false, ImageMemory::Host, {0, 0}},
        {"bottom-up", 0, true, ImageMemory::Host, {0, 0}},
        {"padded bottom-up with offset", 16, true, ImageMemory::Host, {-7, 5}},
        {"device", 32, false, ImageMemory::Device, {3, 3}},
    };
    const HostImage source = ramp(13, 9);
    for (const Layout& layout : layouts) {
        if (layout.memory == ImageMemory::Device && !device::available()) continue;
        HostConfig config;
        config.rowPaddingBytes = layout.padding;
        config.negativeRowBytes = layout.negative;
        config.imageMemory = layout.memory;
        config.clipOffsets = {{"Source", layout.offset}, {"Output", layout.offset}};
        LoadedPlugin loaded(config);
        EffectInstance& instance = *loaded.instance;
        instance.setInput("Source", std::make_shared<HostImage>(source));
        instance.setOutputSize(13, 9);
        instance.setFromText("gain", "2");
        HostImage out;
        ASSERT_EQ(instance.render(0, &out), kOfxStatOK) << layout.name;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_FLOAT_EQ(out.pixel(x, y)[c], source.pixel(x, y)[c] * (c < 3 ? 2.0f : 1.0f))
                        << layout.name << " at " << x << "," << y;
        const bool device = layout.memory == ImageMemory::Device;
        EXPECT_EQ(
            loaded.logs("render").at(0).find(device ? "memory=device" : "memory=host") != std::string::npos,
            true)
            << layout.name;
    }
}

TEST(RenderKnobsTest, AnInputSmallerThanTheOutputLeavesTheRestBlack) {
    HostConfig config;
    config.clipOffsets = {{"Source", {2, 1}}};
    LoadedPlugin loaded(config);
    EffectInstance& instance = *loaded.instance;
    instance.setInput("Source", std::make_shared<HostImage>(ramp(4, 3)));
    instance.setOutputSize(8, 6);
    OfxRectD rod;
    ASSERT_EQ(instance.regionOfDefinition(*instance.clip("Source"), 0, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x1, 2.0);
    EXPECT_EQ(rod.y2, 4.0);
    HostImage out;
    ASSERT_EQ(instance.render(0, &out), kOfxStatOK);
    EXPECT_EQ(out.pixel(0, 0)[3], 0.0f);  // outside the source bounds
    EXPECT_EQ(out.pixel(7, 5)[3], 0.0f);
    EXPECT_EQ(out.pixel(2, 1)[3], 0.5f);  // the source's first pixel, in output coordinates
    EXPECT_FLOAT_EQ(out.pixel(5, 3)[0], 0.03f);
}

TEST(RenderKnobsTest, AFailingFetchFailsTheRenderWithoutLeaks) {
    HostConfig config;
    config.failingClips = {"Source"};
    LoadedPlugin loaded(config);
    EffectInstance& instance = *loaded.instance;
    instance.setInput("Source", std::make_shared<HostImage>(ramp(4, 4)));
    instance.setOutputSize(4, 4);
    EXPECT_EQ(instance.render(0), kOfxStatFailed);
    EXPECT_EQ(instance.unreleasedImages(), 0);
}

TEST(RenderKnobsTest, UnreleasedImagesAreCounted) {
    LoadedPlugin loaded;
    EffectInstance& instance = *loaded.instance;
    instance.setInput("Source", std::make_shared<HostImage>(ramp(4, 4)));
    instance.setOutputSize(4, 4);
    instance.setFromText("leak", "true");
    ASSERT_EQ(instance.render(0), kOfxStatOK);
    ASSERT_EQ(instance.render(1), kOfxStatOK);
    EXPECT_EQ(instance.unreleasedImages(), 2);
}

TEST(RenderKnobsTest, OutputBuffersRotate) {
    HostConfig config;
    config.outputBufferCount = 3;
    LoadedPlugin loaded(config);
    EffectInstance& instance = *loaded.instance;
    instance.setOutputSize(4, 4);
    for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(instance.render(frame), kOfxStatOK);
    const std::vector<void*> buffers = instance.outputBufferPointers();
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(std::set<void*>(buffers.begin(), buffers.end()).size(), 3u);
}

TEST(RenderKnobsTest, GpuFlagsReachTheRenderArguments) {
    if (!device::available()) GTEST_SKIP() << "no device runtime";
    HostConfig config;
    config.cudaEnabled = true;
    config.createCudaStream = true;
    config.metalEnabled = true;
    Host host(config);
    void* stream = host.renderCudaStream();
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(host.renderCudaStream(), stream);  // one stream, reused
}

}  // namespace
}  // namespace ofxhost::testing
