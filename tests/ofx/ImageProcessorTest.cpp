// OFX::ImageProcessor and OFX::MultiThread::Processor: dispatch to the
// enabled path, bands that cover the render window exactly once, and
// exceptions that come back from host threads to the caller.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "SupportFakeHost.h"
#include "ofxsProcessing.h"

namespace {

using supporttest::FakeEffect;
using supporttest::FakeHost;

// Runs a recording processor against a fake host and checks what process() did with it. The
// fixture installs the host first and then builds an effect on one of its instances. Each test
// gives a processor a window, and where needed GPU arguments or a destination image, before
// calling process(). The overrides write the chosen path and the covered rows into the processor,
// which the tests read once process() has returned.
class MinimalEffect : public OFX::ImageEffect {
  public:
    using ImageEffect::ImageEffect;
    void render(const OFX::RenderArguments&) override {}
};

// Records which path ran and which rows the CPU bands covered.
class RecordingProcessor : public OFX::ImageProcessor {
  public:
    using ImageProcessor::ImageProcessor;
    // Appends instead of assigning, so if two GPU paths ran, the result would be a string such as
    // "openclcuda" and the comparison would fail.
    void processImagesOpenCL() override { path += "opencl"; }
    void processImagesCUDA() override {
        path += "cuda";
        stream = _pCudaStream;
    }
    void processImagesMetal() override { path += "metal"; }
    void multiThreadProcessImages(OfxRectI window) override {
        // Bands may run on several host threads at once, and all of them write to the same path
        // and vector. The guard also releases the mutex when the throw below leaves the function.
        std::lock_guard<std::mutex> lock(mutex);
        if (throwInBand) throw std::range_error("band failed");
        // Assigned, unlike in the GPU overrides, because this runs once per band and appending
        // would give "cpucpu".
        path = "cpu";
        for (int y = window.y1; y < window.y2; ++y) rows.push_back(y);
        // The window is split by rows only, so each band keeps the full width.
        EXPECT_EQ(window.x1, _renderWindow.x1);
        EXPECT_EQ(window.x2, _renderWindow.x2);
    }

    std::mutex mutex;
    std::string path;
    std::vector<int> rows;
    void* stream = nullptr;
    bool throwInBand = false;
};

class ImageProcessorTest : public ::testing::Test {
  protected:
    ~ImageProcessorTest() override { FakeHost::uninstall(); }
    // Returns a value so that it can initialise a member. SetUp() would be too late, as the effect
    // member is already constructed by then.
    static bool install(FakeHost& h) {
        h.install();
        return true;
    }

    FakeHost host;
    bool installed = install(host);  // before the effect below asks the host for its properties
    std::unique_ptr<FakeEffect> fx = FakeHost::makeInstance(kOfxImageEffectContextFilter);
    MinimalEffect effect{FakeHost::handle(*fx)};
};

TEST_F(ImageProcessorTest, BandsCoverEveryRowOnce) {
    struct Case {
        OfxRectI window;
        unsigned int cpus;
    };
    // Covers more CPUs than rows (3 rows on 8), negative coordinates with an uneven split (13 rows
    // on 3), and a single row on one CPU.
    const Case cases[] = {{{0, 0, 8, 10}, 4}, {{0, 5, 3, 8}, 8}, {{-2, -7, 2, 6}, 3}, {{0, 0, 4, 1}, 1}};
    for (const Case& c : cases) {
        host.numCPUs = c.cpus;
        RecordingProcessor p(effect);
        p.setRenderWindow(c.window);
        p.process();
        // The bands can finish in any order. Sorting removes that order but keeps duplicates, so a
        // row covered twice still fails the comparison.
        std::sort(p.rows.begin(), p.rows.end());
        std::vector<int> expected;
        for (int y = c.window.y1; y < c.window.y2; ++y) expected.push_back(y);
        EXPECT_EQ(p.rows, expected) << c.window.y1 << ".." << c.window.y2 << " on " << c.cpus;
    }
}

TEST_F(ImageProcessorTest, DispatchesToTheEnabledPathOnly) {
    int stream = 0, queue = 0;
    struct Case {
        bool opencl, cuda, metal;
        const char* expected;
    };
    // With all three flags set, OpenCL is expected to win.
    const Case cases[] = {{false, true, false, "cuda"},
                          {true, true, true, "opencl"},
                          {false, false, true, "metal"},
                          {false, false, false, "cpu"}};
    for (const Case& c : cases) {
        OFX::RenderArguments args;
        args.isEnabledOpenCLRender = c.opencl;
        args.isEnabledCudaRender = c.cuda;
        args.isEnabledMetalRender = c.metal;
        args.pCudaStream = &stream;
        args.pOpenCLCmdQ = &queue;
        RecordingProcessor p(effect);
        p.setGPURenderArgs(args);
        p.setRenderWindow({0, 0, 2, 2});
        p.process();
        EXPECT_EQ(p.path, c.expected);
        if (c.cuda && !c.opencl) {
            EXPECT_EQ(p.stream, &stream);
        }
    }
}

TEST_F(ImageProcessorTest, EmptyWindowDoesNothingAndWindowOutsideTheImageThrows) {
    RecordingProcessor empty(effect);
    // Five rows but no width, as x1 equals x2: a window empty in one direction counts as empty.
    empty.setRenderWindow({0, 0, 0, 5});
    empty.process();
    EXPECT_EQ(empty.path, "");

    supporttest::FakeClip clip;
    clip.image = FakeHost::makeImage({0, 0, 4, 4});
    OFX::Image dst(supporttest::H(&clip.image->props));
    RecordingProcessor outside(effect);
    outside.setDstImg(&dst);
    // The window ends at x = 5, one column beyond the 4-pixel image. The empty path below shows
    // that the throw came before any band ran.
    outside.setRenderWindow({2, 2, 5, 4});
    EXPECT_THROW(outside.process(), OFX::Exception::Suite);
    EXPECT_EQ(outside.path, "");
}

TEST_F(ImageProcessorTest, ExceptionOnAHostThreadReachesTheCaller) {
    RecordingProcessor p(effect);
    p.throwInBand = true;
    p.setRenderWindow({0, 0, 4, 16});
    EXPECT_THROW(p.process(), std::range_error);
    // The count stays at 4 although every band throws.
    EXPECT_EQ(host.threadsRun, 4);
}

TEST_F(ImageProcessorTest, WithoutTheThreadSuiteRunsOnTheCallingThread) {
    OFX::Private::gThreadSuite = nullptr;
    EXPECT_EQ(OFX::MultiThread::getNumCPUs(), 1u);
    RecordingProcessor p(effect);
    p.setRenderWindow({0, 0, 4, 3});
    p.process();
    // Compared without sorting, since a single calling thread delivers the rows in order.
    EXPECT_EQ(p.rows, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(host.threadsRun, 0);
}

}  // namespace
