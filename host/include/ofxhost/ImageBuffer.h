#pragma once
// Pixel memory handed to a plug-in: 32-bit float RGBA rows in the layout the
// host's knobs ask for (padding, negative row bytes, host or device memory).
// data points at the pixel (x1, y1); the pixel (x, y) is at
// data + (y - y1) * rowBytes + (x - x1) * 16, whatever the sign of rowBytes.
#include <cstddef>
#include <memory>

#include "ofxCore.h"
#include "ofxhost/HostConfig.h"
#include "ofxhost/HostImage.h"

namespace ofxhost {

class ImageBuffer {
  public:
    // Throws HostError when the memory cannot be had (device memory without
    // the device runtime, or an allocation failure).
    ImageBuffer(const OfxRectI& bounds, ImageMemory memory, int rowPaddingBytes, bool negativeRowBytes);
    // The pixels of a host picture in place, in host memory with no padding
    // and rows bottom-up, as the picture stores them; the buffer keeps the
    // picture alive. Bounds are the picture's size at an origin. Nothing is
    // copied, and nothing may be uploaded into it.
    ImageBuffer(const OfxPointI& origin, std::shared_ptr<const HostImage> picture);
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    void* data() const { return data_; }
    int rowBytes() const { return rowBytes_; }
    const OfxRectI& bounds() const { return bounds_; }
    ImageMemory memory() const { return memory_; }
    int width() const { return bounds_.x2 - bounds_.x1; }
    int height() const { return bounds_.y2 - bounds_.y1; }
    // Whether a buffer of this layout serves the given request.
    bool matches(const OfxRectI& bounds, ImageMemory memory, int rowPaddingBytes,
                 bool negativeRowBytes) const;

    // Copies a picture in (cropped or zero-padded to the bounds' size) and out.
    // Device memory is filled on the stream when one is given (queued, not
    // waited for), else synchronously; foreign device memory is left as it
    // is and cannot be read back.
    void upload(const HostImage& image, void* stream = nullptr);
    HostImage download() const;
    // Copies row y (0 is the bottom row, at y1) out: width() * 4 floats.
    void readRow(int y, float* rgba) const;

  private:
    char* rowPointer(int row) const {
        return static_cast<char*>(data_) + static_cast<std::ptrdiff_t>(row) * rowBytes_;
    }

    OfxRectI bounds_;
    ImageMemory memory_;
    int padding_;
    bool negative_;
    void* allocation_ = nullptr;
    std::size_t mappedBytes_ = 0;               // of a foreign device allocation
    std::shared_ptr<const HostImage> picture_;  // the picture a view shows
    std::size_t bytes_ = 0;
    void* data_ = nullptr;
    int rowBytes_ = 0;
};

}  // namespace ofxhost
