#include "ofxhost/ImageIO.h"

#include <png.h>
#include <tinyexr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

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

// Files hold rows top-down; HostImage holds them bottom-up.
void copyFlipped(const float* topDown, HostImage& image) {
    const size_t row = static_cast<size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&image.pixels[(image.height - 1 - y) * row], topDown + y * row, row * sizeof(float));
}

HostImage readExr(const std::string& path) {
    float* rgba = nullptr;
    int width = 0, height = 0;
    const char* err = nullptr;
    if (LoadEXR(&rgba, &width, &height, path.c_str(), &err) != TINYEXR_SUCCESS) {
        std::string reason = err ? err : "not a readable EXR file";
        if (err) FreeEXRErrorMessage(err);
        throw HostError("cannot read image '" + path + "': " + reason);
    }
    HostImage image(width, height);
    copyFlipped(rgba, image);
    std::free(rgba);
    return image;
}

HostImage readPng(const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw HostError("cannot read image '" + path + "': " + png.message);
    png.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        throw HostError("cannot read image '" + path + "': " + reason);
    }
    HostImage image(static_cast<int>(png.width), static_cast<int>(png.height));
    std::vector<float> topDown(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) topDown[i] = bytes[i] / 255.0f;
    copyFlipped(topDown.data(), image);
    return image;
}

std::vector<float> topDownCopy(const HostImage& image) {
    const size_t row = static_cast<size_t>(image.width) * 4;
    std::vector<float> out(image.pixels.size());
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&out[y * row], &image.pixels[(image.height - 1 - y) * row], row * sizeof(float));
    return out;
}

void writeExr(const std::string& path, const HostImage& image) {
    const std::vector<float> data = topDownCopy(image);
    const char* err = nullptr;
    if (SaveEXR(data.data(), image.width, image.height, 4, 0, path.c_str(), &err) != TINYEXR_SUCCESS) {
        std::string reason = err ? err : "write failed";
        if (err) FreeEXRErrorMessage(err);
        throw HostError("cannot write image '" + path + "': " + reason);
    }
}

void writePng(const std::string& path, const HostImage& image) {
    const std::vector<float> data = topDownCopy(image);
    std::vector<unsigned char> bytes(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        const float v = std::isnan(data[i]) ? 0.0f : std::min(1.0f, std::max(0.0f, data[i]));
        bytes[i] = static_cast<unsigned char>(std::lround(v * 255.0f));
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), 0, nullptr))
        throw HostError("cannot write image '" + path + "': " + png.message);
}

}  // namespace

HostImage readImage(const std::string& path) {
    if (!std::ifstream(path).good()) throw HostError("cannot read image '" + path + "': no such file");
    const std::string ext = lowerExtension(path);
    if (ext == "exr") return readExr(path);
    if (ext == "png") return readPng(path);
    throw HostError("cannot read image '" + path + "': unsupported format (use .exr or .png)");
}

void writeImage(const std::string& path, const HostImage& image) {
    const std::string ext = lowerExtension(path);
    if (ext == "exr") return writeExr(path, image);
    if (ext == "png") return writePng(path, image);
    throw HostError("cannot write image '" + path + "': unsupported format (use .exr or .png)");
}

}  // namespace ofxhost
