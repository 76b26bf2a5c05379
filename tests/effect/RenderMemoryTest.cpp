// What a session of renders keeps of the process's memory: the device
// runtime's blocks, in use or kept as spares, and nothing the C library holds
// for them after they were freed.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InstanceTestSupport.h"

#ifdef VA_HAVE_CUDACPU_TESTING

namespace {

// Resident memory of the process in bytes.
size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return size_t(std::atol(line.c_str() + 6)) * 1024;
    return 0;
}

ofxhost::HostImage picture(int width, int height) {
    ofxhost::HostImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, y);
            p[0] = float(x) / width;
            p[1] = float(y) / height;
            p[2] = 0.5f;
            p[3] = 1.0f;
        }
    return image;
}

}  // namespace

// Four instances render small frames on four threads, with an edit before
// every frame and more output buffers than the instance's pool of buffer
// managers holds, so that frame-sized device blocks are allocated and freed
// all the time. The process then holds no more than twice the device memory
// in use and kept as spares, besides the host's own images; once the
// instances are gone, no device memory is in use and no spare is kept.
TEST(RenderMemoryTest, SmallFramesOnFourThreadsHoldNoMoreThanTheirDeviceMemory) {
    constexpr int kThreads = 4, kFrames = 150, kWidth = 320, kHeight = 180, kOutputBuffers = 5;
    struct Session {
        std::unique_ptr<ofxhost::Host> host;
        std::unique_ptr<ofxhost::EffectPlugin> plugin;
        std::unique_ptr<ofxhost::EffectInstance> instance;
    };
    std::vector<Session> sessions(kThreads);
    for (Session& s : sessions) {
        ofxhost::HostConfig config;
        config.outputBufferCount = kOutputBuffers;
        s.host = std::make_unique<ofxhost::Host>(config);
        s.plugin = std::make_unique<ofxhost::EffectPlugin>(*s.host, instancetest::listedPlugin());
        s.instance = s.plugin->createInstance(kOfxImageEffectContextFilter);
        s.instance->setInput("Source", std::make_shared<ofxhost::HostImage>(picture(kWidth, kHeight)));
        s.instance->setOutputSize(kWidth, kHeight);
        s.instance->setFromText("mode", "2");
    }
    const size_t before = residentBytes();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (Session& s : sessions)
        threads.emplace_back([&s, &failures] {
            for (int frame = 0; frame < kFrames; ++frame) {
                s.instance->setFromText("Blend", frame % 2 ? "0.5" : "0.75");
                ofxhost::HostImage output;
                if (s.instance->render(frame, &output) != kOfxStatOK) ++failures;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers' allocators keep freed memory in quarantine.)
    const size_t grown = residentBytes() - before;
    const size_t device = cudacpu::testing::deviceMemoryInUse() + cudacpu::testing::spareBytes();
    // Each thread's host images: its output buffers, the picture it gets
    // back and the one it copies from.
    const size_t hostImages = size_t(kThreads) * (kOutputBuffers + 2) * kWidth * kHeight * 4 * sizeof(float);
    EXPECT_LE(grown, 2 * device + hostImages) << "the process grew by " << (grown >> 20) << " MiB with "
                                              << (device >> 20) << " MiB of device memory in use or spare";
#else
    (void)before;
#endif

    sessions.clear();
    EXPECT_EQ(cudacpu::testing::deviceMemoryInUse(), 0u);
    EXPECT_EQ(cudacpu::testing::spareBytes(), 0u);
}

#endif
