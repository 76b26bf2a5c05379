#pragma once
// Counts the bytes a zlib stream inflates to without keeping them, so that a
// reader learns whether a file's data suffices for its picture before it
// allocates the picture. The stream may come in pieces (a PNG's data
// chunks); the count stops at a limit.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace ofxhost {

class InflateCount {
  public:
    explicit InflateCount(uint64_t limit);
    ~InflateCount();
    InflateCount(const InflateCount&) = delete;
    InflateCount& operator=(const InflateCount&) = delete;

    // Inflates the next piece of the stream. False once the stream has
    // ended or failed, or the count has reached the limit: later pieces
    // count for nothing.
    bool feed(const unsigned char* data, size_t size);
    // The bytes inflated so far; a broken stream counts what it gave before
    // it broke.
    uint64_t bytes() const { return bytes_; }

  private:
    z_stream stream_{};
    bool open_ = false;
    uint64_t limit_;
    uint64_t bytes_ = 0;
};

// The bytes one whole stream inflates to, counted up to limit.
uint64_t inflatedBytes(const unsigned char* data, size_t size, uint64_t limit);

}  // namespace ofxhost
