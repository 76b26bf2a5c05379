#pragma once
// A host-side RGBA float picture: rows bottom-up (row 0 is the bottom row, as
// OFX images are), four floats per pixel, no padding.
#include <vector>

namespace ofxhost {

struct HostImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // width * height * 4

    HostImage() = default;
    HostImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0.0f) {}
    float* pixel(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
    const float* pixel(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

}  // namespace ofxhost
