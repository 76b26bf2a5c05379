#pragma once
// Reading and writing pictures for the renderer: OpenEXR and PNG, the format
// following the file name's extension. Samples are read as they are stored,
// with no transfer curve: PNG 8-bit as value / 255 and 16-bit as value / 65535
// (palettes and grey expanded to RGB, a missing alpha opaque); EXR half and
// float as float, unsigned integers as their values, channels R, G, B (or Y
// for grey, or a file's only channel) and A, a missing alpha read as 1.
// PNG is written as 8-bit RGBA (clamped to [0,1], scaled by 255 and rounded,
// alpha kept), EXR as float RGBA with ZIP compression; both are encoded a few
// rows at a time, so writing needs no copy of the picture. Failures throw
// HostError "cannot read image 'P': reason" or "cannot write image 'P': reason".
//
// Only regular files (or links to them) are read: anything else is refused
// before it is opened for reading, so a FIFO or a device never blocks or
// streams. The signature is checked from the first bytes, and a file larger
// than any picture within the limits can be is refused before the rest is
// read. openImage refuses, before any pixel memory is taken, an EXR file
// whose header is damaged (an attribute named twice, a header OpenEXR's two
// libraries read differently) or declares more than the file holds (its
// offset table included), an interlaced PNG whose data inflates to less
// than its pixels need, and a PNG whose zlib stream ends or breaks within
// 4 KiB past the picture's data, its check failing; decodeImage refuses an
// EXR file whose blocks are damaged (a block missing, repeated, outside its
// place in the picture, or holding fewer bytes than its rows need). A PNG's
// picture is the stream of its first run of image data chunks: data chunks
// that follow a chunk of another kind, which a file is not to have, are
// passed over, as libpng's sequential reader passes over them.
//
// A write goes to a temporary file in the folder of the file the path names
// (a link is followed to it) that is renamed over that file once complete:
// a failed write leaves an existing file as it was, a link stays a link, and
// the replaced file's permission bits are kept. An existing path that is not
// a regular file is refused. So is, before the temporary file is made, a
// file the rename could not replace (immutable or append-only, another
// user's in a folder with the sticky bit, or one a file is mounted on) or a
// folder it could not take the temporary file out of (immutable or
// append-only), with the reason the rename gives, and a folder that takes no
// new file or has no free block for the writer, with the reason the
// creation or the write gives: a write leaves no temporary file behind. Each
// is asked of the system as the output check asks it (below).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ofxhost/HostImage.h"

namespace ofxhost {

// Pictures larger than this are refused before their pixels are allocated.
constexpr long long kMaxImageSide = 16384;
constexpr long long kMaxImagePixels = 16384LL * 8192;
// The largest files read. A PNG of the largest picture stores at most 8 bytes
// a pixel (16-bit RGBA) before compression, which stored deflate blocks and
// chunk framing grow by well under 1%; one more byte a pixel leaves room for
// that and for metadata. An EXR of four 32-bit channels stores 16 bytes a
// pixel uncompressed; again one more byte a pixel for the offset table, the
// block headers and the header.
constexpr long long kMaxPngFileBytes = 9 * kMaxImagePixels;   // 1207959552
constexpr long long kMaxExrFileBytes = 17 * kMaxImagePixels;  // 2281701376

// A picture file whose kind, size and header have been checked and whose
// bytes have been read, its pixels not yet decoded.
struct ImageFile {
    std::string path;
    bool exr = false;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bytes;
    // What decoding holds besides the picture: the file's bytes and the
    // decoder's own buffers.
    unsigned long long decodeBytes = 0;
};

ImageFile openImage(const std::string& path);
// Decodes the pixels; the file's bytes are released.
HostImage decodeImage(ImageFile&& file);
HostImage readImage(const std::string& path);

// A picture handed to the writer one row at a time: read(row, rgba) fills
// width * 4 floats with the row, row 0 being the bottom row.
struct PictureRows {
    int width = 0;
    int height = 0;
    std::function<void(int row, float* rgba)> read;
};

void writeImage(const std::string& path, const PictureRows& picture);
void writeImage(const std::string& path, const HostImage& image);
// Throws the error writeImage gives for a file name of no known format.
void checkImageFormat(const std::string& path);
// Checks output paths before anything is written: a call throws the error
// writeImage gives for a path it will not replace or cannot create. It asks
// what the write will do with the file: that its temporary file can be made
// in the folder (which exists and takes a new file from this process: the
// permissions, an immutable folder, a read-only mount, a free inode) and
// written there (a free block that the writer may take: the blocks a
// filesystem reserves count for the writers it reserves them for), that the
// temporary file can be taken out of the folder again, and that an existing
// file can be replaced by it (see the write's refusals above), with nothing
// made, moved or left behind. A path is refused only for an obstacle that a
// call of the system showed: where the system lacks or refuses a call, or
// the filesystem does not answer it, another that tells the same is asked,
// and what none tells is left to the write; a filesystem that reports no
// count of blocks or inodes is never refused for want of them. A folder
// found able to take the file is not probed again for the next path, so the
// frames of a sequence cost one probe; each frame's file is checked. A write
// may still fail later (a disk filling or a folder removed meanwhile, an
// obstacle no call showed), keeping the old file.
class OutputFileCheck {
  public:
    void operator()(const std::string& path);

  private:
    std::optional<std::string> creatableIn_;
};

}  // namespace ofxhost
