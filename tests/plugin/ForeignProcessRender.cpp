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

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "TestFrame.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"

namespace {

// One frame of the bundle's first plug-in, on a host with the given knobs;
// "<label> <status> <digest>".
std::string renderFrame(const std::string& bundlePath, const char* label, ofxhost::HostConfig config) {
    ofxhost::Host host(std::move(config));
    ofxhost::Bundle bundle(bundlePath);
    ofxhost::EffectPlugin plugin(host, bundle.plugin(0), bundlePath);
    return std::string(label) + " " + testframe::render(plugin);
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
