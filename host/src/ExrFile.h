#pragma once
// The renderer's EXR files, read and written through OpenEXR.
//
// Reading takes level 0 of a single-part scan-line or tiled file (any level
// mode, line order and compression OpenEXR knows) from the file's bytes in
// memory, and only the channels the picture uses: R, G and B (or Y, or a
// file's only channel) and A, as float; none of them may be subsampled. The
// header is read first, on its own, by both of OpenEXR's libraries, which
// must read one geometry from it; its declared sizes and its offset table
// are checked against the file and the picture's limits, and from it the
// memory that decoding will hold is known before OpenEXR allocates anything
// for the pixels.
// OpenEXR's core library checks the place and size of every block of level
// 0 and decodes it, but for the B44 and DWA kinds, which OpenEXR's C++
// library decodes. Decoding runs on OpenEXR's global thread pool, which the
// first call sizes to the CPUs the process may use.
//
// Failures throw std::exception whose what() is the reason: the renderer's
// own, or OpenEXR's message as it stands.
#include <string>
#include <vector>

#include "ofxhost/HostImage.h"
#include "ofxhost/ImageIO.h"

namespace ofxhost {

struct ExrLayout {
    int width = 0;  // the data window, which the picture covers
    int height = 0;
    // What decoding holds besides the picture: the file's bytes, its block
    // offset table and OpenEXR's block buffers.
    unsigned long long decodeBytes = 0;
};

ExrLayout readExrLayout(const std::vector<unsigned char>& bytes);

// Rows bottom-up, as HostImage keeps them; a missing alpha reads as 1, and
// unsigned integer samples as their values. name is the file's name in
// OpenEXR's messages.
HostImage readExr(const std::vector<unsigned char>& bytes, const std::string& name);

// Float R, G, B and A, ZIP compression, display window = data window =
// the picture. Returns 0 or the errno of a failed write; throws on any
// other failure.
int writeExr(int fd, const PictureRows& picture);

}  // namespace ofxhost
