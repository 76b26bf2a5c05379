// Renders frames of a bundle through the headless host and prints a digest of
// each output, one line per frame:
//
//   va_foreign_process_render <bundle>
//
// Run once as it is and once with a library preloaded that defines, each one
// aborting, the functions a host process may hold of its own (a CUDA runtime,
// pugixml, tinyexr, zlib): the bundle must take none of them, so both runs
// print the same lines. This program itself calls none of those libraries (its
// pictures are made in memory, not read from files), so that only the bundle's
// calls can reach the preloaded ones.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "ofxImageEffect.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostImage.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 54;

ofxhost::HostImage gradient() {
    ofxhost::HostImage image(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float* p = image.pixel(x, y);
            p[0] = float(x) / kWidth;
            p[1] = float(y) / kHeight;
            p[2] = float(x + y) / (kWidth + kHeight);
            p[3] = 0.25f + 0.5f * float(x) / kWidth;
        }
    return image;
}

// FNV-1a over the pixels' bytes: equal digests mean equal pictures here.
uint64_t digest(const ofxhost::HostImage& image) {
    uint64_t hash = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.pixels.data());
    for (size_t i = 0; i < image.pixels.size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// One frame of the bundle's first plug-in in the filter context, on a host
// with the given knobs; "<label> <status> <digest>".
std::string renderFrame(const std::string& bundlePath, const char* label, ofxhost::HostConfig config) {
    ofxhost::Host host(std::move(config));
    ofxhost::Bundle bundle(bundlePath);
    ofxhost::EffectPlugin plugin(host, bundle.plugin(0), bundlePath);
    auto instance = plugin.createInstance(kOfxImageEffectContextFilter);
    instance->setInput("Source", std::make_shared<ofxhost::HostImage>(gradient()));
    instance->setOutputSize(kWidth, kHeight);
    instance->setFromText("mode", "2");
    instance->setFromText("Blend", "0.5");
    ofxhost::HostImage output;
    const OfxStatus status = instance->render(0.0, &output);
    instance.reset();
    char line[160];
    std::snprintf(line, sizeof line, "%s %s %016llx", label, ofxhost::statusName(status).c_str(),
                  static_cast<unsigned long long>(digest(output)));
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bundle>\n", argv[0]);
        return 2;
    }
    try {
        // A host with images in its own memory, and one posing as a CUDA host
        // whose device images and stream the plug-in shares.
        ofxhost::HostConfig cuda = ofxhost::HostConfig::forHost("DaVinciResolve");
        cuda.supportsCudaRender = cuda.supportsCudaStream = true;
        cuda.cudaEnabled = true;
        cuda.createCudaStream = true;
        cuda.imageMemory = ofxhost::ImageMemory::Device;
        std::printf("%s\n", renderFrame(argv[1], "host-memory", {}).c_str());
        std::printf("%s\n", renderFrame(argv[1], "device-memory", cuda).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
