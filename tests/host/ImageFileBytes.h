#pragma once
// Picture files made byte by byte, so that a test can write any header or
// block it needs, damaged ones included.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ofxhost::testing {

inline std::string bigEndian32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string littleEndian32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

inline std::string littleEndian64(uint64_t v) {
    return littleEndian32(static_cast<uint32_t>(v)) + littleEndian32(static_cast<uint32_t>(v >> 32));
}

inline std::string littleEndianFloat(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return littleEndian32(bits);
}

// The zlib stream of the bytes.
inline std::string deflated(const std::string& bytes) {
    std::string packed(compressBound(bytes.size()), '\0');
    uLongf packedSize = packed.size();
    compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(bytes.data()),
             bytes.size());
    packed.resize(packedSize);
    return packed;
}

// The zlib stream of the bytes followed by mebibytes MiB of zeros: a sound
// stream about a thousandth the size of what it inflates to, made without
// compressing the zeros more than once.
inline std::string deflatedThenZeros(const std::string& bytes, unsigned mebibytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);  // no zlib wrapper
    auto compress = [&stream](const std::string& in, int flush) {
        std::string out(deflateBound(&stream, in.size()) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = static_cast<uInt>(in.size());
        stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    // A full flush ends each piece on a byte with nothing referring back
    // past it, so the piece of zeros can be repeated as it stands.
    const std::string zeros(1 << 20, '\0');
    std::string packed = std::string("\x78\xda", 2) + compress(bytes, Z_FULL_FLUSH);
    const std::string piece = compress(zeros, Z_FULL_FLUSH);
    uLong check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                          static_cast<uInt>(bytes.size()));
    const uLong zerosCheck =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    for (unsigned i = 0; i < mebibytes; ++i) {
        packed += piece;
        check = adler32_combine(check, zerosCheck, static_cast<z_off_t>(zeros.size()));
    }
    packed += compress("", Z_FINISH);
    deflateEnd(&stream);
    return packed + bigEndian32(static_cast<uint32_t>(check));
}

// The bytes with the first run equal to from put as to: a file with a few
// bytes changed.
inline std::string replacedOnce(std::string bytes, const std::string& from, const std::string& to) {
    const size_t at = bytes.find(from);
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

// n bytes that do not compress.
inline std::string noise(size_t n) {
    std::string bytes(n, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// --- PNG ---------------------------------------------------------------------

// A chunk whose length field says declaredLength (by default the data's size).
inline std::string pngChunk(const std::string& type, const std::string& data, int64_t declaredLength = -1) {
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    const uint32_t length = static_cast<uint32_t>(declaredLength < 0 ? int64_t(data.size()) : declaredLength);
    return bigEndian32(length) + body + bigEndian32(static_cast<uint32_t>(crc));
}

inline std::string pngSignatureAndHeader(uint32_t width, uint32_t height, int depth, int colourType,
                                         bool interlaced) {
    const std::string header = bigEndian32(width) + bigEndian32(height) + char(depth) + char(colourType) +
                               '\0' + '\0' + char(interlaced);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
}

// A PNG file made chunk by chunk: the header as declared and the given scan
// lines (each starting with its filter byte), compressed.
inline std::string pngFile(uint32_t width, uint32_t height, int depth, int colourType,
                           const std::string& lines, bool interlaced = false) {
    return pngSignatureAndHeader(width, height, depth, colourType, interlaced) +
           pngChunk("IDAT", deflated(lines)) + pngChunk("IEND", "");
}

// --- EXR ---------------------------------------------------------------------

inline std::string exrAttribute(const std::string& name, const std::string& type, const std::string& value,
                                int64_t declaredSize = -1) {
    const uint32_t size = static_cast<uint32_t>(declaredSize < 0 ? int64_t(value.size()) : declaredSize);
    return name + '\0' + type + '\0' + littleEndian32(size) + value;
}

// The "tiles" attribute's value: tile width and height, then the level mode
// plus 16 times the rounding mode.
inline std::string exrTiles(uint32_t width, uint32_t height, int mode = 0) {
    return littleEndian32(width) + littleEndian32(height) + char(mode);
}

// A channel list's entry: a channel of the pixel type (0 unsigned int, 1
// half, 2 float), not subsampled. The list ends with a 0 byte.
inline std::string exrChannel(const std::string& name, int type = 2) {
    return name + '\0' + littleEndian32(uint32_t(type)) + std::string(4, '\0') + littleEndian32(1) +
           littleEndian32(1);
}

// A "box2i" value: a window of width x height pixels from (0, 0).
inline std::string exrWindow(int width, int height) {
    return littleEndian32(0) + littleEndian32(0) + littleEndian32(uint32_t(width - 1)) +
           littleEndian32(uint32_t(height - 1));
}

// The version field and header of a picture with one float channel Y.
// A tiles value (exrTiles) makes a tiled file; more holds further
// attributes, as exrAttribute makes them.
inline std::string exrHeader(int width, int height, int compression, const std::string& tiles = "",
                             const std::string& more = "", int lineOrder = 0) {
    std::string file("\x76\x2f\x31\x01\x02\x00\x00\x00", 8);
    if (!tiles.empty()) file[5] = 0x02;
    const std::string window = exrWindow(width, height);
    file += exrAttribute("channels", "chlist", exrChannel("Y") + '\0');
    file += exrAttribute("compression", "compression", std::string(1, char(compression)));
    file += exrAttribute("dataWindow", "box2i", window);
    file += exrAttribute("displayWindow", "box2i", window);
    file += exrAttribute("lineOrder", "lineOrder", std::string(1, char(lineOrder)));
    file += exrAttribute("pixelAspectRatio", "float", littleEndianFloat(1));
    file += exrAttribute("screenWindowCenter", "v2f", littleEndianFloat(0) + littleEndianFloat(0));
    file += exrAttribute("screenWindowWidth", "float", littleEndianFloat(1));
    if (!tiles.empty()) file += exrAttribute("tiles", "tiledesc", tiles);
    return file + more + '\0';
}

// A block of scan lines from row y, and a tile of a level.
inline std::string exrRows(int y, const std::string& data) {
    return littleEndian32(uint32_t(y)) + littleEndian32(uint32_t(data.size())) + data;
}

inline std::string exrTile(int x, int y, int levelX, int levelY, const std::string& data) {
    return littleEndian32(uint32_t(x)) + littleEndian32(uint32_t(y)) + littleEndian32(uint32_t(levelX)) +
           littleEndian32(uint32_t(levelY)) + littleEndian32(uint32_t(data.size())) + data;
}

// The header, the offset table and the blocks in their order. The table
// names each block where it lies, unless offsets are given.
inline std::string exrFile(const std::string& header, const std::vector<std::string>& blocks,
                           std::vector<uint64_t> offsets = {}) {
    if (offsets.empty()) {
        uint64_t at = header.size() + 8 * blocks.size();
        for (const std::string& block : blocks) {
            offsets.push_back(at);
            at += block.size();
        }
    }
    std::string file = header;
    for (uint64_t offset : offsets) file += littleEndian64(offset);
    for (const std::string& block : blocks) file += block;
    return file;
}

// Uncompressed float samples, as a block stores them.
inline std::string exrSamples(const std::vector<float>& values) {
    std::string bytes;
    for (float v : values) bytes += littleEndianFloat(v);
    return bytes;
}

}  // namespace ofxhost::testing
