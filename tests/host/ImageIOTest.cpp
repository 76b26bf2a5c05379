// The picture readers against damaged files, each made byte by byte: every
// one is refused with its reason before its pixels are allocated or read as
// black, and the tiled and reordered layouts a sound file may have are read.
#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputFile.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <half.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <optional>
#include <string>
#include <vector>

#include "ImageFileBytes.h"
#include "TestFiles.h"
#include "ofxhost/HostError.h"
#include "ofxhost/ImageIO.h"

namespace {
// The bytes inflated by every inflate call of this process, libpng's too.
std::atomic<unsigned long long> inflatedInProcess{0};
}  // namespace

// Takes the place of zlib's inflate for the whole test program and counts
// what each call inflates, so that a test tells how much of a stream a
// reader inflated whatever the machine's speed.
extern "C" int inflate(z_streamp stream, int flush) {
    using Inflate = int (*)(z_streamp, int);
    static const auto zlibInflate = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    const uLong before = stream->total_out;
    const int result = zlibInflate(stream, flush);
    inflatedInProcess += stream->total_out - before;
    return result;
}

namespace ofxhost::testing {
namespace {

class ImageIOTest : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = folder.file(name);
        writeFile(path, bytes);
        return path;
    }

    // The reader's message for the file, or "" when it was read; when only
    // opened, openImage's, which takes no pixel memory.
    std::string refusal(const std::string& name, const std::string& bytes, bool onlyOpened = false) {
        const std::string path = write(name, bytes);
        try {
            if (onlyOpened)
                openImage(path);
            else
                readImage(path);
            return "";
        } catch (const HostError& e) {
            const std::string prefix = "cannot read image '" + path + "': ";
            const std::string message = e.what();
            return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
        }
    }

    // The picture, or none when the file is refused: then the reader's
    // message fails the test, which goes on with its next case.
    std::optional<HostImage> readOrFail(const std::string& path, const std::string& name) {
        try {
            return readImage(path);
        } catch (const HostError& e) {
            ADD_FAILURE() << name << ": " << e.what();
            return std::nullopt;
        }
    }

    TempFolder folder;
};

struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
};

// One float sample of zero for each of n pixels.
std::string zeros(size_t n) {
    return std::string(4 * n, '\0');
}

TEST_F(ImageIOTest, DamagedExrFilesAreRefused) {
    // An 8 x 4 picture in two 4 x 4 tiles, uncompressed or ZIP.
    const std::string tiled = exrHeader(8, 4, Imf::NO_COMPRESSION, exrTiles(4, 4));
    const std::string tiledZip = exrHeader(8, 4, Imf::ZIP_COMPRESSION, exrTiles(4, 4));
    auto twoTiles = [](int secondX, const std::string& secondData) {
        return std::vector<std::string>{exrTile(0, 0, 0, 0, zeros(16)),
                                        exrTile(secondX, 0, 0, 0, secondData)};
    };
    // A 4 x 2 scan-line picture, a row a block.
    const std::string rows = exrHeader(4, 2, Imf::NO_COMPRESSION);
    const std::string first = exrRows(0, zeros(4));
    // 64 x 4096 pixels in 256 ZIP blocks of 16 rows, a table whose entries
    // all name the one block the file holds.
    const std::string tall = exrHeader(64, 4096, Imf::ZIP_COMPRESSION);
    const std::string oneBlock = exrRows(0, deflated(zeros(64 * 16)));
    const std::string sameBlock =
        exrFile(tall, {oneBlock}, std::vector<uint64_t>(256, tall.size() + 256 * 8));

    // A tiled file whose tile description is an empty text.
    std::string emptyTiles = exrHeader(8, 4, 0, "", exrAttribute("tiles", "string", ""));
    emptyTiles[5] = 0x02;

    auto cxxReadError = [&](const std::string& name, const std::string& reason) {
        return "Error reading pixel data from image file \"" + folder.file(name + ".exr") + "\". " + reason;
    };
    const std::vector<Case> cases{
        {"tile width 0", exrFile(exrHeader(8, 4, 0, exrTiles(0, 4)), twoTiles(1, zeros(16))),
         "Invalid tile size in image header."},
        {"tile description of 10 bytes",
         exrFile(exrHeader(8, 4, 0, exrTiles(4, 4) + '\0'), twoTiles(1, zeros(16))),
         "'tiles' attribute for tiled file not found"},
        {"tile description of 0 bytes", exrFile(emptyTiles, twoTiles(1, zeros(16))),
         "Tiled image has no tile description attribute."},
        {"tiles larger than a picture",
         exrFile(exrHeader(8, 4, 0, exrTiles(16385, 4)), twoTiles(1, zeros(16))),
         "its tiles of 16385 x 4 pixels are more than the renderer reads "
         "(at most 16384 on a side and 134217728 pixels)"},
        {"unknown level mode", exrFile(exrHeader(8, 4, 0, exrTiles(4, 4, 3)), twoTiles(1, zeros(16))),
         "Invalid level mode in image header."},
        {"tile outside the picture", exrFile(tiled, twoTiles(1073741825, zeros(16))),
         "Corrupt tile (1, 0), level (0, 0) (chunk 1): bad tile x coordinate (1073741825, expect 1)"},
        {"one tile twice", exrFile(tiled, twoTiles(0, zeros(16))),
         "Corrupt tile (1, 0), level (0, 0) (chunk 1): bad tile x coordinate (0, expect 1)"},
        {"short ZIP tile",
         exrFile(tiledZip,
                 {exrTile(0, 0, 0, 0, deflated(zeros(16))), exrTile(1, 0, 0, 0, deflated(zeros(8)))}),
         "Decode pipeline unable to decompress data"},
        {"short ZIP block",
         exrFile(exrHeader(16, 16, Imf::ZIP_COMPRESSION), {exrRows(0, deflated(zeros(128)))}),
         "Decode pipeline unable to decompress data"},
        {"ZIP block that does not inflate",
         exrFile(exrHeader(16, 16, Imf::ZIP_COMPRESSION), {exrRows(0, "not a zlib stream")}),
         "Decode pipeline unable to decompress data"},
        {"short uncompressed block", exrFile(rows, {first, exrRows(1, zeros(2))}),
         "not enough image data: the block of rows from y = 1 holds 8 of its 16 bytes"},
        {"one block for all", sameBlock,
         "Preparing to read scanline 16 (chunk 1), found corrupt leader: scanline says 0, expected 16"},
        {"one block twice", exrFile(rows, {first, first}),
         "Preparing to read scanline 1 (chunk 1), found corrupt leader: scanline says 0, expected 1"},
        {"rows outside the picture", exrFile(rows, {first, exrRows(5, zeros(4))}),
         "Preparing to read scanline 1 (chunk 1), found corrupt leader: scanline says 5, expected 1"},
        {"block beyond the end", exrFile(rows, {first, first}, {rows.size() + 16, rows.size() + 4096}),
         "Corrupt chunk offset table: scanline 1, chunk index 1 recorded at file offset " +
             std::to_string(rows.size() + 4096)},
        {"line order 3",
         exrFile(exrHeader(4, 2, Imf::NO_COMPRESSION, "", "", 3), {first, exrRows(1, zeros(4))}),
         "Invalid line order in image header."},
        {"line order 255",
         exrFile(exrHeader(4, 2, Imf::NO_COMPRESSION, "", "", 255), {first, exrRows(1, zeros(4))}),
         "Invalid line order in image header."},
        {"attribute longer than the file",
         exrFile(
             exrHeader(4, 2, Imf::NO_COMPRESSION, "", exrAttribute("comments", "string", "x", 0x7ffffff0)),
             {first, exrRows(1, zeros(4))}),
         "its header attribute 'comments' declares 2147483632 bytes, more than the file holds"},
        {"chunk count too small",
         exrFile(
             exrHeader(4, 2, Imf::NO_COMPRESSION, "", exrAttribute("chunkCount", "int", littleEndian32(1))),
             {first}),
         "Invalid packed size of 0"},
        // The kinds OpenEXR's C++ library decodes, after the core library
        // has checked the blocks; its messages name the file.
        {"B44 block of no bytes", exrFile(exrHeader(4, 2, Imf::B44_COMPRESSION), {exrRows(0, "")}),
         "Invalid packed size of 0"},
        {"B44 block that does not decode",
         exrFile(exrHeader(4, 2, Imf::B44_COMPRESSION), {exrRows(0, "not B44 data")}),
         cxxReadError("B44 block that does not decode",
                      "Error decompressing data (input data are shorter than expected).")},
        {"DWAA block that does not decode",
         exrFile(exrHeader(4, 2, Imf::DWAA_COMPRESSION), {exrRows(0, std::string(20, '\x7f'))}),
         cxxReadError("DWAA block that does not decode", "Error uncompressing DWA data(truncated header).")},
        {"RLE block that does not decode",
         exrFile(exrHeader(4, 2, Imf::RLE_COMPRESSION),
                 {exrRows(0, "\x7f\x01\x02"), exrRows(1, "\x7f\x01\x02")}),
         "Decode pipeline unable to decompress data"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.name + ".exr", c.bytes), c.reason) << c.name;
}

// Headers that OpenEXR's two libraries read two ways: its C++ library keeps
// the last of an attribute named twice and its core library the first, and
// both read on past a channel list's end where the list's declared size
// hides more. Each file holds the blocks the core library's reading asks
// for: decoded into a picture of the other reading's size, they would run
// past the picture or leave parts of it unread.
TEST_F(ImageIOTest, ExrHeadersThatReadTwoWaysAreRefused) {
    auto rows = [](int count, int width) {
        std::vector<std::string> blocks;
        for (int y = 0; y < count; ++y) blocks.push_back(exrRows(y, zeros(width)));
        return blocks;
    };
    // The header with its channel list hiding the attribute past the list's
    // end, where both libraries read it before the header's own.
    auto hiding = [](const std::string& header, const std::string& attribute) {
        const std::string channels = exrChannel("Y") + '\0';
        return replacedOnce(header, exrAttribute("channels", "chlist", channels),
                            exrAttribute("channels", "chlist", channels + attribute));
    };
    const std::vector<Case> cases{
        // ZIP blocks of 16 rows for the core library, single rows for the C++ one.
        {"compression named twice",
         exrFile(
             exrHeader(1, 32, Imf::ZIP_COMPRESSION, "",
                       exrAttribute("compression", "compression", std::string(1, char(Imf::NO_COMPRESSION)))),
             {exrRows(0, deflated(zeros(16))), exrRows(16, deflated(zeros(16)))}),
         "its header names the attribute 'compression' twice"},
        {"dataWindow named twice",
         exrFile(
             exrHeader(4, 4, Imf::NO_COMPRESSION, "", exrAttribute("dataWindow", "box2i", exrWindow(2, 2))),
             rows(4, 4)),
         "its header names the attribute 'dataWindow' twice"},
        {"tiles named twice",
         exrFile(exrHeader(4, 4, Imf::NO_COMPRESSION, exrTiles(2, 2),
                           exrAttribute("tiles", "tiledesc", exrTiles(4, 4))),
                 {exrTile(0, 0, 0, 0, zeros(4)), exrTile(1, 0, 0, 0, zeros(4)), exrTile(0, 1, 0, 0, zeros(4)),
                  exrTile(1, 1, 0, 0, zeros(4))}),
         "its header names the attribute 'tiles' twice"},
        {"channels named twice",
         exrFile(exrHeader(2, 1, Imf::NO_COMPRESSION, "",
                           exrAttribute("channels", "chlist", exrChannel("R", 1) + '\0')),
                 rows(1, 2)),
         "its header names the attribute 'channels' twice"},
        {"data window hidden in the channel list",
         exrFile(hiding(exrHeader(2, 2, Imf::NO_COMPRESSION),
                        exrAttribute("dataWindow", "box2i", exrWindow(4, 4))),
                 rows(4, 4)),
         "its header is damaged: OpenEXR's two libraries read its data window differently"},
        {"compression hidden in the channel list",
         exrFile(
             hiding(exrHeader(1, 32, Imf::NO_COMPRESSION),
                    exrAttribute("compression", "compression", std::string(1, char(Imf::ZIP_COMPRESSION)))),
             {exrRows(0, deflated(zeros(16))), exrRows(16, deflated(zeros(16)))}),
         "its header is damaged: OpenEXR's two libraries read its compression differently"},
        {"tiles hidden in the channel list",
         exrFile(hiding(exrHeader(4, 4, Imf::NO_COMPRESSION, exrTiles(4, 4)),
                        exrAttribute("tiles", "tiledesc", exrTiles(2, 2))),
                 {exrTile(0, 0, 0, 0, zeros(4)), exrTile(1, 0, 0, 0, zeros(4)), exrTile(0, 1, 0, 0, zeros(4)),
                  exrTile(1, 1, 0, 0, zeros(4))}),
         "its header is damaged: OpenEXR's two libraries read its tiles differently"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.name + ".exr", c.bytes), c.reason) << c.name;
}

// Headers of a few hundred bytes that declare the largest picture read,
// their offset tables missing or cut short: openImage refuses each, so no
// pixel memory is taken. A mipmap's table holds the tiles of every level.
TEST_F(ImageIOTest, ExrOffsetTablesLongerThanTheFileAreRefusedAtOpen) {
    const std::string scanLines = exrHeader(16384, 8192, Imf::ZIP_COMPRESSION);  // 512 blocks of 16 rows
    const std::string tiles = exrHeader(16384, 8192, Imf::NO_COMPRESSION, exrTiles(64, 64));  // 256 x 128
    const std::string mipmap = exrHeader(16384, 8192, Imf::NO_COMPRESSION, exrTiles(64, 64, 1));
    const std::vector<Case> cases{
        {"scan lines, no table", scanLines,
         "the offset table of its 512 blocks needs 4096 bytes, more than the 0 bytes after its header"},
        {"scan lines, half a table", scanLines + std::string(2048, '\0'),
         "the offset table of its 512 blocks needs 4096 bytes, more than the 2048 bytes after its header"},
        {"tiles, no table", tiles,
         "the offset table of its 32768 blocks needs 262144 bytes, more than the 0 bytes after its header"},
        // 32768 tiles of level 0, 8192 of level 1 and so on: 43697 in 15 levels.
        {"mipmap, the table of level 0", mipmap + std::string(262144, '\0'),
         "the offset table of its 43697 blocks needs 349576 bytes, more than the 262144 bytes after its "
         "header"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.name + ".exr", c.bytes, true), c.reason) << c.name;
}

// A 5 x 3 picture: sample (x, y) of level (lx, ly) is x + 10 y + 100 (lx +
// 4 ly), y counted from the top. Tiled files in tiles of 2 x 2, of every
// level mode and rounding, their tiles in the order of their line order or
// another; tiles larger than the picture; scan-line files whose blocks run
// either way, and one whose table was never filled in (its blocks are found
// one after another).
TEST_F(ImageIOTest, ReadsEveryLayoutAndLineOrder) {
    struct Level {
        int lx, ly, width, height;
    };
    auto tiles = [](const std::vector<Level>& levels, int size) {
        std::vector<std::string> blocks;
        for (const Level& l : levels)
            for (int ty = 0; ty * size < l.height; ++ty)
                for (int tx = 0; tx * size < l.width; ++tx) {
                    std::vector<float> samples;
                    for (int y = ty * size; y < std::min(l.height, ty * size + size); ++y)
                        for (int x = tx * size; x < std::min(l.width, tx * size + size); ++x)
                            samples.push_back(float(x + 10 * y + 100 * (l.lx + 4 * l.ly)));
                    blocks.push_back(exrTile(tx, ty, l.lx, l.ly, exrSamples(samples)));
                }
        return blocks;
    };
    // The blocks lie in the file in the order given by their indices; the
    // table gives each its place.
    auto arranged = [](const std::string& header, const std::vector<std::string>& blocks,
                       const std::vector<size_t>& order) {
        std::vector<uint64_t> offsets(blocks.size());
        std::vector<std::string> inFile;
        uint64_t at = header.size() + 8 * blocks.size();
        for (size_t i : order) {
            offsets[i] = at;
            at += blocks[i].size();
            inFile.push_back(blocks[i]);
        }
        return exrFile(header, inFile, offsets);
    };
    auto inOrder = [](size_t n) {
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = i;
        return order;
    };
    auto reversed = [&](size_t n) {
        std::vector<size_t> order = inOrder(n);
        std::reverse(order.begin(), order.end());
        return order;
    };
    auto shuffled = [&](size_t n) {
        std::vector<size_t> order = inOrder(n);
        for (size_t i = 0; i + 2 < n; i += 3) std::swap(order[i], order[i + 2]);
        return order;
    };
    enum LineOrder { kIncreasingY, kDecreasingY, kRandomY };
    auto file = [&](int mode, const std::vector<Level>& levels, const std::vector<size_t>& order,
                    int lineOrder = kIncreasingY, int size = 2) {
        const std::vector<std::string> blocks = tiles(levels, size);
        const std::string header =
            exrHeader(5, 3, Imf::NO_COMPRESSION, exrTiles(size, size, mode), "", lineOrder);
        return arranged(header, blocks, order.empty() ? inOrder(blocks.size()) : order);
    };
    const std::vector<Level> one{{0, 0, 5, 3}};
    const std::vector<Level> mipDown{{0, 0, 5, 3}, {1, 1, 2, 1}, {2, 2, 1, 1}};
    const std::vector<Level> mipUp{{0, 0, 5, 3}, {1, 1, 3, 2}, {2, 2, 2, 1}, {3, 3, 1, 1}};
    const std::vector<Level> ripDown{{0, 0, 5, 3}, {1, 0, 2, 3}, {2, 0, 1, 3},
                                     {0, 1, 5, 1}, {1, 1, 2, 1}, {2, 1, 1, 1}};
    const size_t oneTiles = tiles(one, 2).size(), ripTiles = tiles(ripDown, 2).size();
    std::vector<std::string> lines;
    for (int y = 0; y < 3; ++y)
        lines.push_back(exrRows(y, exrSamples({float(10 * y), float(10 * y + 1), float(10 * y + 2),
                                               float(10 * y + 3), float(10 * y + 4)})));
    const std::vector<std::pair<std::string, std::string>> files{
        {"one level", file(0, one, {})},
        {"one level reversed", file(0, one, reversed(oneTiles))},
        {"mipmap rounded down", file(1, mipDown, {})},
        {"mipmap rounded up", file(1 + 16, mipUp, {})},
        {"ripmap rounded down", file(2, ripDown, {})},
        {"ripmap reversed", file(2, ripDown, reversed(ripTiles))},
        {"one level, decreasing y", file(0, one, reversed(oneTiles), kDecreasingY)},
        {"ripmap, random y", file(2, ripDown, shuffled(ripTiles), kRandomY)},
        {"ripmap, tiles larger than a picture", file(2, ripDown, {}, kIncreasingY, 8192)},
        {"scan lines, empty table", exrFile(exrHeader(5, 3, Imf::NO_COMPRESSION), lines, {0, 0, 0})},
        {"scan lines, decreasing y",
         arranged(exrHeader(5, 3, Imf::NO_COMPRESSION, "", "", kDecreasingY), lines, reversed(3))},
    };
    for (const auto& [name, bytes] : files) {
        const std::optional<HostImage> image = readOrFail(write(name + ".exr", bytes), name);
        if (!image) continue;
        ASSERT_EQ(image->width, 5) << name;
        ASSERT_EQ(image->height, 3) << name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(image->pixel(x, 2 - y)[0], float(x + 10 * y)) << name << " at " << x << ", " << y;
    }
}

// Files that OpenEXR writes in every compression it knows, scan-line and
// tiled (a mipmap, whose level 0 is read), half and float samples, a data
// window away from the origin: each reads as OpenEXR's C++ library reads it,
// the lossy kinds included.
TEST_F(ImageIOTest, ExrFilesOfEveryCompressionReadAsOpenExrReadsThem) {
    const Imath::Box2i window(Imath::V2i(3, -2), Imath::V2i(3 + 36, -2 + 20));  // 37 x 21
    const int width = 37, height = 21;
    const std::vector<std::string> names{"R", "G", "B", "A"};
    std::vector<float> samples(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float((i * 7919) % 1000) / 250.0f;
    const std::vector<half> halves(samples.begin(), samples.end());
    auto slice = [&](Imf::PixelType type, const void* base, int k) {
        const size_t bytes = type == Imf::HALF ? 2 : 4;
        return Imf::Slice::Make(type, static_cast<const char*>(base) + k * bytes, window, 4 * bytes,
                                4 * bytes * width);
    };
    for (int compression = 0; compression < Imf::NUM_COMPRESSION_METHODS; ++compression)
        for (const bool tiled : {false, true})
            for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT}) {
                const std::string name = "compression " + std::to_string(compression) +
                                         (tiled ? " tiled" : " scan lines") +
                                         (type == Imf::HALF ? " half" : " float");
                const std::string path = folder.file("every.exr");
                {
                    Imf::Header header(window, window);
                    header.compression() = Imf::Compression(compression);
                    for (const std::string& channel : names)
                        header.channels().insert(channel, Imf::Channel(type));
                    Imf::FrameBuffer frame;
                    for (int k = 0; k < 4; ++k)
                        frame.insert(names[k], type == Imf::HALF ? slice(type, halves.data(), k)
                                                                 : slice(type, samples.data(), k));
                    if (tiled) {
                        header.setTileDescription(Imf::TileDescription(8, 8, Imf::MIPMAP_LEVELS));
                        Imf::TiledOutputFile file(path.c_str(), header);
                        file.setFrameBuffer(frame);
                        for (int level = 0; level < file.numLevels(); ++level)
                            file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1,
                                            level);
                    } else {
                        Imf::OutputFile file(path.c_str(), header);
                        file.setFrameBuffer(frame);
                        file.writePixels(height);
                    }
                }
                std::vector<float> expected(samples.size());
                {
                    Imf::InputFile file(path.c_str());
                    Imf::FrameBuffer frame;
                    for (int k = 0; k < 4; ++k) frame.insert(names[k], slice(Imf::FLOAT, expected.data(), k));
                    file.setFrameBuffer(frame);
                    file.readPixels(window.min.y, window.max.y);
                }
                const std::optional<HostImage> image = readOrFail(path, name);
                if (!image) continue;
                ASSERT_EQ(image->width, width) << name;
                ASSERT_EQ(image->height, height) << name;
                int different = 0;
                for (int y = 0; y < height; ++y)  // the file's rows top-down, the picture's bottom-up
                    different += std::memcmp(image->pixel(0, height - 1 - y),
                                             &expected[size_t(y) * width * 4], size_t(width) * 16) != 0;
                EXPECT_EQ(different, 0) << name;
            }
}

// A channel the picture uses that is subsampled is refused before any pixel
// is read; another subsampled channel is passed over.
TEST_F(ImageIOTest, SubsampledExrChannelsThePictureUsesAreRefused) {
    struct SubsampledCase {
        std::vector<std::string> channels;
        std::string subsampled;
        std::string reason;  // "" when read
    };
    const std::vector<SubsampledCase> cases{
        {{"R", "G", "B"}, "G", "channel 'G' is subsampled, which the renderer does not read"},
        {{"Y", "A"}, "A", "channel 'A' is subsampled, which the renderer does not read"},
        {{"Y"}, "Y", "channel 'Y' is subsampled, which the renderer does not read"},
        {{"Y", "Z"}, "Z", ""},
    };
    for (const SubsampledCase& c : cases) {
        std::string name;
        for (const std::string& channel : c.channels) name += channel;
        const std::string path = folder.file(name + ".exr");
        {
            Imf::Header header(4, 4);
            std::vector<std::vector<float>> planes;
            Imf::FrameBuffer frame;
            for (const std::string& channel : c.channels) {
                const int sampling = channel == c.subsampled ? 2 : 1;
                header.channels().insert(channel, Imf::Channel(Imf::FLOAT, sampling, sampling));
                planes.emplace_back(16 / (sampling * sampling), 0.5f);
                frame.insert(channel, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes.back().data()), 4,
                                                 4 * 4 / sampling, sampling, sampling));
            }
            Imf::OutputFile file(path.c_str(), header);
            file.setFrameBuffer(frame);
            file.writePixels(4);
        }
        try {
            const ImageFile opened = openImage(path);
            EXPECT_EQ(c.reason, "") << name;
            EXPECT_EQ(decodeImage(ImageFile(opened)).pixel(1, 1)[0], 0.5f) << name;
        } catch (const HostError& e) {
            EXPECT_EQ(e.what(), "cannot read image '" + path + "': " + c.reason) << name;
        }
    }
}

// A type attribute that contradicts the file: a tiled file is read as its
// version field says, a scan-line file as OpenEXR takes it (its message when
// it does not read it).
TEST_F(ImageIOTest, ExrTypeAttributesThatContradictTheFile) {
    const std::vector<std::string> rows{exrRows(0, exrSamples({1, 2})), exrRows(1, exrSamples({3, 4}))};
    const std::vector<std::string> tiles{
        exrTile(0, 0, 0, 0, exrSamples({1})), exrTile(1, 0, 0, 0, exrSamples({2})),
        exrTile(0, 1, 0, 0, exrSamples({3})), exrTile(1, 1, 0, 0, exrSamples({4}))};
    struct TypeCase {
        bool tiled;
        std::string type;
        std::string reason;  // "" when read
    };
    const std::string noTiles = "'tiles' attribute for tiled file not found";
    const std::vector<TypeCase> cases{
        {false, "foo", ""},
        {false, "tiledimage", noTiles},
        {false, "deeptile", noTiles},
        {false, "deepscanline",
         "Preparing to read scanline 0 (chunk 0), found corrupt leader: invalid packed data size 5368709120"},
        {true, "foo", ""},
        {true, "scanlineimage", ""},
        {true, "deepscanline", ""},
    };
    for (const TypeCase& c : cases) {
        const std::string name = (c.tiled ? "tiled, type " : "scan lines, type ") + c.type;
        const std::string header = exrHeader(2, 2, Imf::NO_COMPRESSION, c.tiled ? exrTiles(1, 1) : "",
                                             exrAttribute("type", "string", c.type));
        const std::string bytes = exrFile(header, c.tiled ? tiles : rows);
        EXPECT_EQ(refusal(name + ".exr", bytes), c.reason) << name;
        if (!c.reason.empty()) continue;
        const HostImage image = readImage(folder.file(name + ".exr"));
        EXPECT_EQ((std::vector<float>{image.pixel(0, 1)[0], image.pixel(1, 1)[0], image.pixel(0, 0)[0],
                                      image.pixel(1, 0)[0]}),
                  (std::vector<float>{1, 2, 3, 4}))
            << name;
    }
}

TEST_F(ImageIOTest, DamagedPngFilesAreRefused) {
    // The header of a 16384 x 8192 interlaced 16-bit RGBA picture, and a data
    // chunk that says it is almost 2 GiB long where the file ends a few bytes
    // into it.
    const std::string lying = pngSignatureAndHeader(16384, 8192, 16, 6, true) + bigEndian32(0x7FFFFFF0) +
                              "IDAT" + deflated(std::string(1, '\0'));
    // An interlaced 4096 x 4096 grey picture whose data inflates to 80000
    // bytes: its size passes for data that deflate made of the picture, but
    // the data is far from it.
    std::string lines = noise(80000);
    for (char& c : lines) c = static_cast<char>(static_cast<unsigned char>(c) % 5);  // valid filter types
    const std::string shortInterlaced = pngSignatureAndHeader(4096, 4096, 8, 0, true) +
                                        pngChunk("IDAT", deflated(lines)) + pngChunk("IEND", "");
    const std::vector<Case> cases{
        {"chunk length beyond the file", lying,
         "its " + std::to_string(lying.size() - 41) +
             " bytes of image data cannot hold the 16384 x 8192 pixels it declares"},
        {"short interlaced data", shortInterlaced,
         "not enough image data: it inflates to 80000 of the 16784896 bytes its 4096 x 4096 pixels need"},
        // Refused while the header is read: the reader's structures are freed.
        {"bit depth 3", pngFile(1, 1, 3, 0, std::string(2, '\0')), "Invalid IHDR data"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.name + ".png", c.bytes), c.reason) << c.name;
}

// Image data whose zlib check fails, the CRC of every chunk sound. Where
// the stream ends within a few kilobytes of the picture's last row, the
// check is verified wherever the chunks split the stream, and a mismatch
// refuses the file; where the stream goes on far beyond, the rest is not
// inflated and the file is read. Data chunks that another chunk parts are
// read as libpng's sequential reader reads them: the picture is the stream
// of the first run, and the data chunks after it are passed over.
TEST_F(ImageIOTest, PngImageDataFailingItsZlibCheckIsRefused) {
    // A 2 x 2 grey picture's rows, plain and in the passes that hold its
    // pixels (1, 6 and 7).
    const std::string plain("\0\x10\x20\0\x30\x40", 6), interlaced("\0\x10\0\x20\0\x30\x40", 7);
    auto wrongCheck = [](std::string stream) {
        stream.back() = static_cast<char>(stream.back() ^ 1);
        return stream;
    };
    // The stream's last four bytes, its check, in a data chunk of their own.
    auto checkApart = [](const std::string& stream) {
        return std::vector<std::string>{stream.substr(0, stream.size() - 4),
                                        stream.substr(stream.size() - 4)};
    };
    auto dataChunks = [](const std::vector<std::string>& data) {
        std::string chunks;
        for (const std::string& piece : data) chunks += pngChunk("IDAT", piece);
        return chunks;
    };
    struct ZlibCase {
        std::string name;
        bool interlaced;
        std::string chunks;  // between the header and IEND
        std::string reason;  // "" when read
    };
    const std::string damaged = "its image data is damaged: incorrect data check";
    const std::vector<ZlibCase> cases{
        {"check wrong", false, dataChunks({wrongCheck(deflated(plain))}), damaged},
        {"check wrong, in a chunk of its own", false, dataChunks(checkApart(wrongCheck(deflated(plain)))),
         damaged},
        {"check wrong, interlaced", true, dataChunks(checkApart(wrongCheck(deflated(interlaced)))), damaged},
        {"check wrong after a kilobyte more than the rows", false,
         dataChunks({wrongCheck(deflated(plain + std::string(1000, '\0')))}), damaged},
        {"check sound, in a chunk of its own", false, dataChunks(checkApart(deflated(plain))), ""},
        {"check wrong a mebibyte beyond the rows", false,
         dataChunks({wrongCheck(deflatedThenZeros(plain, 1))}), ""},
        {"data chunks after a text chunk: empty, damaged, a stream of their own", false,
         dataChunks({deflated(plain)}) + pngChunk("tEXt", std::string("Comment\0between", 15)) +
             dataChunks({"", "\x01\x02", deflated(std::string(6, '\x7f'))}),
         ""},
    };
    for (const ZlibCase& c : cases) {
        std::string bytes = pngSignatureAndHeader(2, 2, 8, 0, c.interlaced);
        bytes += c.chunks + pngChunk("IEND", "");
        EXPECT_EQ(refusal(c.name + ".png", bytes), c.reason) << c.name;
        if (!c.reason.empty()) continue;
        const HostImage image = readImage(folder.file(c.name + ".png"));
        EXPECT_EQ((std::vector<float>{image.pixel(0, 1)[0], image.pixel(1, 1)[0], image.pixel(0, 0)[0],
                                      image.pixel(1, 0)[0]}),
                  (std::vector<float>{16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 64 / 255.0f}))
            << c.name;
    }
}

// A picture's data followed by far more than the picture needs: the rows
// are read and the rest of the stream is not inflated. The picture is 64 x
// 48 grey, 3120 bytes of rows (3312 interlaced); the stream holds 256 MiB
// more, in a file of 260 KB.
TEST_F(ImageIOTest, ImageDataBeyondThePictureIsNotInflated) {
    for (const bool interlaced : {false, true}) {
        // Every sample 7, each row after its filter byte, in the seven passes'
        // sub-pictures when interlaced.
        std::string rows;
        for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
            const int columns = interlaced ? PNG_PASS_COLS(64, pass) : 64;
            const int lines = interlaced ? PNG_PASS_ROWS(48, pass) : 48;
            for (int y = 0; y < lines; ++y) rows += '\0' + std::string(columns, '\7');
        }
        const std::string data = deflatedThenZeros(rows, 256);
        std::string bytes = pngSignatureAndHeader(64, 48, 8, 0, interlaced);
        for (size_t at = 0; at < data.size(); at += 65536) bytes += pngChunk("IDAT", data.substr(at, 65536));
        bytes += pngChunk("IEND", "");
        const std::string name = interlaced ? "interlaced.png" : "plain.png";
        const std::string path = write(name, bytes);

        inflatedInProcess = 0;
        const std::optional<HostImage> image = readOrFail(path, name);
        if (!image) continue;
        // At least the rows: the count sees what the reader inflates.
        EXPECT_GE(inflatedInProcess.load(), rows.size()) << name;
        EXPECT_LT(inflatedInProcess.load(), 1u << 20) << name;
        const std::vector<float>& samples = image->pixels;
        ASSERT_EQ(samples.size(), 64u * 48 * 4) << name;
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 7 / 255.0f), 64 * 48 * 3) << name;
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 1.0f), 64 * 48) << name;
    }
}

// The rows of a PNG file as libpng writes them, one sample a byte (two for
// 16 bits) in rows top-down. It holds no object with a destructor, for the
// long jump.
bool writePngRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_info(png, info);
    if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

void appendPngBytes(png_structp png, png_bytep data, size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

// Files that libpng writes, of every colour type and of the depths that need
// the reader's transforms, plain and interlaced, in sizes whose interlaced
// passes are empty or partly filled: each reads as its samples over the
// largest sample of its depth, palettes and transparency expanded, a missing
// alpha opaque.
TEST_F(ImageIOTest, PngLayoutsReadAsStored) {
    struct Layout {
        const char* name;
        int colourType, depth, channels;
    };
    const std::vector<Layout> layouts{
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, 1},       {"RGB 8", PNG_COLOR_TYPE_RGB, 8, 3},
        {"grey alpha 16", PNG_COLOR_TYPE_GA, 16, 2}, {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16, 4},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, 1},
    };
    // Sixteen colours, the first eight partly transparent.
    std::vector<png_color> palette(16);
    std::vector<png_byte> alphas(8);
    for (int i = 0; i < 16; ++i) palette[i] = {png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 8)};
    for (int i = 0; i < 8; ++i) alphas[i] = png_byte(i * 30);
    auto sample = [](int x, int y, int c, int depth) { return (x * 7 + y * 13 + c * 5) % (1 << depth); };

    for (const Layout& layout : layouts)
        for (const bool interlaced : {false, true})
            for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {5, 3}, {9, 9}}) {
                const std::string name = std::string(layout.name) + (interlaced ? " interlaced " : " ") +
                                         std::to_string(width) + " x " + std::to_string(height);
                const int sampleBytes = layout.depth == 16 ? 2 : 1;
                std::vector<std::string> lines(height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        for (int c = 0; c < layout.channels; ++c) {
                            const int v = sample(x, y, c, layout.depth);
                            if (sampleBytes == 2) lines[y] += char(v >> 8);
                            lines[y] += char(v);
                        }
                std::vector<png_bytep> rows;
                for (std::string& line : lines) rows.push_back(reinterpret_cast<png_bytep>(&line[0]));
                std::string bytes;
                png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
                png_infop info = png_create_info_struct(png);
                png_set_write_fn(png, &bytes, appendPngBytes, nullptr);
                png_set_IHDR(png, info, width, height, layout.depth, layout.colourType,
                             interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
                if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
                    png_set_PLTE(png, info, palette.data(), 16);
                    png_set_tRNS(png, info, alphas.data(), 8, nullptr);
                }
                const bool written = writePngRows(png, info, rows.data());
                png_destroy_write_struct(&png, &info);
                ASSERT_TRUE(written) << name;

                const HostImage image = readImage(write("layout.png", bytes));
                ASSERT_EQ(image.width, width) << name;
                ASSERT_EQ(image.height, height) << name;
                const float largest = float((1 << layout.depth) - 1);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        std::vector<float> expected(4, 1.0f);
                        auto at = [&](int c) { return sample(x, y, c, layout.depth) / largest; };
                        if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
                            const int i = sample(x, y, 0, layout.depth);
                            expected = {palette[i].red / 255.0f, palette[i].green / 255.0f,
                                        palette[i].blue / 255.0f, i < 8 ? alphas[i] / 255.0f : 1.0f};
                        } else if (layout.channels <= 2) {
                            expected = {at(0), at(0), at(0), layout.channels == 2 ? at(1) : 1.0f};
                        } else {
                            expected = {at(0), at(1), at(2), layout.channels == 4 ? at(3) : 1.0f};
                        }
                        const float* got = image.pixel(x, height - 1 - y);
                        EXPECT_EQ(std::vector<float>(got, got + 4), expected)
                            << name << " at " << x << ", " << y;
                    }
            }
}

}  // namespace
}  // namespace ofxhost::testing
