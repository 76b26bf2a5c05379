#include "ofxhost/ImageIO.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tinyexr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// The declared size is checked before any pixel memory is taken, so a small
// file that declares a huge picture fails with its size instead of
// exhausting memory.
void checkSize(const std::string& path, long long width, long long height) {
    if (width <= 0 || height <= 0)
        throw readError(path,
                        "it declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        throw readError(path, std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels is more than the renderer reads (at most " +
                                  std::to_string(kMaxImageSide) + " on a side and " +
                                  std::to_string(kMaxImagePixels) + " pixels)");
}

// The whole file; the system's reason when it cannot be read.
std::vector<unsigned char> readFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw readError(path, std::strerror(errno));
    std::vector<unsigned char> bytes;
    struct stat info;
    int failure = 0;
    if (fstat(fd, &info) != 0)
        failure = errno;
    else if (S_ISDIR(info.st_mode))
        failure = EISDIR;
    unsigned char chunk[65536];
    while (failure == 0) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
    if (failure != 0) throw readError(path, std::strerror(failure));
    return bytes;
}

// --- EXR ---------------------------------------------------------------------

struct ExrFile {
    EXRHeader header;
    EXRImage image;
    bool headerRead = false;
    bool imageRead = false;
    ExrFile() {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrFile() {
        if (imageRead) FreeEXRImage(&image);
        if (headerRead) FreeEXRHeader(&header);
    }
    ExrFile(const ExrFile&) = delete;
    ExrFile& operator=(const ExrFile&) = delete;
};

// The library's message on one line: its lines joined by "; ".
std::string takeExrError(const char* err, const char* fallback) {
    std::string reason;
    for (const char* c = err ? err : fallback; *c; ++c) {
        if (*c != '\n')
            reason += *c;
        else if (!reason.empty() && c[1] != '\0' && c[1] != '\n')
            reason += "; ";
    }
    if (err) FreeEXRErrorMessage(err);
    return reason.empty() ? fallback : reason;
}

// Channels R, G, B (or Y for grey, or a file's only channel) and optional A;
// a missing alpha reads as 1. Half channels are read as float; unsigned
// integer channels are converted to their values.
HostImage readExr(const std::string& path, const std::vector<unsigned char>& bytes) {
    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()) != TINYEXR_SUCCESS)
        throw readError(path, "not an EXR file");
    if (version.multipart || version.non_image)
        throw readError(path, "multi-part and deep EXR files are not read");
    ExrFile exr;
    const char* err = nullptr;
    exr.headerRead = true;  // a failed parse may leave parts to free
    if (ParseEXRHeaderFromMemory(&exr.header, &version, bytes.data(), bytes.size(), &err) != TINYEXR_SUCCESS)
        throw readError(path, takeExrError(err, "not a readable EXR file"));
    const EXRHeader& header = exr.header;
    checkSize(path, static_cast<long long>(header.data_window.max_x) - header.data_window.min_x + 1,
              static_cast<long long>(header.data_window.max_y) - header.data_window.min_y + 1);

    int r = -1, g = -1, b = -1, a = -1, y = -1;
    std::string names;
    for (int c = 0; c < header.num_channels; ++c) {
        const std::string name = header.channels[c].name;
        names += (names.empty() ? "" : ", ") + name;
        int* slot = name == "R"   ? &r
                    : name == "G" ? &g
                    : name == "B" ? &b
                    : name == "A" ? &a
                    : name == "Y" ? &y
                                  : nullptr;
        if (slot) *slot = c;
        if (header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
            header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
    }
    if (r < 0 || g < 0 || b < 0) {
        if (y < 0 && header.num_channels == 1) y = 0;
        if (y < 0) throw readError(path, "it has no R, G and B or Y channels (channels: " + names + ")");
        r = g = b = y;
    }

    if (LoadEXRImageFromMemory(&exr.image, &header, bytes.data(), bytes.size(), &err) != TINYEXR_SUCCESS)
        throw readError(path, takeExrError(err, "not a readable EXR file"));
    // A failed load has already freed what it could; freeing again would
    // free some planes twice.
    exr.imageRead = true;
    const EXRImage& image = exr.image;
    const int width = image.width, height = image.height;
    checkSize(path, width, height);

    const int sources[4] = {r, g, b, a};
    HostImage result(width, height);
    // Copies a block of channel data (a whole scan-line image or one tile)
    // whose rows are blockWidth wide, to its place in the picture.
    auto copyBlock = [&](unsigned char* const* channels, int x0, int y0, int blockWidth, int w, int h) {
        for (int k = 0; k < 4; ++k) {
            const int c = sources[k];
            const bool isUint = c >= 0 && header.requested_pixel_types[c] == TINYEXR_PIXELTYPE_UINT;
            for (int j = 0; j < h; ++j) {
                float* out = result.pixel(x0, height - 1 - (y0 + j)) + k;  // file rows are top-down
                const size_t from = static_cast<size_t>(j) * blockWidth;
                for (int i = 0; i < w; ++i, out += 4) {
                    if (c < 0)
                        *out = 1.0f;
                    else if (isUint)
                        *out = static_cast<float>(reinterpret_cast<const uint32_t*>(channels[c])[from + i]);
                    else
                        *out = reinterpret_cast<const float*>(channels[c])[from + i];
                }
            }
        }
    };
    if (header.tiled) {
        for (int t = 0; t < image.num_tiles; ++t) {
            const EXRTile& tile = image.tiles[t];
            const int x0 = tile.offset_x * header.tile_size_x, y0 = tile.offset_y * header.tile_size_y;
            const int w = std::min(tile.width, width - x0), h = std::min(tile.height, height - y0);
            if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0) continue;
            copyBlock(tile.images, x0, y0, header.tile_size_x, w, h);
        }
    } else {
        copyBlock(image.images, 0, 0, width, width, height);
    }
    return result;
}

// --- PNG ---------------------------------------------------------------------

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
bool pngSetTransforms(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    const uint16_t one = 1;
    unsigned char firstByte = 0;
    std::memcpy(&firstByte, &one, 1);
    if (png_get_bit_depth(png, info) == 16 && firstByte == 1) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool pngReadRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// 8-bit samples read as value / 255, 16-bit samples as value / 65535.
HostImage readPng(const std::string& path, const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) throw readError(path, "not a PNG file");
    PngSource source;
    source.bytes = &bytes;
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngError, pngWarning);
    if (reader.png) reader.info = png_create_info_struct(reader.png);
    if (!reader.png || !reader.info) throw readError(path, "out of memory");
    png_set_read_fn(reader.png, &source, pngRead);
    if (!pngReadHeader(reader.png, reader.info)) throw readError(path, source.error);
    const png_uint_32 width = png_get_image_width(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    checkSize(path, width, height);
    if (!pngSetTransforms(reader.png, reader.info)) throw readError(path, source.error);
    const int depth = png_get_bit_depth(reader.png, reader.info);
    const size_t rowBytes = png_get_rowbytes(reader.png, reader.info);
    const size_t samplesPerRow = static_cast<size_t>(width) * 4;
    if (png_get_channels(reader.png, reader.info) != 4 || (depth != 8 && depth != 16) ||
        rowBytes != samplesPerRow * (depth / 8))
        throw readError(path, "unsupported PNG layout");
    std::vector<unsigned char> data(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 row = 0; row < height; ++row) rows[row] = &data[row * rowBytes];
    if (!pngReadRows(reader.png, rows.data())) throw readError(path, source.error);

    HostImage image(static_cast<int>(width), static_cast<int>(height));
    for (png_uint_32 row = 0; row < height; ++row) {
        float* out = image.pixel(0, static_cast<int>(height - 1 - row));  // file rows are top-down
        const unsigned char* in = rows[row];
        for (size_t i = 0; i < samplesPerRow; ++i) {
            if (depth == 16) {
                uint16_t v;
                std::memcpy(&v, &in[i * 2], 2);
                out[i] = v / 65535.0f;
            } else {
                out[i] = in[i] / 255.0f;
            }
        }
    }
    return image;
}

// --- Writing -----------------------------------------------------------------

std::vector<float> topDownCopy(const HostImage& image) {
    const size_t row = static_cast<size_t>(image.width) * 4;
    std::vector<float> out(image.pixels.size());
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&out[y * row], &image.pixels[(image.height - 1 - y) * row], row * sizeof(float));
    return out;
}

std::vector<unsigned char> encodeExr(const std::string& path, const HostImage& image) {
    // Channels in A, B, G, R order, as most readers expect; float samples.
    const size_t count = static_cast<size_t>(image.width) * image.height;
    const std::vector<float> data = topDownCopy(image);
    std::vector<float> planes[4];
    for (int k = 0; k < 4; ++k) {
        planes[k].resize(count);
        for (size_t i = 0; i < count; ++i) planes[k][i] = data[i * 4 + (3 - k)];
    }
    unsigned char* pointers[4];
    for (int k = 0; k < 4; ++k) pointers[k] = reinterpret_cast<unsigned char*>(planes[k].data());
    EXRImage exr;
    InitEXRImage(&exr);
    exr.images = pointers;
    exr.width = image.width;
    exr.height = image.height;
    exr.num_channels = 4;
    EXRChannelInfo channels[4];
    std::memset(channels, 0, sizeof channels);
    int pixelTypes[4], requestedTypes[4];
    for (int k = 0; k < 4; ++k) {
        channels[k].name[0] = "ABGR"[k];
        pixelTypes[k] = requestedTypes[k] = TINYEXR_PIXELTYPE_FLOAT;
    }
    EXRHeader header;
    InitEXRHeader(&header);
    header.compression_type =
        image.width < 16 && image.height < 16 ? TINYEXR_COMPRESSIONTYPE_NONE : TINYEXR_COMPRESSIONTYPE_ZIP;
    header.num_channels = 4;
    header.channels = channels;
    header.pixel_types = pixelTypes;
    header.requested_pixel_types = requestedTypes;
    unsigned char* memory = nullptr;
    const char* err = nullptr;
    const size_t size = SaveEXRImageToMemory(&exr, &header, &memory, &err);
    if (size == 0 || !memory) {
        std::free(memory);
        throw writeError(path, takeExrError(err, "the EXR encoder failed"));
    }
    std::vector<unsigned char> bytes(memory, memory + size);
    std::free(memory);
    return bytes;
}

std::vector<unsigned char> encodePng(const std::string& path, const HostImage& image) {
    const std::vector<float> data = topDownCopy(image);
    std::vector<unsigned char> samples(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        const float v = std::isnan(data[i]) ? 0.0f : std::min(1.0f, std::max(0.0f, data[i]));
        samples[i] = static_cast<unsigned char>(std::lround(v * 255.0f));
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, samples.data(), 0, nullptr))
        throw writeError(path, png.message);
    std::vector<unsigned char> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, samples.data(), 0, nullptr))
        throw writeError(path, png.message);
    bytes.resize(size);
    return bytes;
}

// A new file in the path's folder, created exclusively, written in full,
// flushed to disk and then renamed over the path. On any failure the
// temporary file is removed and an existing file at the path is untouched.
void replaceFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "." + name + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) throw writeError(path, std::strerror(errno));
    // mkostemp creates the file private; give it the mode a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    int failure = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (size_t done = 0; failure == 0 && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0 && failure == 0) failure = EIO;
        if (n > 0) done += static_cast<size_t>(n);
    }
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        unlink(temporary.c_str());
        throw writeError(path, std::strerror(failure));
    }
}

}  // namespace

HostImage readImage(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext != "exr" && ext != "png") throw readError(path, "unsupported format (use .exr or .png)");
    const std::vector<unsigned char> bytes = readFile(path);
    return ext == "exr" ? readExr(path, bytes) : readPng(path, bytes);
}

void checkImageFormat(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext != "exr" && ext != "png") throw writeError(path, "unsupported format (use .exr or .png)");
}

void writeImage(const std::string& path, const HostImage& image) {
    checkImageFormat(path);
    replaceFile(path, lowerExtension(path) == "exr" ? encodeExr(path, image) : encodePng(path, image));
}

}  // namespace ofxhost
