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
#include "InflateCount.h"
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

HostError writeError(const std::string& path, const std::string& reason) {
    return HostError("cannot write image '" + path + "': " + reason);
}

// Why a file of this mode is not read or replaced: a folder gives the
// system's reason, anything else that is not a regular file is named.
std::string notRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something";
    return std::string("it is ") + kind + ", not a regular file";
}

// The declared size is checked before any pixel memory is taken.
void checkSize(const std::string& path, long long width, long long height) {
    const std::string problem = pictureSizeProblem(width, height);
    if (!problem.empty()) throw readError(path, problem);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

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
// The rows a PNG reading holds at once besides an interlaced picture's.
constexpr unsigned long long kPngRowBuffers = 3;

struct PngSource {
    const std::vector<unsigned char>* bytes;
    size_t offset = 0;
    char error[256] = "";
};

void pngError(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->error, sizeof source->error, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, size_t size) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (size > source->bytes->size() - source->offset) png_error(png, "the file ends early");
    std::memcpy(out, source->bytes->data() + source->offset, size);
    source->offset += size;
}

// The libpng calls that may long-jump on an error; they hold no object with
// a destructor. Each returns false with the reason in the source's error.
bool pngReadHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// Raw samples, no transfer curve: palettes and grey expanded to RGB, a
// missing alpha filled opaque, 16-bit samples in the machine's byte order.
// Returns the number of interlace passes, 0 on an error.
int pngSetTransforms(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return 0;
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // the machine is little-endian
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

bool pngReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool pngReadImage(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

bool pngReadEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, nullptr);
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

struct PngReader : PngReadStructs {
    PngSource source;
    explicit PngReader(const ImageFile& file) {
        source.bytes = &file.bytes;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngError, pngWarning);
        if (png) info = png_create_info_struct(png);
        if (!png || !info) throw readError(file.path, "out of memory");
        png_set_read_fn(png, &source, pngRead);
        // Only IHDR, PLTE, tRNS, IDAT and IEND are used: every other chunk is
        // skipped unread, whatever length it declares, and none is kept.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        png_set_chunk_cache_max(png, kPngKeptChunks);
        png_set_chunk_malloc_max(png, kPngChunkBytes);
        if (!pngReadHeader(png, info)) throw readError(file.path, source.error);
    }
};

// Calls take(data, size) for the bytes of each IDAT chunk, the compressed
// picture data, in order: only the bytes the file holds, whatever length a
// chunk declares.
template <typename Take>
void forEachPngData(const std::vector<unsigned char>& bytes, Take take) {
    for (size_t at = 8; bytes.size() - at >= 8;) {
        const size_t length = bigEndian32(&bytes[at]);
        const unsigned char* type = &bytes[at + 4];
        const size_t held = std::min(length, bytes.size() - at - 8);
        if (std::memcmp(type, "IDAT", 4) == 0) take(&bytes[at + 8], held);
        if (std::memcmp(type, "IEND", 4) == 0 || held < length) break;
        at += 8 + length + 4;
        if (at > bytes.size()) break;
    }
}

// What the inflated data of an interlaced picture holds: the rows of each
// of the seven passes, each row with its filter byte.
unsigned long long interlacedDataBytes(png_uint_32 width, png_uint_32 height, int bitsPerPixel) {
    unsigned long long total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const unsigned long long columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
        if (columns > 0 && rows > 0) total += rows * (1 + (columns * bitsPerPixel + 7) / 8);
    }
    return total;
}

// The header's size, and a file too short for the pixels it declares
// refused before any pixel memory is taken.
void openPng(ImageFile& file) {
    PngReader reader(file);
    const png_uint_32 width = png_get_image_width(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    checkSize(file.path, width, height);
    const int pixelBits =
        png_get_channels(reader.png, reader.info) * png_get_bit_depth(reader.png, reader.info);
    const unsigned long long sampleBits = static_cast<unsigned long long>(width) * height * pixelBits;
    unsigned long long data = 0;
    forEachPngData(file.bytes, [&](const unsigned char*, size_t size) { data += size; });
    const std::string pixels = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (data * kMaxDeflateRatio < sampleBits / 8)
        throw readError(file.path, "its " + std::to_string(data) + " bytes of image data cannot hold the " +
                                       pixels + " it declares");
    // An interlaced picture is decoded whole before any row is complete, so
    // its memory is taken only once its data is known to suffice.
    const bool interlaced = png_get_interlace_type(reader.png, reader.info) != PNG_INTERLACE_NONE;
    if (interlaced) {
        const unsigned long long needed = interlacedDataBytes(width, height, pixelBits);
        InflateCount inflated(needed);
        forEachPngData(file.bytes,
                       [&](const unsigned char* bytes, size_t size) { inflated.feed(bytes, size); });
        if (inflated.bytes() < needed)
            throw readError(file.path, "not enough image data: it inflates to " +
                                           std::to_string(inflated.bytes()) + " of the " +
                                           std::to_string(needed) + " bytes its " + pixels + " need");
    }
    file.width = static_cast<int>(width);
    file.height = static_cast<int>(height);
    // The file's bytes, the decoded rows of an interlaced picture, and the
    // reader's row with libpng's two (samples widened to RGBA, as decoded).
    const unsigned long long rowBytes =
        4ull * width * (png_get_bit_depth(reader.png, reader.info) == 16 ? 2 : 1);
    file.decodeBytes = file.bytes.size() + rowBytes * (kPngRowBuffers + (interlaced ? height : 0));
}

// 8-bit samples read as value / 255, 16-bit samples as value / 65535. Rows
// are decoded into the picture as they arrive, so a file whose data ends
// early has cost only the rows it held.
HostImage readPng(const ImageFile& file) {
    const std::string& path = file.path;
    PngReader reader(file);
    png_structp png = reader.png;
    const png_uint_32 width = png_get_image_width(png, reader.info);
    const png_uint_32 height = png_get_image_height(png, reader.info);
    checkSize(path, width, height);
    const int passes = pngSetTransforms(png, reader.info);
    if (passes == 0) throw readError(path, reader.source.error);
    const int depth = png_get_bit_depth(png, reader.info);
    const size_t rowBytes = png_get_rowbytes(png, reader.info);
    const size_t samplesPerRow = static_cast<size_t>(width) * 4;
    if (png_get_channels(png, reader.info) != 4 || (depth != 8 && depth != 16) ||
        rowBytes != samplesPerRow * (depth / 8))
        throw readError(path, "unsupported PNG layout");

    HostImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.reserve(samplesPerRow * height);  // address space only, until rows are written
    auto append = [&](const unsigned char* in) {
        const size_t at = image.pixels.size();
        image.pixels.resize(at + samplesPerRow);
        float* out = &image.pixels[at];
        for (size_t i = 0; i < samplesPerRow; ++i) {
            if (depth == 16) {
                uint16_t v;
                std::memcpy(&v, &in[i * 2], 2);
                out[i] = v / 65535.0f;
            } else {
                out[i] = in[i] / 255.0f;
            }
        }
    };
    if (passes == 1) {
        std::vector<unsigned char> row(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            if (!pngReadRow(png, row.data())) throw readError(path, reader.source.error);
            append(row.data());
        }
    } else {
        // Every pass revisits every row: the samples are kept until the last.
        std::vector<unsigned char> data(rowBytes * height);
        std::vector<png_bytep> rows(height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = &data[y * rowBytes];
        if (!pngReadImage(png, rows.data())) throw readError(path, reader.source.error);
        for (png_uint_32 y = 0; y < height; ++y) append(rows[y]);
    }
    if (!pngReadEnd(png)) throw readError(path, reader.source.error);
    // File rows are top-down, the picture's bottom-up.
    for (png_uint_32 y = 0; y < height / 2; ++y)
        std::swap_ranges(image.pixel(0, static_cast<int>(y)),
                         image.pixel(0, static_cast<int>(y)) + samplesPerRow,
                         image.pixel(0, static_cast<int>(height - 1 - y)));
    return image;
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

// The file a path names once links are followed, and what is there.
struct Target {
    std::string file;
    bool exists = false;
    mode_t mode = 0;
};

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

Target resolveTarget(const std::string& path) {
    Target target;
    target.file = path;
    for (int links = 0;; ++links) {
        struct stat info;
        if (lstat(target.file.c_str(), &info) != 0) {
            if (errno == ENOENT) return target;  // a new file, or a link to one
            throw writeError(path, std::strerror(errno));
        }
        if (!S_ISLNK(info.st_mode)) {
            if (!S_ISREG(info.st_mode)) throw writeError(path, notRegularReason(info.st_mode));
            target.exists = true;
            target.mode = info.st_mode;
            return target;
        }
        if (links == 40) throw writeError(path, std::strerror(ELOOP));
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(target.file.c_str(), &link[0], link.size());
        if (n < 0) throw writeError(path, std::strerror(errno));
        if (static_cast<size_t>(n) >= link.size()) throw writeError(path, std::strerror(ENAMETOOLONG));
        link.resize(static_cast<size_t>(n));
        target.file = link[0] == '/' ? link : folderOf(target.file) + link;
    }
}

// A new file in the folder of the file the path names, created exclusively,
// written in full, flushed to disk and then renamed over that file. The
// replaced file's permission bits are kept; a new one gets the mode a new
// file gets. On any failure the temporary file is removed and an existing
// file is untouched. encode returns 0 or the errno of a failed write.
void replaceFile(const std::string& path, const std::function<int(int fd)>& encode) {
    const Target target = resolveTarget(path);
    const std::string folder = folderOf(target.file);
    // ".NAME.XXXXXX", NAME cut short where the folder's longest name is.
    const long nameMax = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const size_t longest = nameMax > 0 ? static_cast<size_t>(nameMax) : NAME_MAX;
    std::string name = target.file.substr(folder.size());
    if (name.size() + kTemporaryNameExtra > longest) name.resize(longest - kTemporaryNameExtra);
    std::string temporary = folder + "." + name + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) throw writeError(path, std::strerror(errno));
    mode_t mode = target.mode & 0777;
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
        return readExr(owned.bytes);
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

void checkOutputFile(const std::string& path) {
    checkImageFormat(path);
    resolveTarget(path);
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
