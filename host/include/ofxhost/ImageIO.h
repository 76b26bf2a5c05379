#pragma once
// Reading and writing pictures for the renderer: OpenEXR (RGBA float) and PNG
// (8-bit RGBA; written by clamping to [0,1], scaling by 255 and rounding, no
// transfer curve; alpha kept). The format follows the file name's extension.
// Failures throw HostError with the file name and the reason.
#include <string>

#include "ofxhost/HostImage.h"

namespace ofxhost {

HostImage readImage(const std::string& path);
void writeImage(const std::string& path, const HostImage& image);

}  // namespace ofxhost
