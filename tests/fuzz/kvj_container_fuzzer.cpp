// Feeds arbitrary bytes to the KVJ1 container decoder, as they come and once
// more with the header's CRC made to match the payload, so that mutated
// payloads also reach the mode and inflation checks behind the CRC check.
// Traps when a failure leaves document text behind or gives no reason, or when
// a success yields a document longer than the decoder allows.

#include "audio/AudioSidecarFormat.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void decodeAndCheck(const unsigned char* data, size_t size) {
    std::string json, error;
    const bool ok = AudioSidecarFormat::decodeKvjPayload(data, size, json, error);
    if (!ok && (!json.empty() || error.empty())) __builtin_trap();
    if (ok && json.size() > AudioSidecarFormat::kMaxDocumentBytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeAndCheck(data, size);

    using AudioSidecarFormat::kHeaderSize;
    if (size < kHeaderSize) return 0;
    std::string sealed(reinterpret_cast<const char*>(data), size);
    auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
    const uint64_t stored = AudioSidecarFormat::readU32LE(bytes + 8);
    if (stored > size - kHeaderSize) return 0;
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0, bytes + kHeaderSize, stored));
    for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<unsigned char>(crc >> (8 * i));
    decodeAndCheck(bytes, sealed.size());
    return 0;
}
