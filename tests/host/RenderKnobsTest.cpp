// The host's image knobs seen through the plug-in: row layouts, bounds
// offsets, device memory, inputs of other sizes, failing fetches, rotating
// output buffers and unreleased images.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>

#include "HostFixture.h"
#include "ofxhost/DeviceRuntime.h"
#include "ofxhost/HostError.h"
#include "ofxhost/ImageBuffer.h"

namespace ofxhost::testing {
namespace {

// Runs the test effect under varied host settings and checks its pixels, statuses and log lines,
// and tests ImageBuffer directly for sizes at the edge of what it can hold. The usual path is to
// fill a HostConfig, build a LoadedPlugin from it, set inputs and output size on its instance, and
// then render. The config has to be complete before the LoadedPlugin is constructed, since that is
// where it is passed in. Two tests walk a table of Layout rows, loading the plug-in afresh for
// each row so that no state carries over.
struct Layout {
    const char* name;
    int padding;
    bool negative;
    ImageMemory memory;
    // Moves the image's bounds without changing its size: a 3 by 2 picture at offset 2,1 has
    // bounds 2,1 to 5,3.
    OfxPointI offset;
};

TEST(RenderKnobsTest, EveryImageLayoutRendersTheSamePicture) {
    // A row of 13 RGBA float pixels takes 13 * 16 = 208 bytes, so 48 bytes of padding give a
    // stride of 256. A reader that assumed tightly packed rows would drift further off with each
    // row.
    const std::vector<Layout> layouts{
        {"plain", 0, false, ImageMemory::Host, {0, 0}},
        {"padded", 48, false, ImageMemory::Host, {0, 0}},
        {"bottom-up", 0, true, ImageMemory::Host, {0, 0}},
        {"padded bottom-up with offset", 16, true, ImageMemory::Host, {-7, 5}},
        {"device", 32, false, ImageMemory::Device, {3, 3}},
    };
    const HostImage source = ramp(13, 9);
    for (const Layout& layout : layouts) {
        // Without a usable device the row is skipped, not failed, so the remaining layouts still
        // run on such a machine.
        if (layout.memory == ImageMemory::Device && !device::available()) continue;
        HostConfig config;
        config.rowPaddingBytes = layout.padding;
        config.negativeRowBytes = layout.negative;
        config.imageMemory = layout.memory;
        // Both clips get the same offset, which keeps source and output aligned: out.pixel(x, y)
        // can be compared with source.pixel(x, y) without any shift.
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
        // The picture alone can't show which path produced it, so the plug-in's own log line has
        // to confirm the kind of memory it was given.
        const bool device = layout.memory == ImageMemory::Device;
        EXPECT_EQ(
            loaded.logs("render").at(0).find(device ? "memory=device" : "memory=host") != std::string::npos,
            true)
            << layout.name;
    }
}

// Row bytes travel as an int: a row longer than an int can count has no
// layout to offer, and must not be handed out with a wrapped stride.
TEST(RenderKnobsTest, RowsLongerThanAnIntCanCountAreRefused) {
    // At 16 bytes a pixel, INT_MAX / 16 + 1 = 134217728 pixels make a row of 2147483648 bytes, one
    // more than an int holds.
    const int wide = INT_MAX / 16 + 1;
    for (bool negative : {false, true})
        EXPECT_THROW(ImageBuffer({0, 0, wide, 1}, ImageMemory::Host, 0, negative), HostError) << negative;
    // Here the pixels alone still fit, at 2147483632 bytes; the 16 bytes of padding push the
    // stride to 2147483648.
    EXPECT_THROW(ImageBuffer({0, 0, INT_MAX / 16, 1}, ImageMemory::Host, 16, false), HostError);
    // Both corners are valid ints, but their distance of 4294967295 is not, so the width can't be
    // computed in int arithmetic. The next check does the same for the height.
    EXPECT_THROW(ImageBuffer({INT_MIN, 0, INT_MAX, 1}, ImageMemory::Host, 0, false), HostError);
    EXPECT_THROW(ImageBuffer({0, INT_MIN, 1, INT_MAX}, ImageMemory::Host, 0, false), HostError);
}

// Covers both sides of an empty copy: a buffer with no columns keeps its height of 2, and an empty
// picture loaded into a 2 by 2 buffer leaves all 2 * 2 * 4 = 16 floats at zero.
TEST(RenderKnobsTest, EmptyPicturesCopyNothing) {
    ImageBuffer noColumns({0, 0, 0, 2}, ImageMemory::Host, 0, false);
    noColumns.upload(HostImage(0, 2));
    EXPECT_EQ(noColumns.download().height, 2);
    ImageBuffer fromEmpty({0, 0, 2, 2}, ImageMemory::Host, 0, true);
    fromEmpty.upload(HostImage(0, 2));
    EXPECT_EQ(fromEmpty.download().pixels, std::vector<float>(16, 0.0f));
}

TEST(RenderKnobsTest, AnInputSmallerThanTheOutputLeavesTheRestBlack) {
    HostConfig config;
    // Only the source is moved, so its 4 by 3 pixels cover x 2 to 5 and y 1 to 3 of the 8 by 6
    // output; the exclusive upper bounds are 6 and 4.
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
    // Output pixel 5,3 is the source's last one, at 5 - 2 = 3 and 3 - 1 = 2 in its own
    // coordinates.
    EXPECT_FLOAT_EQ(out.pixel(5, 3)[0], 0.03f);
}

// The plug-in fetches its output before its source, so it already holds one image when the source
// fetch fails. The count of zero shows that this image was given back while the error unwound.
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
    // With this set, render keeps its source image but still releases the output, which makes one
    // unreleased image for each of the two renders.
    instance.setFromText("leak", "true");
    ASSERT_EQ(instance.render(0), kOfxStatOK);
    ASSERT_EQ(instance.render(1), kOfxStatOK);
    EXPECT_EQ(instance.unreleasedImages(), 2);
}

// Inputs are the same every frame: each fetch hands out one image, the
// picture itself in the plain layout, a copy made once in any other.
TEST(RenderKnobsTest, InputsAreHandedOutOnceForEveryFetch) {
    const std::vector<Layout> layouts{
        {"plain", 0, false, ImageMemory::Host, {2, 1}},
        {"padded", 16, false, ImageMemory::Host, {0, 0}},
        {"bottom-up", 0, true, ImageMemory::Host, {0, 0}},
        {"device", 0, false, ImageMemory::Device, {0, 0}},
    };
    for (const Layout& layout : layouts) {
        if (layout.memory == ImageMemory::Device && !device::available()) continue;
        HostConfig config;
        config.rowPaddingBytes = layout.padding;
        config.negativeRowBytes = layout.negative;
        config.imageMemory = layout.memory;
        config.clipOffsets = {{"Source", layout.offset}};
        LoadedPlugin loaded(config);
        EffectInstance& instance = *loaded.instance;
        // Fetches and releases one source image and returns its data address. The address is only
        // compared after the release, never read through. The checks are EXPECT rather than ASSERT
        // because the lambda returns a value, so a failed fetch carries on and the null tests on
        // properties are needed.
        auto fetch = [&] {
            OfxPropertySetHandle image = nullptr;
            EXPECT_EQ(instance.fetchImage(*instance.clip("Source"), 0, &image), kOfxStatOK);
            PropertySet* properties = PropertySet::fromHandle(image);
            void* data = properties ? properties->getPointer(kOfxImagePropData) : nullptr;
            EXPECT_EQ(properties ? properties->getInts(kOfxImagePropBounds) : std::vector<int>{},
                      (std::vector<int>{layout.offset.x, layout.offset.y, layout.offset.x + 3,
                                        layout.offset.y + 2}));
            EffectInstance::releaseImage(image);
            return data;
        };
        // Held in a local so that the picture's own pixel address stays valid for the comparisons
        // with the fetched one.
        auto picture = std::make_shared<HostImage>(ramp(3, 2));
        instance.setInput("Source", picture);
        void* const first = fetch();
        EXPECT_EQ(fetch(), first) << layout.name;
        if (layout.padding == 0 && !layout.negative && layout.memory == ImageMemory::Host)
            EXPECT_EQ(first, picture->pixels.data()) << layout.name;
        else
            EXPECT_NE(first, picture->pixels.data()) << layout.name;

        // A new picture for the clip is handed out, not the old one's image.
        HostImage other = ramp(3, 2);
        other.pixel(1, 1)[0] = 0.75f;
        instance.setInput("Source", std::make_shared<HostImage>(other));
        // The output starts at 0,0 and has to reach past the moved source. With offset 2,1 it is 5
        // by 3, and source pixel 1,1 is read back at 3,2.
        instance.setOutputSize(3 + layout.offset.x, 2 + layout.offset.y);
        HostImage out;
        ASSERT_EQ(instance.render(0, &out), kOfxStatOK) << layout.name;
        EXPECT_EQ(out.pixel(1 + layout.offset.x, 1 + layout.offset.y)[0], 0.75f) << layout.name;
        EXPECT_EQ(instance.unreleasedImages(), 0);
    }
}

// The output pointer the plug-in saw, from its "gpu ... out=P ..." line.
std::string outputPointer(const std::string& line) {
    // The start skips the four characters of "out=", and the length runs to the next space. In
    // "metal=0 out=0x10 time=7" the match is at 8 and the space at 16, so 16 - 8 - 4 = 4
    // characters, "0x10", are returned. The line must contain "out=" with a space after the
    // pointer.
    const size_t at = line.find("out=");
    return line.substr(at + 4, line.find(' ', at) - at - 4);
}

TEST(RenderKnobsTest, OutputBuffersRotate) {
    HostConfig config;
    config.outputBufferCount = 3;
    LoadedPlugin loaded(config);
    EffectInstance& instance = *loaded.instance;
    instance.setOutputSize(4, 4);
    // Frames are rendered one after another, so the order of the log lines is the order in which
    // the buffers were used.
    for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(instance.render(frame), kOfxStatOK);
    const auto lines = loaded.logs("gpu");
    ASSERT_EQ(lines.size(), 4u);
    std::vector<std::string> seen;
    for (const auto& line : lines) seen.push_back(outputPointer(line));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 3u);
    EXPECT_EQ(seen[3], seen[0]);  // round-robin: the fourth render reuses the first buffer
    EXPECT_EQ(instance.outputBufferPointers().size(), 3u);
}

TEST(RenderKnobsTest, ConcurrentRendersNeverShareAnOutputBuffer) {
    HostConfig config;
    config.outputBufferCount = 1;  // fewer buffers than renders in flight
    LoadedPlugin loaded(config);
    EffectInstance& instance = *loaded.instance;
    const HostImage source = ramp(32, 32);
    instance.setInput("Source", std::make_shared<HostImage>(source));
    instance.setOutputSize(32, 32);
    // Two keys, 0 at time 0 and 100 at time 100, give each frame its own gain, so a buffer
    // overwritten by another render shows as a wrong value. The keys must not be clamped to the 0
    // to 4 range the plug-in declares.
    instance.param("gain")->setValueAtTime(0, {0.0});
    instance.param("gain")->setValueAtTime(100, {100.0});
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element; they are read only after
    // every join.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Thread 0 takes frames 1 to 10 and thread 3 takes 31 to 40, so no frame is
                // rendered twice. The expected value repeats the plug-in's arithmetic, a double
                // product cast to float, which allows an exact comparison.
                const int frame = 1 + t * 10 + i;  // gain == frame
                HostImage out;
                if (instance.render(frame, &out) != kOfxStatOK ||
                    out.pixel(31, 0)[0] != static_cast<float>(double(source.pixel(31, 0)[0]) * frame))
                    ++wrong[t];
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_EQ(instance.unreleasedImages(), 0);
}

TEST(RenderKnobsTest, GpuFlagsAndTimeReachThePlugin) {
    struct Case {
        bool cuda, createStream, openCL, metal;
        const char* expected;
    };
    const std::vector<Case> cases{
        {false, false, false, false, "gpu cuda=0 stream=0 opencl=0 metal=0"},
        {true, true, false, false, "gpu cuda=1 stream=1 opencl=0 metal=0"},
        {true, false, true, true, "gpu cuda=1 stream=0 opencl=1 metal=1"},
    };
    for (const Case& c : cases) {
        // Only a real stream needs a device; the case that sets the CUDA flag without a stream
        // runs anywhere.
        if (c.createStream && !device::available()) continue;
        HostConfig config;
        config.cudaEnabled = c.cuda;
        config.createCudaStream = c.createStream;
        config.openCLEnabled = c.openCL;
        config.metalEnabled = c.metal;
        LoadedPlugin loaded(config);
        loaded.instance->setOutputSize(2, 2);
        loaded.instance->setTime(7);
        ASSERT_EQ(loaded.instance->render(7), kOfxStatOK);
        const std::string line = loaded.logs("gpu").at(0);
        // Only the start is compared, because the output pointer that follows differs from run to
        // run.
        EXPECT_EQ(line.substr(0, std::string(c.expected).size()), c.expected);
        EXPECT_NE(line.find(" time=7"), std::string::npos) << line;
    }
}

// A proxy render: the scale reaches the render action and its images, and
// the next render at full scale is told so.
TEST(RenderKnobsTest, RenderScaleReachesThePlugin) {
    LoadedPlugin loaded;
    loaded.instance->setOutputSize(2, 2);
    // The two factors differ, so a swap of x and y would show in the log.
    loaded.instance->setRenderScale({0.5, 0.25});
    ASSERT_EQ(loaded.instance->render(0), kOfxStatOK);
    loaded.instance->setRenderScale({1.0, 1.0});
    ASSERT_EQ(loaded.instance->render(0), kOfxStatOK);
    const auto lines = loaded.logs("gpu");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" scale=0.5,0.25 image=0.5,0.25"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" scale=1,1 image=1,1"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace ofxhost::testing
