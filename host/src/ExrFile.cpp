#include "ExrFile.h"

#include <IlmThreadPool.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <ImfTiledInputFile.h>
#include <ImfVersion.h>
#include <half.h>
#include <openexr.h>
#include <sched.h>
#include <unistd.h>

#include <Iex.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "PictureLimits.h"
#include "WriteAll.h"

namespace ofxhost {

namespace {

constexpr size_t kSignatureAndVersionBytes = 8;

// The file's bytes as an OpenEXR stream; name is the file's name in
// OpenEXR's messages. Being memory-mapped, OpenEXR reads blocks in place
// instead of copying them into buffers of its own.
class MemoryStream : public Imf::IStream {
  public:
    MemoryStream(const std::vector<unsigned char>& bytes, const std::string& name = "")
        : Imf::IStream(name.c_str()), bytes_(bytes) {}

    bool isMemoryMapped() const override { return true; }
    char* readMemoryMapped(int n) override {
        if (n < 0 || position_ > bytes_.size() || static_cast<size_t>(n) > bytes_.size() - position_)
            throw Iex::InputExc("Unexpected end of file.");
        // OpenEXR only reads through the pointer.
        char* at = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes_.data())) + position_;
        position_ += static_cast<size_t>(n);
        return at;
    }
    bool read(char c[], int n) override {
        std::memcpy(c, readMemoryMapped(n), static_cast<size_t>(n));
        return position_ < bytes_.size();
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override { position_ = position; }

  private:
    const std::vector<unsigned char>& bytes_;
    uint64_t position_ = 0;
};

// A file descriptor as an OpenEXR stream. The first failure is kept: OpenEXR
// writes the block offset table as the file closes, where it throws nothing.
class DescriptorStream : public Imf::OStream {
  public:
    explicit DescriptorStream(int fd) : Imf::OStream(""), fd_(fd) {}

    void write(const char c[], int n) override {
        if (failure_ == 0) failure_ = writeAll(fd_, c, static_cast<size_t>(n));
        if (failure_ != 0) throw Iex::ErrnoExc(std::strerror(failure_));
        position_ += static_cast<uint64_t>(n);
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t position) override {
        if (failure_ == 0 && lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) failure_ = errno;
        if (failure_ != 0) throw Iex::ErrnoExc(std::strerror(failure_));
        position_ = position;
    }
    int failure() const { return failure_; }

  private:
    int fd_;
    int failure_ = 0;
    uint64_t position_ = 0;
};

// OpenEXR's global thread pool, sized once to the CPUs the process may use.
int poolThreads() {
    static const int threads = [] {
        cpu_set_t cpus;
        const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        Imf::setGlobalThreadCount(std::max(1, count));
        return std::max(1, count);
    }();
    return threads;
}

uint32_t littleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The header's attributes as their declared sizes lay them out. OpenEXR
// allocates an attribute's declared size before it reads the value: each
// size is checked against the bytes the file holds. An attribute named
// twice is refused: OpenEXR's C++ library keeps the last of them and its
// core library the first, so no reading of such a header is right. Returns
// where the header ends, which is where the offset table starts: the end of
// the file where the header runs past it, which OpenEXR then reports.
size_t checkAttributes(const std::vector<unsigned char>& bytes) {
    // The text from at to its 0 byte; false where the file ends first.
    auto text = [&](size_t& at, std::string& value) {
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end = std::find(from, bytes.end(), 0);
        if (end == bytes.end()) return false;
        value.assign(from, end);
        at = static_cast<size_t>(end - bytes.begin()) + 1;
        return true;
    };
    std::set<std::string> names;
    std::string name, type;
    for (size_t at = kSignatureAndVersionBytes; at < bytes.size();) {
        if (!text(at, name)) break;
        if (name.empty()) return at;  // the header's closing 0 byte
        if (!text(at, type) || bytes.size() - at < 4) break;
        if (!names.insert(name).second)
            throw std::runtime_error("its header names the attribute '" + name + "' twice");
        const uint32_t size = littleEndian32(&bytes[at]);
        at += 4;
        if (size > bytes.size() - at)
            throw std::runtime_error("its header attribute '" + name + "' declares " + std::to_string(size) +
                                     " bytes, more than the file holds");
        at += size;
    }
    return bytes.size();
}

// Rows a scan-line block holds, by compression, as OpenEXR writes them.
int linesPerBlock(Imf::Compression compression) {
    switch (compression) {
        case Imf::ZIP_COMPRESSION:
        case Imf::PXR24_COMPRESSION:
            return 16;
        case Imf::PIZ_COMPRESSION:
        case Imf::B44_COMPRESSION:
        case Imf::B44A_COMPRESSION:
        case Imf::DWAA_COMPRESSION:
            return 32;
        case Imf::DWAB_COMPRESSION:
            return 256;
        default:  // none, RLE, ZIPS
            return 1;
    }
}

// OpenEXR 3.1.5's core library decompresses no DWAA and DWAB blocks, and
// B44 and B44A blocks wrongly when they hold float channels or part of a
// tile: files of these kinds are decoded with its C++ library.
bool coreDecompresses(Imf::Compression compression) {
    return compression != Imf::DWAA_COMPRESSION && compression != Imf::DWAB_COMPRESSION &&
           compression != Imf::B44_COMPRESSION && compression != Imf::B44A_COMPRESSION;
}

// What decoding a block holds, in blocks' uncompressed bytes, besides
// tables of a fixed size (PIZ's Huffman tables, zlib's state), as measured
// on OpenEXR 3.1.5. A core library pipeline holds the block as read from
// the file and, when it is compressed, the block decompressed and a scratch
// copy; a block buffer of the C++ library holds at most 9 (DWA).
constexpr unsigned long long kPipelineCopies = 3;
constexpr unsigned long long kCxxBufferCopies = 10;
constexpr unsigned long long kBufferTables = 256 * 1024;

unsigned long long blockBufferBytes(Imf::Compression compression, unsigned long long blockBytes) {
    if (compression == Imf::NO_COMPRESSION) return blockBytes;
    return (coreDecompresses(compression) ? kPipelineCopies : kCxxBufferCopies) * blockBytes + kBufferTables;
}

struct Header {
    Imf::Header header;
    bool tiled = false;
    size_t tableAt = 0;  // where the header ends, as its declared sizes lay it out
};

// The header as OpenEXR reads it, checked as OpenEXR checks it.
Header readHeader(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < kSignatureAndVersionBytes) throw std::runtime_error("not an EXR file");
    const int version = static_cast<int>(littleEndian32(&bytes[4]));
    if (Imf::isMultiPart(version) || Imf::isNonImage(version))
        throw std::runtime_error("multi-part and deep EXR files are not read");
    Header result;
    result.tableAt = checkAttributes(bytes);
    result.tiled = Imf::isTiled(version);
    MemoryStream stream(bytes);
    stream.seekg(kSignatureAndVersionBytes);
    int readVersion = version;
    result.header.readFrom(stream, readVersion);
    // The file's version field says what it is: OpenEXR sets a single-part
    // image's type attribute from it, whatever the attribute said.
    if (result.header.hasType()) result.header.setType(result.tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    result.header.sanityCheck(result.tiled);
    return result;
}

// The channel each of R, G, B and A is read from ("" for none); grey files
// name their channel for R, G and B.
struct ChannelChoice {
    std::string source[4];
};

// Throws when the file has none of the channels read, or one of them is
// subsampled.
ChannelChoice chooseChannels(const Imf::ChannelList& channels) {
    ChannelChoice choice;
    std::string names;
    int count = 0;
    for (auto c = channels.begin(); c != channels.end(); ++c, ++count)
        names += (names.empty() ? "" : ", ") + std::string(c.name());
    if (channels.findChannel("R") && channels.findChannel("G") && channels.findChannel("B")) {
        choice.source[0] = "R";
        choice.source[1] = "G";
        choice.source[2] = "B";
    } else {
        const std::string grey = channels.findChannel("Y") ? "Y" : count == 1 ? channels.begin().name() : "";
        if (grey.empty())
            throw std::runtime_error("it has no R, G and B or Y channels (channels: " + names + ")");
        choice.source[0] = choice.source[1] = choice.source[2] = grey;
    }
    if (channels.findChannel("A")) choice.source[3] = "A";
    for (const std::string& name : choice.source) {
        const Imf::Channel* channel = name.empty() ? nullptr : channels.findChannel(name);
        if (channel && (channel->xSampling != 1 || channel->ySampling != 1))
            throw std::runtime_error("channel '" + name +
                                     "' is subsampled, which the renderer does not read");
    }
    return choice;
}

unsigned long long ceilDivide(unsigned long long a, unsigned long long b) {
    return (a + b - 1) / b;
}

// What the readers size from the header: the threads that read the file and
// the layout, checked against the limits.
struct Plan {
    ExrLayout layout;
    int threads = 0;  // the core library's decoding tasks, or the C++ reader's threads
};

Plan planRead(const std::vector<unsigned char>& bytes, const Header& file) {
    const Imf::Header& header = file.header;
    const Imath::Box2i window = header.dataWindow();
    const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
    const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
    const std::string size = pictureSizeProblem(width, height);
    if (!size.empty()) throw std::runtime_error(size);
    chooseChannels(header.channels());

    // Every channel of a block is decompressed, used or not.
    unsigned long long pixelBytes = 0;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c)
        pixelBytes += c.channel().type == Imf::HALF ? 2 : 4;
    unsigned long long blocks = 0, blockBytes = 0;
    if (file.tiled) {
        const Imf::TileDescription& tiles = header.tileDescription();
        const long long tileWidth = tiles.xSize, tileHeight = tiles.ySize;
        if (!pictureSizeProblem(tileWidth, tileHeight).empty())
            throw std::runtime_error("its tiles of " + std::to_string(tileWidth) + " x " +
                                     std::to_string(tileHeight) + " pixels are " + pictureLimitsText());
        blocks = ceilDivide(width, tileWidth) * ceilDivide(height, tileHeight);
        blockBytes = pixelBytes * tileWidth * tileHeight;  // OpenEXR sizes its buffers by whole tiles
    } else {
        const int lines = linesPerBlock(header.compression());
        blocks = ceilDivide(height, lines);
        blockBytes = pixelBytes * width * lines;
    }
    // Each core library task decodes a run of blocks with a pipeline of its
    // own. The C++ reader keeps two block buffers for each thread, one with
    // none: no more threads than half the blocks, so that no buffer is held
    // without a block to fill it.
    Plan plan;
    unsigned long long buffers = 0;
    if (coreDecompresses(header.compression())) {
        plan.threads = static_cast<int>(std::min<unsigned long long>(poolThreads(), blocks));
        buffers = plan.threads;
    } else {
        plan.threads = static_cast<int>(std::min<unsigned long long>(poolThreads(), blocks / 2));
        buffers = std::max(1, 2 * plan.threads);
    }
    plan.layout.width = static_cast<int>(width);
    plan.layout.height = static_cast<int>(height);
    // The offset table holds 8 bytes a block of every level, read from the
    // file: at most the file's bytes again.
    plan.layout.decodeBytes =
        2ull * bytes.size() + buffers * blockBufferBytes(header.compression(), blockBytes);
    return plan;
}

// The core library reports a failure's message on the failing thread,
// before the call returns.
std::string& lastMessage() {
    thread_local std::string message;
    return message;
}

// The file's bytes opened with OpenEXR's core library, which checks the
// place and size of every block it reads, and that the data of a block it
// decodes decompresses to exactly the bytes of its rows. Reading blocks is
// safe from several threads at once; the first failure is kept with its
// message.
class CoreFile {
  public:
    explicit CoreFile(const std::vector<unsigned char>& bytes) : bytes_(bytes) {
        exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
        init.user_data = this;
        init.read_fn = &CoreFile::read;
        init.size_fn = &CoreFile::size;
        init.error_handler_fn = &CoreFile::error;
        init.max_image_width = init.max_image_height = static_cast<int>(kMaxImageSide);
        init.max_tile_width = init.max_tile_height = static_cast<int>(kMaxImageSide);
        lastMessage().clear();
        const exr_result_t result = exr_start_read(&context_, "picture", &init);
        if (result != EXR_ERR_SUCCESS) {
            const std::string reason = failure(result);
            exr_finish(&context_);
            throw std::runtime_error(reason);
        }
    }
    ~CoreFile() { exr_finish(&context_); }
    CoreFile(const CoreFile&) = delete;
    CoreFile& operator=(const CoreFile&) = delete;

    exr_context_t context() const { return context_; }

    // Records the failure of the call for block chunk; false when result is
    // a failure. The block nearest the file's start decides the message.
    bool check(exr_result_t result, int chunk) {
        if (result == EXR_ERR_SUCCESS) return true;
        fail(lastMessage().empty() ? exr_get_error_code_as_string(result) : lastMessage(), chunk);
        return false;
    }
    void fail(const std::string& reason, int chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (chunk < failedChunk_) {
            failedChunk_ = chunk;
            message_ = reason;
        }
    }
    // Whether a block before chunk has failed: later ones need not be read.
    bool failedBefore(int chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        return failedChunk_ < chunk;
    }
    // A task's last call. The lock orders all the task did before the
    // reader's later calls (failure() first), as ThreadSanitizer can see:
    // the thread pool's own ordering lies inside OpenEXR, built without it.
    void taskEnded() { std::lock_guard<std::mutex> lock(mutex_); }
    // The first failure's message, or "" when nothing failed.
    std::string failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failedChunk_ != kNone ? message_ : std::string();
    }

  private:
    static constexpr int kNone = INT32_MAX;

    static std::string failure(exr_result_t result) {
        return lastMessage().empty() ? exr_get_error_code_as_string(result) : lastMessage();
    }

    static int64_t read(exr_const_context_t, void* self, void* buffer, uint64_t size, uint64_t offset,
                        exr_stream_error_func_ptr_t) {
        const std::vector<unsigned char>& bytes = static_cast<CoreFile*>(self)->bytes_;
        if (offset >= bytes.size()) return 0;
        const uint64_t count = std::min<uint64_t>(size, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, count);
        return static_cast<int64_t>(count);
    }
    static int64_t size(exr_const_context_t, void* self) {
        return static_cast<int64_t>(static_cast<CoreFile*>(self)->bytes_.size());
    }
    static void error(exr_const_context_t, exr_result_t, const char* message) { lastMessage() = message; }

    const std::vector<unsigned char>& bytes_;
    exr_context_t context_ = nullptr;
    std::mutex mutex_;
    std::string message_;      // guarded by mutex_
    int failedChunk_ = kNone;  // guarded by mutex_
};

// OpenEXR's C++ library reads the header the picture is sized from (and
// decodes the B44 and DWA kinds), its core library the header the blocks
// are checked and decoded with: the geometry of the two must be one. They
// differ only where the header is damaged (a value whose declared size is
// not its type's, a channel list with more past its end), and then no
// reading of it is right.
void checkOneReading(exr_const_context_t core, const Header& file) {
    auto differ = [](const std::string& what) {
        return std::runtime_error("its header is damaged: OpenEXR's two libraries read its " + what +
                                  " differently");
    };
    const Imf::Header& header = file.header;
    const Imath::Box2i& window = header.dataWindow();
    exr_attr_box2i_t coreWindow;
    if (exr_get_data_window(core, 0, &coreWindow) != EXR_ERR_SUCCESS || coreWindow.min.x != window.min.x ||
        coreWindow.min.y != window.min.y || coreWindow.max.x != window.max.x ||
        coreWindow.max.y != window.max.y)
        throw differ("data window");
    exr_compression_t compression;
    if (exr_get_compression(core, 0, &compression) != EXR_ERR_SUCCESS ||
        static_cast<int>(compression) != static_cast<int>(header.compression()))
        throw differ("compression");
    if (file.tiled) {
        const Imf::TileDescription& tiles = header.tileDescription();
        uint32_t width = 0, height = 0;
        exr_tile_level_mode_t levels;
        exr_tile_round_mode_t rounding;
        if (exr_get_tile_descriptor(core, 0, &width, &height, &levels, &rounding) != EXR_ERR_SUCCESS ||
            width != tiles.xSize || height != tiles.ySize || static_cast<int>(levels) != tiles.mode ||
            static_cast<int>(rounding) != tiles.roundingMode)
            throw differ("tiles");
    }
    const exr_attr_chlist_t* channels = nullptr;
    int count = 0;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) ++count;
    if (exr_get_channels(core, 0, &channels) != EXR_ERR_SUCCESS || channels->num_channels != count)
        throw differ("channels");
    for (int i = 0; i < channels->num_channels; ++i) {
        const exr_attr_chlist_entry_t& entry = channels->entries[i];
        const Imf::Channel* channel = header.channels().findChannel(
            std::string(entry.name.str, static_cast<size_t>(entry.name.length)));
        if (!channel || static_cast<int>(channel->type) != static_cast<int>(entry.pixel_type) ||
            channel->xSampling != entry.x_sampling || channel->ySampling != entry.y_sampling)
            throw differ("channels");
    }
}

// The core library reads the block offset table whole before any block,
// 8 bytes a block of every level: a table longer than the file is refused
// before the picture's memory is taken, so that a small file declaring a
// large picture costs neither.
void checkOffsetTable(exr_const_context_t core, const Header& file, size_t fileBytes) {
    int32_t blocks = 0;
    const exr_result_t result = exr_get_chunk_count(core, 0, &blocks);
    if (result != EXR_ERR_SUCCESS) throw std::runtime_error(exr_get_error_code_as_string(result));
    const unsigned long long tableBytes = 8ull * static_cast<uint32_t>(blocks);
    const size_t after = fileBytes - file.tableAt;
    if (tableBytes > after)
        throw std::runtime_error("the offset table of its " + std::to_string(blocks) + " blocks needs " +
                                 std::to_string(tableBytes) + " bytes, more than the " +
                                 std::to_string(after) + " bytes after its header");
}

// A file's header as both of OpenEXR's libraries read it, checked to be one
// reading, what the readers size from it, and the file opened with the core
// library for its blocks. No pixel memory is taken.
struct OpenedFile {
    Header checked;
    Plan plan;
    std::unique_ptr<CoreFile> core;
};

OpenedFile openFile(const std::vector<unsigned char>& bytes) {
    OpenedFile file{readHeader(bytes), {}, nullptr};
    file.plan = planRead(bytes, file.checked);
    file.core = std::make_unique<CoreFile>(bytes);
    checkOneReading(file.core->context(), file.checked);
    checkOffsetTable(file.core->context(), file.checked, bytes.size());
    return file;
}

// Turns a decompressed block into float samples for the channels whose
// decode_to_ptr is set, in the place of OpenEXR's own unpackers (3.1.5's
// for four interleaved half channels puts them in the wrong order). The
// block holds, row by row, each channel's samples of the row in the file's
// channel order, a subsampled channel on its rows only.
exr_result_t unpackBlock(exr_decode_pipeline_t* decoder) {
    const auto* in = static_cast<const uint8_t*>(decoder->unpacked_buffer);
    uint64_t left = decoder->chunk.unpacked_size;
    for (int y = 0; y < decoder->chunk.height; ++y) {
        const int row = decoder->chunk.start_y + y;
        for (int c = 0; c < decoder->channel_count; ++c) {
            const exr_coding_channel_info_t& channel = decoder->channels[c];
            if (channel.y_samples > 1 && row % channel.y_samples != 0) continue;
            const uint64_t bytes = static_cast<uint64_t>(channel.width) * channel.bytes_per_element;
            if (bytes > left) return EXR_ERR_CORRUPT_CHUNK;
            if (channel.decode_to_ptr) {
                auto* out = reinterpret_cast<float*>(channel.decode_to_ptr +
                                                     static_cast<size_t>(y) * channel.user_line_stride);
                const size_t stride = static_cast<size_t>(channel.user_pixel_stride) / sizeof(float);
                for (int x = 0; x < channel.width; ++x, out += stride) {
                    if (channel.data_type == EXR_PIXEL_HALF) {
                        half sample;
                        sample.setBits(static_cast<uint16_t>(in[2 * x] | in[2 * x + 1] << 8));
                        *out = sample;
                    } else {
                        const uint32_t bits = littleEndian32(&in[4 * x]);
                        if (channel.data_type == EXR_PIXEL_FLOAT)
                            std::memcpy(out, &bits, sizeof *out);
                        else
                            *out = static_cast<float>(bits);
                    }
                }
            }
            in += bytes;
            left -= bytes;
        }
    }
    return EXR_ERR_SUCCESS;
}

// Where blocks are decoded to: a picture of the data window, top-down (none:
// the blocks are only checked), and how block numbers map to blocks (tiles
// across a row of tiles, or runs of scan lines tileHeight high).
struct ChunkTarget {
    CoreFile* file;
    const ChannelChoice* choice;
    HostImage* image;
    int minX, minY;
    int tileWidth, tileHeight;  // tileWidth 0 for scan lines
    int tilesAcross;
};

class ChunkTask : public IlmThread::Task {
  public:
    ChunkTask(IlmThread::TaskGroup* group, ChunkTarget* target, int first, int end)
        : IlmThread::Task(group), target_(*target), first_(first), end_(end) {}

    void execute() override {
        CoreFile& file = *target_.file;
        exr_const_context_t context = file.context();
        exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
        bool started = false;
        for (int chunk = first_; chunk < end_ && !file.failedBefore(chunk); ++chunk) {
            lastMessage().clear();
            exr_chunk_info_t info;
            int x0 = 0, y0 = 0;  // the block's first pixel, from the data window's corner
            if (target_.tileWidth > 0) {
                const int tx = chunk % target_.tilesAcross, ty = chunk / target_.tilesAcross;
                x0 = tx * target_.tileWidth;
                y0 = ty * target_.tileHeight;
                if (!file.check(exr_read_tile_chunk_info(context, 0, tx, ty, 0, 0, &info), chunk)) break;
            } else {
                y0 = chunk * target_.tileHeight;
                if (!file.check(exr_read_scanline_chunk_info(context, 0, target_.minY + y0, &info), chunk))
                    break;
            }
            // The core library takes a short uncompressed block as it stands.
            if (info.compression == EXR_COMPRESSION_NONE && info.packed_size != info.unpacked_size) {
                file.fail(shortBlock(info, x0, y0), chunk);
                break;
            }
            if (!target_.image) continue;
            const exr_result_t prepared = started ? exr_decoding_update(context, 0, &info, &decoder)
                                                  : exr_decoding_initialize(context, 0, &info, &decoder);
            if (!file.check(prepared, chunk)) break;
            started = true;
            if (!point(decoder, x0, y0)) {
                file.fail(
                    "damaged image data: " + blockName(x0, y0) + " does not fit its place in the picture",
                    chunk);
                break;
            }
            if (!file.check(exr_decoding_choose_default_routines(context, 0, &decoder), chunk)) break;
            // None when the samples are read straight into the picture.
            if (decoder.unpack_and_convert_fn) decoder.unpack_and_convert_fn = &unpackBlock;
            if (!file.check(exr_decoding_run(context, 0, &decoder), chunk)) break;
        }
        if (started) exr_decoding_destroy(context, &decoder);
        file.taskEnded();
    }

  private:
    // The block whose first pixel is (x0, y0) from the data window's corner,
    // as messages name it.
    std::string blockName(int x0, int y0) const {
        if (target_.tileWidth == 0) return "the block of rows from y = " + std::to_string(target_.minY + y0);
        return "tile (" + std::to_string(x0 / target_.tileWidth) + ", " +
               std::to_string(y0 / target_.tileHeight) + ") of level (0, 0)";
    }

    std::string shortBlock(const exr_chunk_info_t& info, int x0, int y0) const {
        return "not enough image data: " + blockName(x0, y0) + " holds " + std::to_string(info.packed_size) +
               " of its " + std::to_string(info.unpacked_size) + " bytes";
    }

    // Points each channel the picture uses at its samples; the others are
    // decompressed but not unpacked. Every write is bounded by the picture:
    // false, to decode nothing, where the block as the core library decodes
    // it is not the picture's block at (x0, y0), in place or size, or a
    // channel the picture uses does not hold a sample for each of its pixels.
    bool point(exr_decode_pipeline_t& decoder, int x0, int y0) {
        HostImage& image = *target_.image;
        const exr_chunk_info_t& block = decoder.chunk;
        // The core library places a tile by its column and row of tiles, a
        // block of rows by its first pixel.
        const bool tiled = target_.tileWidth > 0;
        const bool placed =
            tiled ? block.start_x == x0 / target_.tileWidth && block.start_y == y0 / target_.tileHeight &&
                        block.level_x == 0 && block.level_y == 0
                  : block.start_x == target_.minX && int64_t{block.start_y} - target_.minY == y0;
        const int width = tiled ? std::min(target_.tileWidth, image.width - x0) : image.width;
        const int height = std::min(target_.tileHeight, image.height - y0);
        if (!placed || block.width != width || block.height != height) return false;
        const size_t pixelBytes = 4 * sizeof(float);
        for (int c = 0; c < decoder.channel_count; ++c) {
            exr_coding_channel_info_t& channel = decoder.channels[c];
            channel.decode_to_ptr = nullptr;
            for (int k = 0; k < 4; ++k) {
                if (target_.choice->source[k] != channel.channel_name) continue;
                if (channel.width != block.width || channel.height != block.height ||
                    channel.x_samples != 1 || channel.y_samples != 1)
                    return false;
                channel.decode_to_ptr = reinterpret_cast<uint8_t*>(image.pixels.data() + k) +
                                        (static_cast<size_t>(y0) * image.width + x0) * pixelBytes;
                channel.user_pixel_stride = static_cast<int32_t>(pixelBytes);
                channel.user_line_stride = static_cast<int32_t>(pixelBytes * image.width);
                channel.user_data_type = EXR_PIXEL_FLOAT;
                channel.user_bytes_per_element = sizeof(float);
                break;  // a grey channel is decoded to R and copied
            }
        }
        return true;
    }

    const ChunkTarget target_;
    const int first_, end_;
};

// Reads every block of level 0 with OpenEXR's core library, which checks
// its place and size, and decodes it into image when there is one: each of
// tasks takes a run of blocks, with a pipeline of its own.
void readBlocks(CoreFile& file, const Header& checked, int tasks, const ChannelChoice& choice,
                HostImage* image) {
    const Imath::Box2i window = checked.header.dataWindow();
    const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
    const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
    ChunkTarget target{&file, &choice, image, window.min.x, window.min.y, 0, 0, 1};
    int chunks = 0;
    if (checked.tiled) {
        const Imf::TileDescription& tiles = checked.header.tileDescription();
        target.tileWidth = static_cast<int>(tiles.xSize);
        target.tileHeight = static_cast<int>(tiles.ySize);
        target.tilesAcross = static_cast<int>(ceilDivide(width, tiles.xSize));
        chunks = target.tilesAcross * static_cast<int>(ceilDivide(height, tiles.ySize));
    } else {
        target.tileHeight = linesPerBlock(checked.header.compression());
        chunks = static_cast<int>(ceilDivide(height, target.tileHeight));
    }
    {
        IlmThread::TaskGroup group;  // waits for the tasks as it goes
        for (int t = 0; t < tasks; ++t)
            IlmThread::ThreadPool::addGlobalTask(
                new ChunkTask(&group, &target, chunks * t / tasks, chunks * (t + 1) / tasks));
    }
    const std::string failure = file.failure();
    if (!failure.empty()) throw std::runtime_error(failure);
}

// Decodes the picture's channels into image, top-down, with OpenEXR's C++
// library on threads of its global pool (none: on this one): level 0 of a
// tiled file. Its blocks have been checked (readBlocks): the C++ library
// would take a block of no bytes as one it has decoded. It reads the header
// again from the same bytes, as readHeader did, so it writes only within
// the data window the picture was sized from.
void decodeWithCxx(const std::vector<unsigned char>& bytes, const std::string& name, const Header& checked,
                   int threads, const ChannelChoice& choice, HostImage& image) {
    const Imath::Box2i window = checked.header.dataWindow();
    const size_t pixelBytes = 4 * sizeof(float);
    Imf::FrameBuffer frame;
    for (int k = 0; k < 4; ++k)
        if (!choice.source[k].empty() && (k == 0 || choice.source[k] != choice.source[0]))
            frame.insert(choice.source[k], Imf::Slice::Make(Imf::FLOAT, image.pixels.data() + k, window,
                                                            pixelBytes, pixelBytes * image.width));
    MemoryStream stream(bytes, name);
    if (checked.tiled) {
        Imf::TiledInputFile file(stream, threads);
        file.setFrameBuffer(frame);
        file.readTiles(0, file.numXTiles(0) - 1, 0, file.numYTiles(0) - 1, 0, 0);
    } else {
        Imf::InputFile file(stream, threads);
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
    }
}

}  // namespace

ExrLayout readExrLayout(const std::vector<unsigned char>& bytes) {
    return openFile(bytes).plan.layout;
}

HostImage readExr(const std::vector<unsigned char>& bytes, const std::string& name) {
    const OpenedFile file = openFile(bytes);
    const Header& checked = file.checked;
    const Plan& plan = file.plan;
    const ChannelChoice choice = chooseChannels(checked.header.channels());
    // Decoded top-down, as the file's rows run; turned over below.
    HostImage image(plan.layout.width, plan.layout.height);
    if (coreDecompresses(checked.header.compression())) {
        readBlocks(*file.core, checked, std::max(1, plan.threads), choice, &image);
    } else {
        readBlocks(*file.core, checked, poolThreads(), choice, nullptr);
        decodeWithCxx(bytes, name, checked, plan.threads, choice, image);
    }

    // A channel read for several of R, G, B and A was decoded to the first.
    const bool opaque = choice.source[3].empty();
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        for (int k = 1; k < 4; ++k)
            if (choice.source[k] == choice.source[0]) image.pixels[i + k] = image.pixels[i];
        if (opaque) image.pixels[i + 3] = 1.0f;
    }
    const size_t rowFloats = static_cast<size_t>(image.width) * 4;
    for (int y = 0; y < image.height / 2; ++y)
        std::swap_ranges(image.pixel(0, y), image.pixel(0, y) + rowFloats,
                         image.pixel(0, image.height - 1 - y));
    return image;
}

int writeExr(int fd, const PictureRows& picture) {
    DescriptorStream stream(fd);
    try {
        Imf::Header header(picture.width, picture.height);
        header.compression() = Imf::ZIP_COMPRESSION;
        static const char* const kChannels[4] = {"R", "G", "B", "A"};
        for (const char* name : kChannels) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(stream, header, poolThreads());
        // A block of rows at a time, top-down as the file's rows run.
        const int blockRows = linesPerBlock(Imf::ZIP_COMPRESSION);
        const size_t rowFloats = static_cast<size_t>(picture.width) * 4;
        std::vector<float> rows(rowFloats * static_cast<size_t>(blockRows));
        for (int top = 0; top < picture.height; top += blockRows) {
            const int count = std::min(blockRows, picture.height - top);
            for (int j = 0; j < count; ++j)
                picture.read(picture.height - 1 - (top + j), &rows[rowFloats * j]);
            const Imath::Box2i block(Imath::V2i(0, top), Imath::V2i(picture.width - 1, top + count - 1));
            Imf::FrameBuffer frame;
            for (int k = 0; k < 4; ++k)
                frame.insert(kChannels[k], Imf::Slice::Make(Imf::FLOAT, rows.data() + k, block,
                                                            4 * sizeof(float), rowFloats * sizeof(float)));
            file.setFrameBuffer(frame);
            file.writePixels(count);
        }
    } catch (const std::exception& e) {
        if (stream.failure() != 0) return stream.failure();
        throw std::runtime_error(e.what());
    }
    return stream.failure();
}

}  // namespace ofxhost
