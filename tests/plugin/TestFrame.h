#pragma once
// The frame that the process tests of the bundle render: the shipped effect's
// mode 2 at Blend 0.5 over a gradient made in memory (no file is read, so
// that only the bundle's calls can reach libraries a test puts in the
// process), summed up as a digest that two processes can compare.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ofxImageEffect.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/HostImage.h"

namespace testframe {

constexpr int kWidth = 96;
constexpr int kHeight = 54;

inline ofxhost::HostImage gradient(int width = kWidth, int height = kHeight) {
    ofxhost::HostImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, y);
            p[0] = float(x) / width;
            p[1] = float(y) / height;
            p[2] = float(x + y) / (width + height);
            p[3] = 0.25f + 0.5f * float(x) / width;
        }
    return image;
}

// FNV-1a over the pixels' bytes: equal digests mean equal pictures here.
inline uint64_t digest(const ofxhost::HostImage& image) {
    uint64_t hash = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.pixels.data());
    for (size_t i = 0; i < image.pixels.size() * sizeof(float); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// A new instance of `plugin` in the filter context, set up for the frame.
inline std::unique_ptr<ofxhost::EffectInstance> makeInstance(ofxhost::EffectPlugin& plugin) {
    auto instance = plugin.createInstance(kOfxImageEffectContextFilter);
    instance->setFromText("mode", "2");
    instance->setFromText("Blend", "0.5");
    return instance;
}

// Renders `input` through `instance` at the input's size: "<status> <digest>".
inline std::string render(ofxhost::EffectInstance& instance,
                          std::shared_ptr<const ofxhost::HostImage> input) {
    const int width = input->width;
    const int height = input->height;
    instance.setInput("Source", std::move(input));
    instance.setOutputSize(width, height);
    ofxhost::HostImage output;
    const OfxStatus status = instance.render(0.0, &output);
    char line[96];
    std::snprintf(line, sizeof line, "%s %016llx", ofxhost::statusName(status).c_str(),
                  static_cast<unsigned long long>(digest(output)));
    return line;
}

// Renders the frame through a new instance of `plugin` and destroys the
// instance: "<status> <digest>".
inline std::string render(ofxhost::EffectPlugin& plugin) {
    return render(*makeInstance(plugin), std::make_shared<ofxhost::HostImage>(gradient()));
}

}  // namespace testframe
