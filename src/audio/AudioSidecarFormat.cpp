/*
 * Turns an analysis file on disk into its document text, whether the text is stored plainly or
 * wrapped in a KVJ1 container. The file is read whole under a size cap, then its first four bytes
 * decide: without the magic the bytes are handed over as they are, with it they go through the
 * shared decoder. That decoder works strictly in order: header size, version, stored length, CRC,
 * and only then the mode's own step. Failures come back as false plus a message, and failures to
 * read also leave a reason in errno.
 */
#include "audio/AudioSidecarFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace AudioSidecarFormat {

namespace {

// Closes the descriptor on every path out of readEntireFile, keeping the errno
// of the failure that the caller reports.
struct FileDescriptor {
    // Stays -1 when open fails, so the destructor then closes nothing.
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
};

// Takes the lowest four bits first and puts each digit in front: 0x1f gives "f", then "1f". The
// test comes after the body, so 0 gives "0" rather than an empty text.
std::string hexText(unsigned value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace

uint16_t readU16LE(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t readU32LE(const unsigned char* bytes) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void xorInPlace(unsigned char* bytes, size_t size) {
    // The key position counts from the pointer passed in, so a payload must be passed from its
    // first byte; byte 16 meets key byte 0 again.
    for (size_t i = 0; i < size; ++i) bytes[i] ^= kObscureKey[i % sizeof(kObscureKey)];
}

bool readEntireFile(const std::string& path, std::string& out, std::string& error) {
    out.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check
    // below refuses it.
    FileDescriptor file;
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
    // terminal at this path from becoming the controlling one.
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        error = "could not open sidecar: " + path;
        return false;
    }
    struct stat info;
    // Asks about the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the path is replaced.
    if (::fstat(file.fd, &info) != 0) {
        error = "read error on sidecar: " + path;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        // No system call failed here, so errno is set by hand for callers that report it.
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        error = "sidecar is not a regular file: " + path;
        return false;
    }
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxDocumentBytes) {
        errno = EFBIG;
        error = "sidecar larger than " + std::to_string(kMaxDocumentBytes) + " bytes: " + path;
        return false;
    }
    out.reserve(static_cast<size_t>(info.st_size));
    // The file may change while it is read: read to its end, but never past the cap.
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(file.fd, chunk, sizeof(chunk));
        if (got < 0) {
            // A signal interrupted the read before any byte arrived; nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            out.clear();
            error = "read error on sidecar: " + path;
            return false;
        }
        if (got == 0) break;
        // Checked before appending, so out never grows past the cap; a file of exactly the cap
        // passes.
        if (out.size() + static_cast<size_t>(got) > kMaxDocumentBytes) {
            out.clear();
            errno = EFBIG;
            error = "sidecar larger than " + std::to_string(kMaxDocumentBytes) + " bytes: " + path;
            return false;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

bool isKvjMagic(const unsigned char* bytes, size_t size) {
    return size >= sizeof(kMagic) && std::memcmp(bytes, kMagic, sizeof(kMagic)) == 0;
}

namespace {

// decodeKvjPayload, and for decodeSidecarToJsonString the same on the file's
// bytes held in `owned` (bytes points into it), which it may take apart so
// that the document never exists twice: a mode-0 payload becomes the
// document in place, a mode-1 payload is descrambled in place.
bool decode(const unsigned char* bytes, size_t size, std::string* owned, std::string& json,
            std::string& error) {
    json.clear();
    if (size < kHeaderSize) {
        error = "sidecar too small to contain KVJ1 header";
        return false;
    }
    const uint16_t formatVersion = readU16LE(bytes + 4);
    const uint8_t mode = bytes[6];
    const uint64_t storedLength = readU32LE(bytes + 8);
    const uint64_t uncompressedLength = readU32LE(bytes + 12);
    const uint32_t expectedCrc = readU32LE(bytes + 16);

    if (formatVersion != kSupportedFormatVersion) {
        error = "unsupported KVJ format_version " + std::to_string(formatVersion);
        return false;
    }
    // 64-bit sums: a stored length near 4 GiB cannot wrap around.
    if (static_cast<uint64_t>(size) < storedLength + kHeaderSize) {
        error = "sidecar truncated: expected at least " + std::to_string(storedLength + kHeaderSize) +
                " bytes, got " + std::to_string(size);
        return false;
    }
    // With a stored length of 100, at least 132 bytes are present from here on; in a file of 140
    // the last 8 are ignored.
    const unsigned char* payload = bytes + kHeaderSize;
    const size_t payloadSize = static_cast<size_t>(storedLength);
    // The sum covers the bytes as stored, so it must be taken before a mode-1 payload is
    // descrambled in place.
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0, payload, payloadSize));
    if (crc != expectedCrc) {
        error = "sidecar CRC32 mismatch (file corrupted or tampered)";
        return false;
    }

    if (mode == 0) {
        if (owned) {
            // Cuts the trailing bytes, then shifts the payload over the header: 140 bytes become
            // 132, then 100. From here on, bytes and payload must not be used.
            owned->resize(kHeaderSize + payloadSize);
            owned->erase(0, kHeaderSize);
            json = std::move(*owned);
            // Bytes after the payload do not stay held with it.
            if (json.capacity() > 2 * json.size() + kHeaderSize) json.shrink_to_fit();
        } else {
            json.assign(reinterpret_cast<const char*>(payload), payloadSize);
        }
        return true;
    }
    if (mode == 1) {
        // A payload of 100 bytes may claim at most 103200. The product cannot overflow, as the
        // stored length has 32 bits.
        const uint64_t limit = std::min(kMaxDocumentBytes, storedLength * kMaxInflateRatio);
        if (uncompressedLength > limit) {
            error = "KVJ uncompressed length " + std::to_string(uncompressedLength) +
                    " exceeds the limit of " + std::to_string(limit) + " bytes";
            return false;
        }
        std::vector<unsigned char> copy;
        unsigned char* scrambled;
        if (owned) {
            scrambled = reinterpret_cast<unsigned char*>(&(*owned)[kHeaderSize]);
        } else {
            // The caller's bytes are const, so descrambling needs its own copy.
            copy.assign(payload, payload + payloadSize);
            scrambled = copy.data();
        }
        xorInPlace(scrambled, payloadSize);
        // At least one byte, so that the buffer has an address even for an empty document.
        json.resize(std::max<uint64_t>(uncompressedLength, 1));
        // Goes in as the room available and comes back as the bytes written. A longer stream makes
        // uncompress fail; a shorter one can succeed and is caught by the length comparison.
        uLongf inflatedLength = static_cast<uLongf>(uncompressedLength);
        const int rc = uncompress(reinterpret_cast<Bytef*>(&json[0]), &inflatedLength, scrambled,
                                  static_cast<uLong>(payloadSize));
        if (rc != Z_OK) {
            json.clear();
            error = "mz_uncompress failed (rc=" + std::to_string(rc) + ")";
            return false;
        }
        if (inflatedLength != uncompressedLength) {
            json.clear();
            error = "inflate length mismatch: expected " + std::to_string(uncompressedLength) + ", got " +
                    std::to_string(inflatedLength);
            return false;
        }
        // Drops the spare byte of an empty document; otherwise the size is already right.
        json.resize(inflatedLength);
        return true;
    }
    error = "unsupported KVJ mode 0x" + hexText(mode);
    return false;
}

}  // namespace

bool decodeKvjPayload(const unsigned char* bytes, size_t size, std::string& json, std::string& error) {
    return decode(bytes, size, nullptr, json, error);
}

bool decodeSidecarToJsonString(const std::string& path, std::string& json, std::string& error,
                               bool* readFailed) {
    json.clear();
    error.clear();
    if (readFailed) *readFailed = false;
    std::string bytes;
    if (!readEntireFile(path, bytes, error)) {
        // Set only here, so a decoding failure leaves it false.
        if (readFailed) *readFailed = true;
        return false;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // An empty file has no magic and becomes an empty document.
    if (isKvjMagic(data, bytes.size())) return decode(data, bytes.size(), &bytes, json, error);
    json = std::move(bytes);
    return true;
}

}  // namespace AudioSidecarFormat
