#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The KVJ1 container that the audio tool may wrap an analysis document in.
// A 32-byte little-endian header:
//
//   offset size field
//        0    4 magic "KVJ1"
//        4    2 format_version (only kSupportedFormatVersion)
//        6    1 mode: 0 the payload is the document text, 1 the payload is
//                 zlib-compressed and then scrambled with kObscureKey
//        7    1 reserved
//        8    4 stored length: payload bytes after the header
//       12    4 uncompressed length (mode 1)
//       16    4 CRC-32 (zlib's, initial value 0) of the stored payload bytes
//       20   12 reserved
//
// followed by the payload; bytes after the stored length are ignored. A file
// that does not start with the magic is the document itself.
namespace AudioSidecarFormat {

inline constexpr size_t kHeaderSize = 32;
inline constexpr uint16_t kSupportedFormatVersion = 1;
inline constexpr unsigned char kMagic[4] = {'K', 'V', 'J', '1'};

// Shared with the audio tool, which scrambles mode-1 payloads with it: payload
// byte i is combined with key byte i mod 16 by exclusive or.
inline constexpr unsigned char kObscureKey[16] = {0x4b, 0x6f, 0x72, 0x76, 0x61, 0x6e, 0x65, 0x21,
                                                  0x9e, 0x37, 0x79, 0xb9, 0x5a, 0xc3, 0x12, 0xe8};

// The largest file that is read and the largest document that a mode-1
// payload may inflate to. Analysis documents of an hour of audio with stems
// stay well below it; it bounds what a damaged or hostile file can make the
// reader allocate.
inline constexpr uint64_t kMaxDocumentBytes = 256ull << 20;

// Deflate cannot expand its input more than 1032 times; a container that
// claims a longer document than its payload can hold is refused before the
// inflation buffer is allocated.
inline constexpr uint64_t kMaxInflateRatio = 1032;

uint16_t readU16LE(const unsigned char* bytes);
uint32_t readU32LE(const unsigned char* bytes);

// Combines bytes[i] with kObscureKey[i mod 16] by exclusive or; its own inverse.
void xorInPlace(unsigned char* bytes, size_t size);

// Reads the whole file at path into out. Only a regular file of at most
// kMaxDocumentBytes is read: a folder, a FIFO or a device is refused without
// blocking. On failure returns false with error set and errno describing why.
bool readEntireFile(const std::string& path, std::string& out, std::string& error);

// True when bytes holds at least 4 bytes and starts with the magic.
bool isKvjMagic(const unsigned char* bytes, size_t size);

// Decodes a whole container held in bytes into the document text. Every
// length read from the header is checked against the bytes present before it
// is used. On failure returns false with error set; json is then empty.
bool decodeKvjPayload(const unsigned char* bytes, size_t size, std::string& json, std::string& error);

// Clears both outputs and reads the analysis file at path: a container is
// decoded, any other content is returned unchanged as the document text.
// On failure returns false with error set, and *readFailed (when given) says
// whether reading the file failed (errno then tells why) rather than decoding it.
// The decoded document is made in the buffer of the file's bytes where it
// can be, so that at most those bytes and the document are held at once.
bool decodeSidecarToJsonString(const std::string& path, std::string& json, std::string& error,
                               bool* readFailed = nullptr);

}  // namespace AudioSidecarFormat
