#pragma once
// Reading and writing pictures for the renderer: OpenEXR and PNG, the format
// following the file name's extension. Samples are read as they are stored,
// with no transfer curve: PNG 8-bit as value / 255 and 16-bit as value / 65535
// (palettes and grey expanded to RGB, a missing alpha opaque); EXR half and
// float as float, unsigned integers as their values, channels R, G, B (or Y
// for grey, or a file's only channel) and A, a missing alpha read as 1.
// PNG is written as 8-bit RGBA (clamped to [0,1], scaled by 255 and rounded,
// alpha kept), EXR as float RGBA. A write goes to a temporary file in the
// same folder that is renamed over the path once complete, so a failed write
// leaves an existing file as it was. Failures throw HostError
// "cannot read image 'P': reason" or "cannot write image 'P': reason".
#include <string>

#include "ofxhost/HostImage.h"

namespace ofxhost {

// Pictures larger than this are refused before their pixels are allocated.
constexpr long long kMaxImageSide = 16384;
constexpr long long kMaxImagePixels = 16384LL * 8192;

HostImage readImage(const std::string& path);
void writeImage(const std::string& path, const HostImage& image);
// Throws the error writeImage gives for a file name of no known format.
void checkImageFormat(const std::string& path);

}  // namespace ofxhost
