#include "ExrStructure.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "InflateCount.h"
#include "ofxhost/ImageIO.h"

namespace ofxhost {

namespace {

uint32_t littleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t littleEndian64(const unsigned char* p) {
    return littleEndian32(p) | uint64_t(littleEndian32(p + 4)) << 32;
}

std::string pixels(long long width, long long height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// --- Tiles -------------------------------------------------------------------

// The levels of a tiled picture and their tiles, as tinyexr lays them out:
// one level; mipmap levels (l, l); or ripmap levels (lx, ly), ly the outer
// loop. Each level's size halves the picture's, rounded down or up, and is at
// least 1.
struct TileLayout {
    int tileWidth, tileHeight, mode, rounding;
    int xLevels = 1, yLevels = 1;
    std::vector<int> levelWidths, levelHeights;  // by lx, by ly

    TileLayout(const EXRHeader& header, int width, int height)
        : tileWidth(header.tile_size_x),
          tileHeight(header.tile_size_y),
          mode(header.tile_level_mode),
          rounding(header.tile_rounding_mode) {
        if (mode == TINYEXR_TILE_MIPMAP_LEVELS) xLevels = yLevels = roundLog2(std::max(width, height)) + 1;
        if (mode == TINYEXR_TILE_RIPMAP_LEVELS) {
            xLevels = roundLog2(width) + 1;
            yLevels = roundLog2(height) + 1;
        }
        for (int l = 0; l < xLevels; ++l) levelWidths.push_back(levelSize(width, l));
        for (int l = 0; l < yLevels; ++l) levelHeights.push_back(levelSize(height, l));
    }

    int roundLog2(int x) const {
        int log = 0;
        while ((1 << (log + 1)) <= x) ++log;
        return rounding == TINYEXR_TILE_ROUND_UP && (1 << log) < x ? log + 1 : log;
    }
    int levelSize(int size, int level) const {
        const int divisor = 1 << level;
        const int rounded = size / divisor + (rounding == TINYEXR_TILE_ROUND_UP && size % divisor ? 1 : 0);
        return std::max(rounded, 1);
    }
    int tilesAcross(int lx) const { return (levelWidths[lx] + tileWidth - 1) / tileWidth; }
    int tilesDown(int ly) const { return (levelHeights[ly] + tileHeight - 1) / tileHeight; }

    // The levels in the order of the file's offset table.
    std::vector<std::pair<int, int>> levels() const {
        std::vector<std::pair<int, int>> list;
        if (mode == TINYEXR_TILE_RIPMAP_LEVELS) {
            for (int ly = 0; ly < yLevels; ++ly)
                for (int lx = 0; lx < xLevels; ++lx) list.emplace_back(lx, ly);
        } else {
            for (int l = 0; l < xLevels; ++l) list.emplace_back(l, l);
        }
        return list;
    }
};

// --- Blocks ------------------------------------------------------------------

// Rows a scan-line block holds, by compression.
int rowsPerBlock(int compression) {
    switch (compression) {
        case TINYEXR_COMPRESSIONTYPE_ZIP:
        case TINYEXR_COMPRESSIONTYPE_ZFP:
            return 16;
        case TINYEXR_COMPRESSIONTYPE_PIZ:
            return 32;
        default:
            return 1;
    }
}

// Where each block of the file lies: at the place its entry of the offset
// table gives or, when the table holds an empty entry (a file whose writer
// never filled it in), one after another from the table's end, as tinyexr
// then finds them.
class BlockPlaces {
  public:
    BlockPlaces(const std::vector<unsigned char>& bytes, size_t tableAt, uint64_t count, size_t blockHeader)
        : bytes_(bytes), tableAt_(tableAt), blockHeader_(blockHeader), next_(tableAt + 8 * count) {
        for (uint64_t i = 0; i < count && !sequential_; ++i)
            sequential_ = littleEndian64(&bytes[tableAt + 8 * i]) == 0;
    }
    // The place of block i (asked for in order), or 0 when it would lie
    // beyond the file.
    uint64_t place(uint64_t i) {
        uint64_t at = sequential_ ? next_ : littleEndian64(&bytes_[tableAt_ + 8 * i]);
        if (at > bytes_.size() || bytes_.size() - at < blockHeader_) return 0;
        next_ = at + blockHeader_ + littleEndian32(&bytes_[at + blockHeader_ - 4]);
        return at;
    }

  private:
    const std::vector<unsigned char>& bytes_;
    size_t tableAt_, blockHeader_;
    uint64_t next_;
    bool sequential_ = false;
};

// What of the rawBytes its rows need a block's data holds, up to rawBytes:
// uncompressed, or inflated. ZIP data as long as the rows is stored as it
// is. Other compressions are tinyexr's to check: they count as holding all.
uint64_t heldBytes(const unsigned char* data, uint64_t size, uint64_t rawBytes, int compression) {
    switch (compression) {
        case TINYEXR_COMPRESSIONTYPE_NONE:
            return std::min(size, rawBytes);
        case TINYEXR_COMPRESSIONTYPE_ZIP:
        case TINYEXR_COMPRESSIONTYPE_ZIPS:
            return size == rawBytes ? rawBytes : inflatedBytes(data, size, rawBytes);
        default:
            return rawBytes;
    }
}

}  // namespace

std::string exrTileDescriptionProblem(const std::vector<unsigned char>& bytes) {
    // Only a file whose version field says tiled has its tile description read.
    if (bytes.size() < 8 || !(bytes[5] & 0x02)) return {};
    // The attributes as tinyexr reads them: a name and a type, each ended by
    // a NUL, the value's size and the value; an empty value only for a
    // string. Where that reading fails, tinyexr refuses the header itself.
    const unsigned char* end = bytes.data() + bytes.size();
    for (const unsigned char* at = bytes.data() + 8; at < end && *at != '\0';) {
        const auto* name = at;
        const auto* nameEnd = static_cast<const unsigned char*>(std::memchr(at, '\0', end - at));
        if (!nameEnd) return {};
        const auto* type = nameEnd + 1;
        const auto* typeEnd = static_cast<const unsigned char*>(std::memchr(type, '\0', end - type));
        if (!typeEnd || end - (typeEnd + 1) < 4) return {};
        const uint32_t size = littleEndian32(typeEnd + 1);
        const unsigned char* value = typeEnd + 5;
        const bool emptyText = size == 0 && std::strcmp(reinterpret_cast<const char*>(type), "string") == 0;
        if ((size == 0 && !emptyText) || uint64_t(end - value) < size) return {};
        at = value + size;
        if (std::strcmp(reinterpret_cast<const char*>(name), "tiles") != 0) continue;

        if (size != 9) return "its tile description holds " + std::to_string(size) + " bytes, not 9";
        const long long width = littleEndian32(value), height = littleEndian32(value + 4);
        if (width < 1 || height < 1) return "it declares tiles of " + pixels(width, height);
        if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
            return "its tiles of " + pixels(width, height) + " are more than the renderer reads (at most " +
                   std::to_string(kMaxImageSide) + " on a side and " + std::to_string(kMaxImagePixels) +
                   " pixels)";
        // The low four bits are the level mode, the high ones the rounding.
        const int levelMode = value[8] & 0x0f;
        if (levelMode > TINYEXR_TILE_RIPMAP_LEVELS)
            return "it declares an unknown tile level mode (" + std::to_string(levelMode) + ")";
    }
    return {};
}

std::string exrBlockProblem(const std::vector<unsigned char>& bytes, const EXRHeader& header) {
    const EXRBox2i& window = header.data_window;
    const int width = window.max_x - window.min_x + 1, height = window.max_y - window.min_y + 1;
    uint64_t pixelBytes = 0;
    for (int c = 0; c < header.num_channels; ++c)
        pixelBytes += header.channels[c].pixel_type == TINYEXR_PIXELTYPE_HALF ? 2 : 4;

    const bool tiled = header.tiled != 0;
    const int rows = rowsPerBlock(header.compression_type);
    const TileLayout tiles(header, tiled ? width : 1, tiled ? height : 1);
    // Where each level's tiles start in the count of all tiles.
    std::vector<uint64_t> levelStarts;
    uint64_t count = 0;
    if (tiled) {
        for (const auto& [lx, ly] : tiles.levels()) {
            levelStarts.push_back(count);
            count += uint64_t(tiles.tilesAcross(lx)) * tiles.tilesDown(ly);
        }
    } else {
        count = (uint64_t(height) + rows - 1) / rows;
    }
    if (header.chunk_count > 0 && uint64_t(header.chunk_count) != count)
        return "its chunk count " + std::to_string(header.chunk_count) + " is not the " +
               std::to_string(count) + " blocks its picture needs";

    // Each block: an entry of the offset table, its coordinates and size, and
    // at least a byte of data.
    const size_t tableAt = 8 + size_t(header.header_len);
    const size_t blockHeader = tiled ? 20 : 8;
    if (bytes.size() < tableAt || (bytes.size() - tableAt) / (8 + blockHeader + 1) < count)
        return "its " + std::to_string(bytes.size()) + " bytes cannot hold the " + std::to_string(count) +
               " blocks its " + pixels(width, height) + " need";
    for (uint64_t i = 0; i < count; ++i)
        if (littleEndian64(&bytes[tableAt + 8 * i]) >= bytes.size()) return "the file ends early";

    BlockPlaces places(bytes, tableAt, count, blockHeader);
    std::vector<bool> seen(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = places.place(i);
        if (at == 0) return "the file ends early";
        const unsigned char* block = &bytes[at];
        const uint64_t size = littleEndian32(block + blockHeader - 4);
        if (size > bytes.size() - at - blockHeader) return "the file ends early";
        const unsigned char* data = block + blockHeader;

        // What the messages call the block: its tile, or "the block of" its
        // rows (made only for a message).
        std::function<std::string()> shown;
        std::string blockOf;
        uint64_t index, blockWidth, blockHeight;
        if (tiled) {
            const int x = int(littleEndian32(block)), y = int(littleEndian32(block + 4));
            const int lx = int(littleEndian32(block + 8)), ly = int(littleEndian32(block + 12));
            shown = [=] {
                return "tile (" + std::to_string(x) + ", " + std::to_string(y) + ") of level (" +
                       std::to_string(lx) + ", " + std::to_string(ly) + ")";
            };
            const bool level = tiles.mode == TINYEXR_TILE_RIPMAP_LEVELS
                                   ? lx >= 0 && lx < tiles.xLevels && ly >= 0 && ly < tiles.yLevels
                                   : lx == ly && lx >= 0 && lx < tiles.xLevels;
            if (!level || x < 0 || y < 0 || x >= tiles.tilesAcross(lx) || y >= tiles.tilesDown(ly))
                return shown() + " lies outside the picture";
            const size_t levelIndex =
                tiles.mode == TINYEXR_TILE_RIPMAP_LEVELS ? size_t(ly) * tiles.xLevels + lx : size_t(lx);
            index = levelStarts[levelIndex] + uint64_t(y) * tiles.tilesAcross(lx) + x;
            blockWidth = std::min(tiles.tileWidth, tiles.levelWidths[lx] - x * tiles.tileWidth);
            blockHeight = std::min(tiles.tileHeight, tiles.levelHeights[ly] - y * tiles.tileHeight);
        } else {
            const long long y = int32_t(littleEndian32(block)), row = y - window.min_y;
            shown = [=] { return "rows from y = " + std::to_string(y); };
            blockOf = "the block of ";
            if (row < 0 || row % rows != 0 || row >= height)
                return blockOf + shown() + " lies outside the picture";
            index = uint64_t(row / rows);
            blockWidth = uint64_t(width);
            blockHeight = std::min<uint64_t>(rows, height - row);
        }
        if (seen[index]) return "two blocks hold " + shown();
        seen[index] = true;
        const uint64_t rawBytes = blockWidth * blockHeight * pixelBytes;
        const uint64_t held = heldBytes(data, size, rawBytes, header.compression_type);
        if (held < rawBytes)
            return "not enough image data: " + blockOf + shown() + " holds " + std::to_string(held) +
                   " of its " + std::to_string(rawBytes) + " bytes";
    }
    return {};
}

}  // namespace ofxhost
