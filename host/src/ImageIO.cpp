#include "ofxhost/ImageIO.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ExrFile.h"
#include "FileDescriptor.h"
#include "InflateCount.h"
#include "OutputChecks.h"
#include "PictureLimits.h"
#include "WriteAll.h"
#include "ofxhost/HostError.h"

namespace ofxhost {

namespace {

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

HostError readError(const std::string& path, const std::string& reason) {
    return HostError("cannot read image '" + path + "': " + reason);
}

// The declared size is checked before any pixel memory is taken.
void checkSize(const std::string& path, long long width, long long height) {
    const std::string problem = pictureSizeProblem(width, height);
    if (!problem.empty()) throw readError(path, problem);
}

// Reads up to size bytes; returns the count read (less at the end of the
// file) or -1 with errno set.
ssize_t readUpTo(int fd, unsigned char* to, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, to + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

uint32_t bigEndian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// --- PNG ---------------------------------------------------------------------

// Deflate turns one byte into at most 1032: no picture's data is shorter
// than its samples' bytes over this.
constexpr unsigned long long kMaxDeflateRatio = 1032;
// No ancillary chunk is kept (libpng's count includes one), and no chunk
// the renderer uses is larger than a full palette.
constexpr png_uint_32 kPngKeptChunks = 1;
constexpr png_alloc_size_t kPngChunkBytes = 4096;
// The rows libpng holds while it decodes: the current one and the one before
// it, which the filters read.
constexpr unsigned long long kPngRowBuffers = 2;
// The image data inflated past the picture's rows to reach the stream's
// end, where zlib checks it; a stream that goes on further is not inflated.
constexpr unsigned long long kPngDataPastTheRows = 4096;

// A chunk as the file holds it: held, the bytes of its data in the file, is
// less than its declared length only for a chunk that runs past the end.
struct PngChunk {
    const unsigned char* type;  // 4 bytes
    size_t data;                // where its data starts in the file
    size_t length;
    size_t held;
};

// Calls take(chunk) for each chunk after the signature, in order, up to IEND
// or a chunk that runs past the file's end; reads no data.
template <typename Take>
void forEachPngChunk(const std::vector<unsigned char>& bytes, Take take) {
    for (size_t at = 8; bytes.size() - at >= 8;) {
        const size_t length = bigEndian32(&bytes[at]);
        const PngChunk chunk{&bytes[at + 4], at + 8, length, std::min(length, bytes.size() - at - 8)};
        take(chunk);
        if (std::memcmp(chunk.type, "IEND", 4) == 0 || chunk.held < chunk.length) break;
        at = chunk.data + chunk.length + 4;
        if (at > bytes.size()) break;
    }
}

// Calls take(data, size) for the bytes of each IDAT chunk of the first run
// of them, the compressed picture data, in order: only the bytes the file
// holds, whatever length a chunk declares. Data chunks after another chunk
// are no part of the picture: a file is not to have them, and libpng passes
// over them, as the decoder does.
template <typename Take>
void forEachPngData(const std::vector<unsigned char>& bytes, Take take) {
    enum { Before, Within, After } run = Before;
    forEachPngChunk(bytes, [&](const PngChunk& chunk) {
        const bool data = std::memcmp(chunk.type, "IDAT", 4) == 0;
        if (data && run != After) {
            run = Within;
            take(&bytes[chunk.data], chunk.held);
        } else if (!data && run == Within) {
            run = After;
        }
    });
}

// The file's bytes less the data of a chunk that runs past its end: no
// reading can finish that chunk, and libpng would copy whatever of it it is
// given while it waits for the rest.
size_t pngBytesToFeed(const std::vector<unsigned char>& bytes) {
    size_t end = bytes.size();
    forEachPngChunk(bytes, [&](const PngChunk& chunk) {
        if (chunk.held < chunk.length) end = chunk.data;
    });
    return end;
}

// What the inflated data of a picture holds: its rows, each with its filter
// byte, or when interlaced the rows of each of the seven passes.
unsigned long long imageDataBytes(png_uint_32 width, png_uint_32 height, int bitsPerPixel, bool interlaced) {
    if (!interlaced) return height * (1 + (static_cast<unsigned long long>(width) * bitsPerPixel + 7) / 8);
    unsigned long long total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const unsigned long long columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
        if (columns > 0 && rows > 0) total += rows * (1 + (columns * bitsPerPixel + 7) / 8);
    }
    return total;
}

void pngWarning(png_structp, png_const_charp) {}

// Feeds size bytes to libpng's progressive reader; false on a libpng error,
// whose message the error handler has kept. It holds no object with a
// destructor, for the long jump; nor do the callbacks libpng calls from it.
bool pngFeed(png_structp png, png_infop info, const unsigned char* bytes, size_t size) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_process_data(png, info, const_cast<png_bytep>(bytes), size);  // libpng only reads them
    return true;
}

// libpng's read structures, freed whatever the reader's constructor got to.
struct PngReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReadStructs() = default;
    ~PngReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    PngReadStructs(const PngReadStructs&) = delete;
    PngReadStructs& operator=(const PngReadStructs&) = delete;
};

// A PNG file's bytes read with libpng's progressive reader, which is given
// the whole file at once (pngBytesToFeed), so that it copies no chunk. It
// inflates the image data only until the picture's last row is complete and
// passes over the rest of the stream, checking its chunks' CRCs: reading
// costs time in proportion to the picture and the file. Chunks other than
// IHDR, PLTE, tRNS, IDAT and IEND are skipped unread, whatever length they
// declare, and none is kept.
class PngDecoder : PngReadStructs {
  public:
    // Reads the chunks before the image data, sets the transforms and checks
    // the header: throws on a damaged header, a picture beyond the limits or
    // a layout the transforms do not make RGBA of 8 or 16 bits.
    explicit PngDecoder(const ImageFile& file) : file_(file), fed_(pngBytesToFeed(file.bytes)) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, pngWarning);
        if (png) info = png_create_info_struct(png);
        if (!png || !info) throw readError(file.path, "out of memory");
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        png_set_chunk_cache_max(png, kPngKeptChunks);
        png_set_chunk_malloc_max(png, kPngChunkBytes);
        png_set_progressive_read_fn(png, this, onHeader, onRow, onEnd);
        if (!pngFeed(png, info, file.bytes.data(), fed_)) throw readError(file.path, error_);
        if (!headerRead_) throw readError(file.path, "the file ends early");
        checkSize(file.path, width, height);
        const int depth = png_get_bit_depth(png, info);
        if (png_get_channels(png, info) != 4 || (depth != 8 && depth != 16) ||
            png_get_rowbytes(png, info) != 4ull * width * (depth / 8))
            throw readError(file.path, "unsupported PNG layout");
        wide_ = depth == 16;
    }
    // The bytes of a decoded row: RGBA, 8 or 16 bits a sample.
    size_t rowBytes() const { return png_get_rowbytes(png, info); }

    // The header as the file declares it, before the transforms.
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int filePixelBits = 0;
    bool interlaced = false;

    // The picture, bottom-up. Rows are decoded into it as they arrive, so a
    // file whose data ends early has cost only the rows it held. An
    // interlaced picture is complete only after its last pass: that its data
    // suffices, openPng has checked.
    HostImage decode() {
        HostImage image;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.pixels.reserve(samplesPerRow() * height);  // address space only, until rows are written
        // Every pass revisits every row: the samples are kept until the last.
        if (interlaced) passes_.assign(rowBytes() * height, 0);
        image_ = &image;
        const bool fed = pngFeed(png, info, file_.bytes.data() + resumeAt_, fed_ - resumeAt_);
        image_ = nullptr;
        if (!fed) throw readError(file_.path, error_);
        if (!ended_) throw readError(file_.path, "the file ends early");
        if (interlaced)
            for (png_uint_32 y = 0; y < height; ++y) append(image, &passes_[y * rowBytes()]);
        if (image.pixels.size() < samplesPerRow() * height)
            throw readError(file_.path, "Not enough image data");
        // File rows are top-down, the picture's bottom-up.
        for (png_uint_32 y = 0; y < height / 2; ++y)
            std::swap_ranges(image.pixel(0, static_cast<int>(y)),
                             image.pixel(0, static_cast<int>(y)) + samplesPerRow(),
                             image.pixel(0, static_cast<int>(height - 1 - y)));
        return image;
    }

  private:
    size_t samplesPerRow() const { return static_cast<size_t>(width) * 4; }

    // 8-bit samples read as value / 255, 16-bit samples as value / 65535.
    // The picture's memory was reserved: this allocates nothing and throws
    // nothing, as libpng's callbacks must not.
    void append(HostImage& image, const unsigned char* in) const {
        const size_t samples = samplesPerRow();
        const size_t at = image.pixels.size();
        image.pixels.resize(at + samples);
        float* out = &image.pixels[at];
        for (size_t i = 0; i < samples; ++i) {
            if (wide_) {
                uint16_t v;
                std::memcpy(&v, &in[i * 2], 2);
                out[i] = v / 65535.0f;
            } else {
                out[i] = in[i] / 255.0f;
            }
        }
    }

    // At the first IDAT chunk. Reading pauses here, so that the constructor
    // checks the header before any image data is inflated. The transforms
    // are set here, as libpng sizes its rows on return: raw samples, no
    // transfer curve, palettes and grey expanded to RGB, a missing alpha
    // filled opaque, 16-bit samples in the machine's byte order. libpng
    // calls this again at each IDAT chunk that follows a chunk of another
    // kind; the picture's stream has ended by then (else libpng has refused
    // the file), and that data is passed over.
    static void onHeader(png_structp png, png_infop info) {
        auto* self = static_cast<PngDecoder*>(png_get_progressive_ptr(png));
        if (self->headerRead_) return;
        self->width = png_get_image_width(png, info);
        self->height = png_get_image_height(png, info);
        self->filePixelBits = png_get_channels(png, info) * png_get_bit_depth(png, info);
        self->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        self->headerRead_ = true;
        self->resumeAt_ = self->fed_ - png_process_data_pause(png, 0);
        // The constructor refuses such a picture before reading further.
        if (!withinPictureLimits(self->width, self->height)) return;
        const int colorType = png_get_color_type(png, info);
        png_set_expand(png);
        if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
        if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
        if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // the machine is little-endian
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
    }

    // A row of a plain picture, in order; for an interlaced one, what a pass
    // adds to a row (row is null when it adds nothing).
    static void onRow(png_structp png, png_bytep row, png_uint_32 number, int) {
        auto* self = static_cast<PngDecoder*>(png_get_progressive_ptr(png));
        if (!row) return;
        if (self->interlaced)
            png_progressive_combine_row(png, &self->passes_[number * self->rowBytes()], row);
        else
            self->append(*self->image_, row);
    }

    static void onEnd(png_structp png, png_infop) {
        static_cast<PngDecoder*>(png_get_progressive_ptr(png))->ended_ = true;
    }

    // Keeps libpng's message for the failing call, which returns false.
    static void onError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
        std::snprintf(self->error_, sizeof self->error_, "%s", message);
        png_longjmp(png, 1);
    }

    const ImageFile& file_;
    const size_t fed_;  // the bytes given to libpng
    char error_[256] = "";
    bool headerRead_ = false;
    size_t resumeAt_ = 0;                // where the image data starts, once the header is read
    bool wide_ = false;                  // 16-bit samples
    HostImage* image_ = nullptr;         // where rows go while decode feeds libpng
    std::vector<unsigned char> passes_;  // an interlaced picture's rows, as decoded
    bool ended_ = false;                 // IEND read
};

// The header's size, and a file too short for the pixels it declares
// refused before any pixel memory is taken.
void openPng(ImageFile& file) {
    const PngDecoder decoder(file);
    const png_uint_32 width = decoder.width, height = decoder.height;
    const unsigned long long sampleBits =
        static_cast<unsigned long long>(width) * height * decoder.filePixelBits;
    unsigned long long data = 0;
    forEachPngData(file.bytes, [&](const unsigned char*, size_t size) { data += size; });
    const std::string pixels = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (data * kMaxDeflateRatio < sampleBits / 8)
        throw readError(file.path, "its " + std::to_string(data) + " bytes of image data cannot hold the " +
                                       pixels + " it declares");
    // The picture's data is inflated here, and at most kPngDataPastTheRows
    // more. An interlaced picture is decoded whole before any row is
    // complete, so its memory is taken only once its data is known to
    // suffice. libpng stops inflating at the last row: where the stream ends
    // within the bytes past it, its check is verified here.
    const unsigned long long needed =
        imageDataBytes(width, height, decoder.filePixelBits, decoder.interlaced);
    InflateCount inflated(needed + kPngDataPastTheRows);
    forEachPngData(file.bytes, [&](const unsigned char* bytes, size_t size) { inflated.feed(bytes, size); });
    if (decoder.interlaced && inflated.bytes() < needed)
        throw readError(file.path, "not enough image data: it inflates to " +
                                       std::to_string(inflated.bytes()) + " of the " +
                                       std::to_string(needed) + " bytes its " + pixels + " need");
    // A stream that breaks within the rows libpng reports as it decodes them.
    if (!inflated.failure().empty() && inflated.bytes() >= needed)
        throw readError(file.path, "its image data is damaged: " + inflated.failure());
    file.width = static_cast<int>(width);
    file.height = static_cast<int>(height);
    // The file's bytes, libpng's rows, and the decoded rows of an interlaced
    // picture.
    file.decodeBytes =
        file.bytes.size() + decoder.rowBytes() * (kPngRowBuffers + (decoder.interlaced ? height : 0));
}

HostImage readPng(const ImageFile& file) {
    return PngDecoder(file).decode();
}

// --- Writing -----------------------------------------------------------------

struct PngSink {
    int fd;
    int failure = 0;
    char error[256] = "";
};

void pngWriteError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->error, sizeof sink->error, "%s", message);
    png_longjmp(png, 1);
}

void pngWriteData(png_structp png, png_bytep data, size_t size) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->failure = writeAll(sink->fd, data, size);
    if (sink->failure != 0) png_error(png, std::strerror(sink->failure));
}

void pngFlushData(png_structp) {}

// The rows top-down as 8-bit RGBA; false on a libpng error. It holds no
// object with a destructor, for the long jump.
bool pngWriteRows(png_structp png, png_infop info, const PictureRows& picture, float* floats,
                  png_bytep bytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    const size_t samples = static_cast<size_t>(picture.width) * 4;
    for (int y = picture.height - 1; y >= 0; --y) {
        picture.read(y, floats);
        for (size_t i = 0; i < samples; ++i) {
            const float v = std::isnan(floats[i]) ? 0.0f : std::min(1.0f, std::max(0.0f, floats[i]));
            bytes[i] = static_cast<unsigned char>(std::lround(v * 255.0f));
        }
        png_write_row(png, bytes);
    }
    png_write_end(png, info);
    return true;
}

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Returns 0 or the errno of a failed write; throws on an encoder failure.
int encodePng(int fd, const std::string& path, const PictureRows& picture) {
    PngSink sink{fd};
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngWriteError, pngWarning);
    if (writer.png) writer.info = png_create_info_struct(writer.png);
    if (!writer.png || !writer.info) throw writeError(path, "out of memory");
    png_set_write_fn(writer.png, &sink, pngWriteData, pngFlushData);
    std::vector<float> floats(static_cast<size_t>(picture.width) * 4);
    std::vector<png_byte> bytes(floats.size());
    if (pngWriteRows(writer.png, writer.info, picture, floats.data(), bytes.data())) return 0;
    if (sink.failure != 0) return sink.failure;
    throw writeError(path, sink.error);
}

// What a temporary name adds to the file's name: ".", ".XXXXXX".
constexpr size_t kTemporaryNameExtra = 8;

// A new file in the folder of the file the path names, created exclusively,
// written in full, flushed to disk and then renamed over that file. The
// replaced file's permission bits are kept; a new one gets the mode a new
// file gets. On any failure the temporary file is removed and an existing
// file is untouched. Before the file is made, the write asks what the
// up-front check asks, in the same order, and gives the same reason: that the
// rename, and so the removal, will be allowed, and that the folder takes the
// file and has a block for it; only an obstacle that no call of the system
// shows is met later. encode returns 0 or the errno of a failed write.
void replaceFile(const std::string& path, const std::function<int(int fd)>& encode) {
    const OutputTarget target = resolveTarget(path);
    if (const int refusal = replacementRefusal(target)) throw writeError(path, std::strerror(refusal));
    const std::string folder = folderOf(target.file);
    if (const int refusal = creationRefusal(folder)) throw writeError(path, std::strerror(refusal));
    // ".NAME.XXXXXX", NAME cut short where the folder's longest name is.
    const long nameMax = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const size_t longest = nameMax > 0 ? static_cast<size_t>(nameMax) : NAME_MAX;
    std::string name = target.file.substr(folder.size());
    if (name.size() + kTemporaryNameExtra > longest) name.resize(longest - kTemporaryNameExtra);
    std::string temporary = folder + "." + name + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) throw writeError(path, std::strerror(errno));
    mode_t mode = target.status.mode & 0777;
    if (!target.exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int failure = fchmod(fd, mode) == 0 ? 0 : errno;
    try {
        if (failure == 0) failure = encode(fd);
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && std::rename(temporary.c_str(), target.file.c_str()) != 0) failure = errno;
    if (failure != 0) {
        unlink(temporary.c_str());
        throw writeError(path, std::strerror(failure));
    }
}

}  // namespace

ImageFile openImage(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext != "exr" && ext != "png") throw readError(path, "unsupported format (use .exr or .png)");
    ImageFile file;
    file.path = path;
    file.exr = ext == "exr";
    // Only a regular file is opened for reading: opening a FIFO would wait
    // for a writer, and a device could stream without end.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) throw readError(path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw readError(path, notRegularReason(info.st_mode));
    // Non-blocking in case the path names something else by now.
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw readError(path, std::strerror(errno));
    if (fstat(fd.get(), &info) != 0) throw readError(path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw readError(path, notRegularReason(info.st_mode));

    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static const unsigned char kExr[4] = {0x76, 0x2f, 0x31, 0x01};
    const size_t signatureBytes = file.exr ? sizeof kExr : sizeof kPng;
    unsigned char signature[8];
    const ssize_t got = readUpTo(fd.get(), signature, signatureBytes);
    if (got < 0) throw readError(path, std::strerror(errno));
    if (static_cast<size_t>(got) < signatureBytes ||
        std::memcmp(signature, file.exr ? kExr : kPng, signatureBytes) != 0)
        throw readError(path, file.exr ? "not an EXR file" : "not a PNG file");
    const long long limit = file.exr ? kMaxExrFileBytes : kMaxPngFileBytes;
    if (info.st_size > limit)
        throw readError(path, "it is " + std::to_string(info.st_size) + " bytes, more than " +
                                  (file.exr ? "an EXR" : "a PNG") + " of the largest picture read needs (" +
                                  std::to_string(limit) + " bytes)");

    // The size found above: a file that grows meanwhile is read no further.
    file.bytes.resize(static_cast<size_t>(std::max<long long>(info.st_size, signatureBytes)));
    std::memcpy(file.bytes.data(), signature, signatureBytes);
    const ssize_t rest =
        readUpTo(fd.get(), file.bytes.data() + signatureBytes, file.bytes.size() - signatureBytes);
    if (rest < 0) throw readError(path, std::strerror(errno));
    file.bytes.resize(signatureBytes + static_cast<size_t>(rest));

    if (file.exr) {
        try {
            const ExrLayout layout = readExrLayout(file.bytes);
            file.width = layout.width;
            file.height = layout.height;
            file.decodeBytes = layout.decodeBytes;
        } catch (const std::exception& e) {
            throw readError(path, e.what());
        }
    } else {
        openPng(file);
    }
    return file;
}

HostImage decodeImage(ImageFile&& file) {
    const ImageFile owned = std::move(file);
    if (!owned.exr) return readPng(owned);
    try {
        return readExr(owned.bytes, owned.path);
    } catch (const std::exception& e) {
        throw readError(owned.path, e.what());
    }
}

HostImage readImage(const std::string& path) {
    return decodeImage(openImage(path));
}

void checkImageFormat(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext != "exr" && ext != "png") throw writeError(path, "unsupported format (use .exr or .png)");
}

void OutputFileCheck::operator()(const std::string& path) {
    checkImageFormat(path);
    // In the write's order: the target, the rename over it, then the
    // temporary file in its folder and a block for it, so that a path the
    // write would refuse for two reasons gets the reason the write gives.
    const OutputTarget target = resolveTarget(path);
    if (const int refusal = replacementRefusal(target)) throw writeError(path, std::strerror(refusal));
    std::string folder = folderOf(target.file);
    if (folder == creatableIn_) return;
    if (const int refusal = creationRefusal(folder)) throw writeError(path, std::strerror(refusal));
    creatableIn_ = std::move(folder);
}

void writeImage(const std::string& path, const PictureRows& picture) {
    checkImageFormat(path);
    if (picture.width <= 0 || picture.height <= 0) throw writeError(path, "the picture has no pixels");
    const bool exr = lowerExtension(path) == "exr";
    replaceFile(path, [&](int fd) {
        if (!exr) return encodePng(fd, path, picture);
        try {
            return writeExr(fd, picture);
        } catch (const std::exception& e) {
            throw writeError(path, e.what());
        }
    });
}

void writeImage(const std::string& path, const HostImage& image) {
    PictureRows rows;
    rows.width = image.width;
    rows.height = image.height;
    rows.read = [&image](int row, float* rgba) {
        std::memcpy(rgba, image.pixel(0, row), static_cast<size_t>(image.width) * 4 * sizeof(float));
    };
    writeImage(path, rows);
}

}  // namespace ofxhost
