/*
 * Builds a host, loads the test bundle's first plug-in into it and creates one instance, then lets
 * tests filter the messages that host recorded. The plug-in is constructed from the host and
 * bundle, so both must be declared before it.
 */
#include "HostFixture.h"

#include "ofxMessage.h"

namespace ofxhost::testing {

LoadedPlugin::LoadedPlugin(HostConfig config, const std::string& context)
    : host(std::move(config)),
      bundle(OFXHOST_TEST_BUNDLE),
      plugin(host, bundle.plugin(0), OFXHOST_TEST_BUNDLE) {
    instance = plugin.createInstance(context);
}

LoadedPlugin::~LoadedPlugin() {
    // The instance goes while its plug-in, bundle and host still exist.
    instance.reset();
}

std::vector<std::string> LoadedPlugin::logs(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const HostMessage& m : host.messages())
        if (m.type == kOfxMessageLog && m.text.compare(0, prefix.size(), prefix) == 0) out.push_back(m.text);
    return out;
}

HostImage ramp(int w, int h) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.pixel(x, y);
            p[0] = x / 100.0f;
            p[1] = y / 100.0f;
            p[2] = (x + y) / 100.0f;
            p[3] = 0.5f;
        }
    return image;
}

}  // namespace ofxhost::testing
