// The picture readers against damaged files, each made byte by byte: every
// one is refused with its reason before its pixels are allocated or read as
// black, and the tiled and reordered layouts a sound file may have are read.
#include <gtest/gtest.h>
#include <tinyexr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ImageFileBytes.h"
#include "TestFiles.h"
#include "ofxhost/HostError.h"
#include "ofxhost/ImageIO.h"

namespace ofxhost::testing {
namespace {

class ImageIOTest : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = folder.file(name);
        writeFile(path, bytes);
        return path;
    }

    // The reader's message for the file, or "" when it was read.
    std::string refusal(const std::string& name, const std::string& bytes) {
        const std::string path = write(name, bytes);
        try {
            readImage(path);
            return "";
        } catch (const HostError& e) {
            const std::string prefix = "cannot read image '" + path + "': ";
            const std::string message = e.what();
            return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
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
    const std::string tiled = exrHeader(8, 4, TINYEXR_COMPRESSIONTYPE_NONE, exrTiles(4, 4));
    const std::string tiledZip = exrHeader(8, 4, TINYEXR_COMPRESSIONTYPE_ZIP, exrTiles(4, 4));
    auto twoTiles = [](int secondX, const std::string& secondData) {
        return std::vector<std::string>{exrTile(0, 0, 0, 0, zeros(16)),
                                        exrTile(secondX, 0, 0, 0, secondData)};
    };
    // A 4 x 2 scan-line picture, a row a block.
    const std::string rows = exrHeader(4, 2, TINYEXR_COMPRESSIONTYPE_NONE);
    const std::string first = exrRows(0, zeros(4));
    // 64 x 4096 pixels in 256 ZIP blocks of 16 rows, a table whose entries
    // all name the one block the file holds.
    const std::string tall = exrHeader(64, 4096, TINYEXR_COMPRESSIONTYPE_ZIP);
    const std::string oneBlock = exrRows(0, deflated(zeros(64 * 16)));
    const std::string sameBlock =
        exrFile(tall, {oneBlock}, std::vector<uint64_t>(256, tall.size() + 256 * 8));

    // A tiled file whose tile description is an empty text.
    std::string emptyTiles = exrHeader(8, 4, 0, "", exrAttribute("tiles", "string", ""));
    emptyTiles[5] = 0x02;

    const std::vector<Case> cases{
        {"tile width 0", exrFile(exrHeader(8, 4, 0, exrTiles(0, 4)), twoTiles(1, zeros(16))),
         "it declares tiles of 0 x 4 pixels"},
        {"tile description of 10 bytes",
         exrFile(exrHeader(8, 4, 0, exrTiles(4, 4) + '\0'), twoTiles(1, zeros(16))),
         "its tile description holds 10 bytes, not 9"},
        {"tile description of 0 bytes", exrFile(emptyTiles, twoTiles(1, zeros(16))),
         "its tile description holds 0 bytes, not 9"},
        {"tiles larger than a picture",
         exrFile(exrHeader(8, 4, 0, exrTiles(16385, 4)), twoTiles(1, zeros(16))),
         "its tiles of 16385 x 4 pixels are more than the renderer reads "
         "(at most 16384 on a side and 134217728 pixels)"},
        {"unknown level mode", exrFile(exrHeader(8, 4, 0, exrTiles(4, 4, 3)), twoTiles(1, zeros(16))),
         "it declares an unknown tile level mode (3)"},
        {"tile outside the picture", exrFile(tiled, twoTiles(1073741825, zeros(16))),
         "tile (1073741825, 0) of level (0, 0) lies outside the picture"},
        {"one tile twice", exrFile(tiled, twoTiles(0, zeros(16))),
         "two blocks hold tile (0, 0) of level (0, 0)"},
        {"short ZIP tile",
         exrFile(tiledZip,
                 {exrTile(0, 0, 0, 0, deflated(zeros(16))), exrTile(1, 0, 0, 0, deflated(zeros(8)))}),
         "not enough image data: tile (1, 0) of level (0, 0) holds 32 of its 64 bytes"},
        {"short ZIP block",
         exrFile(exrHeader(16, 16, TINYEXR_COMPRESSIONTYPE_ZIP), {exrRows(0, deflated(zeros(128)))}),
         "not enough image data: the block of rows from y = 0 holds 512 of its 1024 bytes"},
        {"ZIP block that does not inflate",
         exrFile(exrHeader(16, 16, TINYEXR_COMPRESSIONTYPE_ZIP), {exrRows(0, "not a zlib stream")}),
         "not enough image data: the block of rows from y = 0 holds 0 of its 1024 bytes"},
        {"short uncompressed block", exrFile(rows, {first, exrRows(1, zeros(2))}),
         "not enough image data: the block of rows from y = 1 holds 8 of its 16 bytes"},
        {"one block for all", sameBlock,
         "its " + std::to_string(sameBlock.size()) +
             " bytes cannot hold the 256 blocks its 64 x 4096 pixels need"},
        {"one block twice", exrFile(rows, {first, first}), "two blocks hold rows from y = 0"},
        {"rows outside the picture", exrFile(rows, {first, exrRows(5, zeros(4))}),
         "the block of rows from y = 5 lies outside the picture"},
        {"block beyond the end", exrFile(rows, {first, first}, {rows.size() + 16, rows.size() + 4096}),
         "the file ends early"},
        {"chunk count too small",
         exrFile(exrHeader(4, 2, TINYEXR_COMPRESSIONTYPE_NONE, "",
                           exrAttribute("chunkCount", "int", littleEndian32(1))),
                 {first}),
         "its chunk count 1 is not the 2 blocks its picture needs"},
        // A block that tinyexr itself refuses: what it had allocated is freed.
        {"RLE block that does not decode",
         exrFile(exrHeader(4, 2, TINYEXR_COMPRESSIONTYPE_RLE),
                 {exrRows(0, "\x7f\x01\x02"), exrRows(1, "\x7f\x01\x02")}),
         "Invalid data found when decoding pixels."},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.name + ".exr", c.bytes), c.reason) << c.name;
}

// A 5 x 3 picture in tiles of 2 x 2: sample (x, y) of level (lx, ly) is
// x + 10 y + 100 (lx + 4 ly), y counted from the top. Every level mode and
// rounding, tiles in the file's order or reversed, and a scan-line file whose
// table was never filled in (its blocks are found one after another).
TEST_F(ImageIOTest, ReadsEveryTileLayout) {
    struct Level {
        int lx, ly, width, height;
    };
    auto tiles = [](const std::vector<Level>& levels) {
        std::vector<std::string> blocks;
        for (const Level& l : levels)
            for (int ty = 0; ty * 2 < l.height; ++ty)
                for (int tx = 0; tx * 2 < l.width; ++tx) {
                    std::vector<float> samples;
                    for (int y = ty * 2; y < std::min(l.height, ty * 2 + 2); ++y)
                        for (int x = tx * 2; x < std::min(l.width, tx * 2 + 2); ++x)
                            samples.push_back(float(x + 10 * y + 100 * (l.lx + 4 * l.ly)));
                    blocks.push_back(exrTile(tx, ty, l.lx, l.ly, exrSamples(samples)));
                }
        return blocks;
    };
    // The blocks lie in the file in their order or reversed; the table
    // gives each its place.
    auto file = [](int mode, const std::vector<std::string>& blocks, bool reversed = false) {
        const std::string header = exrHeader(5, 3, TINYEXR_COMPRESSIONTYPE_NONE, exrTiles(2, 2, mode));
        std::vector<uint64_t> offsets(blocks.size());
        std::vector<std::string> inFile;
        uint64_t at = header.size() + 8 * blocks.size();
        for (size_t k = 0; k < blocks.size(); ++k) {
            const size_t i = reversed ? blocks.size() - 1 - k : k;
            offsets[i] = at;
            at += blocks[i].size();
            inFile.push_back(blocks[i]);
        }
        return exrFile(header, inFile, offsets);
    };
    const std::vector<Level> one{{0, 0, 5, 3}};
    const std::vector<Level> mipDown{{0, 0, 5, 3}, {1, 1, 2, 1}, {2, 2, 1, 1}};
    const std::vector<Level> mipUp{{0, 0, 5, 3}, {1, 1, 3, 2}, {2, 2, 2, 1}, {3, 3, 1, 1}};
    const std::vector<Level> ripDown{{0, 0, 5, 3}, {1, 0, 2, 3}, {2, 0, 1, 3},
                                     {0, 1, 5, 1}, {1, 1, 2, 1}, {2, 1, 1, 1}};
    const std::string scanHeader = exrHeader(5, 3, TINYEXR_COMPRESSIONTYPE_NONE);
    std::vector<std::string> lines;
    for (int y = 0; y < 3; ++y)
        lines.push_back(exrRows(y, exrSamples({float(10 * y), float(10 * y + 1), float(10 * y + 2),
                                               float(10 * y + 3), float(10 * y + 4)})));
    const std::vector<std::pair<std::string, std::string>> files{
        {"one level", file(0, tiles(one))},
        {"one level reversed", file(0, tiles(one), true)},
        {"mipmap rounded down", file(1, tiles(mipDown))},
        {"mipmap rounded up", file(1 + 16, tiles(mipUp))},
        {"ripmap rounded down", file(2, tiles(ripDown))},
        {"ripmap reversed", file(2, tiles(ripDown), true)},
        {"scan lines, empty table", exrFile(scanHeader, lines, {0, 0, 0})},
    };
    for (const auto& [name, bytes] : files) {
        const std::string path = write(name + ".exr", bytes);
        HostImage image;
        try {
            image = readImage(path);
        } catch (const HostError& e) {
            ADD_FAILURE() << name << ": " << e.what();
            continue;
        }
        ASSERT_EQ(image.width, 5) << name;
        ASSERT_EQ(image.height, 3) << name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(image.pixel(x, 2 - y)[0], float(x + 10 * y)) << name << " at " << x << ", " << y;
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

}  // namespace
}  // namespace ofxhost::testing
