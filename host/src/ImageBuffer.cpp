/*
 * Holds one picture of four floats a pixel in host memory, device memory or an address range the
 * CPU cannot touch, or shows an existing picture without copying it. The constructors check the
 * size and fix the row bytes and data pointer; uploads and reads then find each row through
 * rowPointer, with row 0 at the bottom whatever the order in memory. Copies go row by row, so row
 * padding is never transferred.
 */
#include "ofxhost/ImageBuffer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "ofxhost/DeviceRuntime.h"
#include "ofxhost/HostError.h"

namespace ofxhost {

// Zero width or height is allowed; reversed bounds and negative padding are refused. For 100 x 50
// pixels with 32 bytes of padding the stride is 1632 and the size 81,600 bytes; with negative
// rows, rowBytes_ is -1632 and data_ starts 79,968 bytes in.
ImageBuffer::ImageBuffer(const OfxRectI& bounds, ImageMemory memory, int rowPaddingBytes,
                         bool negativeRowBytes)
    : bounds_(bounds), memory_(memory), padding_(rowPaddingBytes), negative_(negativeRowBytes) {
    if (bounds.x2 < bounds.x1 || bounds.y2 < bounds.y1 || rowPaddingBytes < 0)
        throw HostError("invalid image bounds or row padding");
    // Row bytes reach the plug-in as an int, and width and height are ints too.
    const long long w = static_cast<long long>(bounds.x2) - bounds.x1;
    // Widened before subtracting: y1 = -2,000,000,000 and y2 = 2,000,000,000 lie 4,000,000,000
    // apart, more than an int holds.
    const long long h = static_cast<long long>(bounds.y2) - bounds.y1;
    // The widest row is 134,217,727 pixels, 2,147,483,632 bytes, which leaves room for 15 bytes of
    // padding; one more pixel passes INT_MAX.
    if (w * 16 + rowPaddingBytes > INT_MAX || h > INT_MAX)
        throw HostError("image too large for int row bytes and sizes");
    const std::size_t stride = static_cast<std::size_t>(w) * 16 + static_cast<std::size_t>(padding_);
    bytes_ = stride * static_cast<std::size_t>(h);
    // An empty image still requests 16 bytes, because mmap refuses a length of zero and calloc may
    // return null for it. bytes_ stays 0.
    const std::size_t request = bytes_ ? bytes_ : 16;
    if (memory_ == ImageMemory::Device) {
        if (!device::available()) throw HostError("device image memory needs the device runtime");
        allocation_ = device::allocate(request);
        if (!allocation_) throw HostError("device image allocation failed");
        std::vector<char> zeros(request, 0);
        device::copyToDevice(allocation_, zeros.data(), request);
    } else if (memory_ == ImageMemory::ForeignDevice) {
        // PROT_NONE reserves a real address range but makes any CPU access to it fault.
        allocation_ = mmap(nullptr, request, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null.
        if (allocation_ == MAP_FAILED) {
            allocation_ = nullptr;
            throw HostError("image allocation failed");
        }
        // munmap needs the mapped length, and for an empty image that is not bytes_.
        mappedBytes_ = request;
    } else {
        allocation_ = std::calloc(1, request);
        if (!allocation_) throw HostError("image allocation failed");
    }
    // Bottom-up rows with negative row bytes: the bottom row (y1) is the last
    // row in memory and the data pointer points at it.
    rowBytes_ = negative_ ? -static_cast<int>(stride) : static_cast<int>(stride);
    // With no rows there is no last row to point at: height() - 1 would be -1, and multiplied by
    // the unsigned stride it would wrap to a huge offset.
    data_ =
        negative_ && height() > 0 ? static_cast<char*>(allocation_) + stride * (height() - 1) : allocation_;
}

// Shares ownership, so the pixels live at least as long as this buffer. The picture must not be
// null, and bounds_ must be declared before picture_, because members initialise in declaration
// order and the move empties the parameter that bounds_ reads.
ImageBuffer::ImageBuffer(const OfxPointI& origin, std::shared_ptr<const HostImage> picture)
    : bounds_{origin.x, origin.y, origin.x + picture->width, origin.y + picture->height},
      memory_(ImageMemory::Host),
      padding_(0),
      negative_(false),
      picture_(std::move(picture)) {
    if (picture_->width <= 0 || picture_->height <= 0 ||
        static_cast<long long>(picture_->width) * 16 > INT_MAX)
        throw HostError("a picture shown in place needs pixels and int row bytes");
    bytes_ = picture_->pixels.size() * sizeof(float);
    rowBytes_ = picture_->width * 16;
    data_ = const_cast<float*>(picture_->pixels.data());  // handed out read-only, as inputs are
}

// A picture shown in place is freed by its shared pointer; otherwise the memory kind selects the
// release that pairs with the allocation.
ImageBuffer::~ImageBuffer() {
    if (picture_) return;
    if (memory_ == ImageMemory::Device)
        device::release(allocation_);
    else if (memory_ == ImageMemory::ForeignDevice)
        munmap(allocation_, mappedBytes_);
    else
        std::free(allocation_);
}

// The position counts as well as the size, and so do padding and row direction, since they shape
// the pointer and row bytes.
bool ImageBuffer::matches(const OfxRectI& b, ImageMemory memory, int rowPaddingBytes,
                          bool negativeRowBytes) const {
    return b.x1 == bounds_.x1 && b.y1 == bounds_.y1 && b.x2 == bounds_.x2 && b.y2 == bounds_.y2 &&
           memory == memory_ && rowPaddingBytes == padding_ && negativeRowBytes == negative_;
}

// Aligns the image's row 0 and first column with the buffer's, crops what is too large and fills
// the rest with zeros. A 3 x 2 image in a buffer 4 wide copies 48 bytes a row, leaves the fourth
// pixel zero, and zeroes rows 2 and up.
void ImageBuffer::upload(const HostImage& image, void* stream) {
    if (picture_) throw HostError("a picture shown in place takes no upload");
    const int w = width(), h = height();
    if (w == 0) return;                                 // no pixels: nothing to copy, and no row to point at
    if (memory_ == ImageMemory::ForeignDevice) return;  // only its GPU's driver could fill it
    std::vector<float> row(static_cast<std::size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        // The row buffer is reused, so without this a narrower or shorter image would repeat
        // pixels of the row before.
        std::fill(row.begin(), row.end(), 0.0f);
        if (y < image.height && image.width > 0) {
            const int n = std::min(w, image.width);
            std::memcpy(row.data(), image.pixel(0, y), static_cast<std::size_t>(n) * 16);
        }
        if (memory_ == ImageMemory::Device) {
            const std::size_t bytes = row.size() * sizeof(float);
            if (!(stream ? device::copyToDeviceAsync(rowPointer(y), row.data(), bytes, stream)
                         : device::copyToDevice(rowPointer(y), row.data(), bytes)))
                throw HostError("copy to device image failed");
        } else {
            std::memcpy(rowPointer(y), row.data(), row.size() * sizeof(float));
        }
    }
}

// The result is tightly packed, bottom row first, even when the buffer has padding or negative row
// bytes.
HostImage ImageBuffer::download() const {
    HostImage image(width(), height());
    if (width() > 0)
        for (int y = 0; y < height(); ++y) readRow(y, image.pixel(0, y));
    return image;
}

// The caller provides room for width() * 4 floats. An empty row returns before the memory kind is
// looked at, so an empty foreign image does not throw.
void ImageBuffer::readRow(int y, float* rgba) const {
    const std::size_t rowSize = static_cast<std::size_t>(width()) * 16;
    if (rowSize == 0) return;
    if (memory_ == ImageMemory::ForeignDevice) throw HostError("foreign device memory cannot be read");
    if (memory_ == ImageMemory::Device) {
        if (!device::copyToHost(rgba, rowPointer(y), rowSize))
            throw HostError("copy from device image failed");
    } else {
        std::memcpy(rgba, rowPointer(y), rowSize);
    }
}

}  // namespace ofxhost
