#pragma once
// The pictures the renderer reads: the reason a declared size is refused,
// checked before any pixel memory is taken, so that a small file that
// declares a huge picture fails with its size instead of exhausting memory.
#include <string>

#include "ofxhost/ImageIO.h"

namespace ofxhost {

inline bool withinPictureLimits(long long width, long long height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// What the renderer reads at most, as its messages say it.
inline std::string pictureLimitsText() {
    return "more than the renderer reads (at most " + std::to_string(kMaxImageSide) + " on a side and " +
           std::to_string(kMaxImagePixels) + " pixels)";
}

// The reason a picture of width x height pixels is not read, or "".
inline std::string pictureSizeProblem(long long width, long long height) {
    if (width <= 0 || height <= 0)
        return "it declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (!withinPictureLimits(width, height))
        return std::to_string(width) + " x " + std::to_string(height) + " pixels is " + pictureLimitsText();
    return "";
}

}  // namespace ofxhost
