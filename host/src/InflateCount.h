#pragma once
// Counts the bytes a zlib stream inflates to without keeping them, so that a
// reader learns whether a file's data suffices for its picture before it
// allocates the picture, and whether the stream breaks within the count:
// zlib verifies the stream's check as the stream ends. The stream may come
// in pieces (a PNG's data chunks); the count stops at a limit, and nothing
// past it is inflated.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ofxhost {

class InflateCount {
  public:
    explicit InflateCount(uint64_t limit);
    ~InflateCount();
    InflateCount(const InflateCount&) = delete;
    InflateCount& operator=(const InflateCount&) = delete;

    // Inflates the next piece of the stream. False once the stream has
    // ended or broken, or the count has reached the limit: later pieces
    // count for nothing.
    bool feed(const unsigned char* data, size_t size);
    // The bytes inflated so far; a broken stream counts what it gave before
    // it broke.
    uint64_t bytes() const { return bytes_; }
    // Why the stream broke, as zlib says it ("incorrect data check" for a
    // failed check), or "" while it has not.
    const std::string& failure() const { return failure_; }

  private:
    z_stream stream_{};
    bool open_ = false;
    uint64_t limit_;
    uint64_t bytes_ = 0;
    std::string failure_;
};

// The bytes one whole stream inflates to, counted up to limit.
uint64_t inflatedBytes(const unsigned char* data, size_t size, uint64_t limit);

}  // namespace ofxhost
