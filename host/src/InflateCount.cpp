#include "InflateCount.h"

#include <algorithm>
#include <climits>

namespace ofxhost {

InflateCount::InflateCount(uint64_t limit) : limit_(limit) {
    open_ = inflateInit(&stream_) == Z_OK;
}

InflateCount::~InflateCount() {
    if (open_) inflateEnd(&stream_);
}

bool InflateCount::feed(const unsigned char* data, size_t size) {
    unsigned char scratch[16384];
    while (open_ && bytes_ < limit_) {
        if (stream_.avail_in == 0 && size > 0) {
            const size_t piece = std::min<size_t>(size, UINT_MAX);
            stream_.next_in = const_cast<Bytef*>(data);
            stream_.avail_in = static_cast<uInt>(piece);
            data += piece;
            size -= piece;
        }
        // No byte past the limit is inflated.
        const uInt room = static_cast<uInt>(std::min<uint64_t>(sizeof scratch, limit_ - bytes_));
        stream_.next_out = scratch;
        stream_.avail_out = room;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        bytes_ += room - stream_.avail_out;
        if (result == Z_OK || result == Z_BUF_ERROR) {
            // The piece is used up and its output given: more may follow.
            if (stream_.avail_in == 0 && size == 0 && stream_.avail_out != 0) return true;
            if (result == Z_OK) continue;
        }
        // The end of the stream, a broken one, or no progress with input left.
        if (result != Z_STREAM_END && result != Z_BUF_ERROR)
            failure_ = stream_.msg ? stream_.msg : zError(result);
        inflateEnd(&stream_);
        open_ = false;
    }
    return false;
}

uint64_t inflatedBytes(const unsigned char* data, size_t size, uint64_t limit) {
    InflateCount count(limit);
    count.feed(data, size);
    return count.bytes();
}

}  // namespace ofxhost
