#pragma once
// What the renderer checks in an EXR file before tinyexr reads it. tinyexr
// asserts, and so ends the process, on some damaged tile descriptions; it
// reads a block that holds fewer bytes than its rows, or rows that no block
// holds, as black; and it places a tile where the tile's own coordinates
// say, unchecked. Each check gives the reason the file is refused, or the
// empty text.
#include <tinyexr.h>

#include <string>
#include <vector>

namespace ofxhost {

// The tile descriptions ("tiles" attributes) of a tiled file's header, read
// from the file's bytes before tinyexr parses the header: 9 bytes, tiles of
// at least 1 and at most the largest picture's pixels, a known level mode.
std::string exrTileDescriptionProblem(const std::vector<unsigned char>& bytes);

// The blocks of a file whose header tinyexr has parsed (and whose picture is
// within the limits): the file is large enough for the blocks the picture
// needs, each lies in the file, names a distinct block of the picture, and
// holds the bytes of its rows (uncompressed, or ZIP data that inflates to
// them). Counting what ZIP data inflates to costs one inflation of each
// block, into a small buffer.
std::string exrBlockProblem(const std::vector<unsigned char>& bytes, const EXRHeader& header);

}  // namespace ofxhost
