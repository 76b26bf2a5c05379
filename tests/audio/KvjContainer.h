#pragma once

// Writing KVJ1 containers for tests, as the audio tool does: the header
// fields can be set apart from the payload, to make damaged containers.

#include <zlib.h>

#include <cstdint>
#include <string>

#include "audio/AudioSidecarFormat.h"

struct KvjContainer {
    uint16_t formatVersion = AudioSidecarFormat::kSupportedFormatVersion;
    uint8_t mode = 0;
    std::string payload;  // as stored: already compressed and scrambled for mode 1
    uint32_t storedLength = 0;
    uint32_t uncompressedLength = 0;
    uint32_t crc = 0;

    // A valid container of the document in the given mode (0 or 1).
    static KvjContainer of(const std::string& document, uint8_t mode) {
        KvjContainer container;
        container.mode = mode;
        container.payload = document;
        if (mode == 1) {
            uLongf size = compressBound(static_cast<uLong>(document.size()));
            std::string packed(size, '\0');
            compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(document.data()), static_cast<uLong>(document.size()),
                      Z_BEST_COMPRESSION);
            packed.resize(size);
            AudioSidecarFormat::xorInPlace(reinterpret_cast<unsigned char*>(packed.data()), packed.size());
            container.payload = packed;
        }
        container.storedLength = static_cast<uint32_t>(container.payload.size());
        container.uncompressedLength = static_cast<uint32_t>(document.size());
        container.sealPayload();
        return container;
    }

    // Sets the CRC to match the payload as it now is.
    void sealPayload() {
        crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));
    }

    std::string bytes() const {
        std::string out = "KVJ1";
        auto put = [&out](uint64_t value, int size) {
            for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
        };
        put(formatVersion, 2);
        put(mode, 1);
        put(0, 1);
        put(storedLength, 4);
        put(uncompressedLength, 4);
        put(crc, 4);
        put(0, 8);
        put(0, 4);
        return out + payload;
    }
};
