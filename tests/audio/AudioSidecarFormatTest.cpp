/*
 * Checks that audio sidecars turn back into their JSON text, both from bytes in memory and from
 * files on disk. KvjContainer builds well-formed containers, and the tests then cut, alter or
 * relabel them and compare the exact error text. Output strings start with leftover text, or the
 * flag with the opposite value, wherever a test must prove that the decoder overwrites them. File
 * tests work inside a TempFolder and also separate failures to read from failures to decode.
 */
#include "audio/AudioSidecarFormat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KvjContainer.h"
#include "TestFiles.h"

namespace {

using namespace AudioSidecarFormat;

const std::string kDocument = R"({"format": "korvane_vfx_audio_analysis", "frames": [[1, 2], [3, 4]]})";

struct Decoded {
    bool ok;
    std::string json;
    std::string error;
};

// Both strings go in as "stale", so a decoder that returns without setting them shows up in the
// comparisons.
Decoded decode(const std::string& bytes) {
    Decoded result{false, "stale", "stale"};
    result.ok = decodeKvjPayload(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 result.json, result.error);
    return result;
}

TEST(AudioSidecarFormatTest, LittleEndianReadsAndScrambleInverse) {
    // The last byte has its top bit set, so the 32-bit result 0xf4030201 only fits an unsigned
    // value.
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0xf4};
    EXPECT_EQ(readU16LE(bytes), 0x0201);
    EXPECT_EQ(readU32LE(bytes), 0xf4030201u);

    std::string text(40, 'a');
    xorInPlace(reinterpret_cast<unsigned char*>(text.data()), text.size());
    // Index 17 is 16 + 1: the key has started over by then, so its byte 1 applies again.
    EXPECT_EQ(static_cast<unsigned char>(text[17]), 'a' ^ kObscureKey[1]);
    xorInPlace(reinterpret_cast<unsigned char*>(text.data()), text.size());
    EXPECT_EQ(text, std::string(40, 'a'));
}

TEST(AudioSidecarFormatTest, BothModesDecodeToTheDocument) {
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // Bytes after the stored length are ignored.
        const Decoded decoded = decode(KvjContainer::of(kDocument, mode).bytes() + "trailing");
        EXPECT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.json, kDocument);
    }
    // An empty document is a success, so an empty json alone does not signal failure; ok does.
    const Decoded empty = decode(KvjContainer::of("", 0).bytes());
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.json, "");
}

TEST(AudioSidecarFormatTest, DamagedContainersFailWithTheirReason) {
    const std::string plain = KvjContainer::of(kDocument, 0).bytes();
    const std::string packed = KvjContainer::of(kDocument, 1).bytes();
    const std::string plainSize = std::to_string(plain.size());

    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    std::vector<Case> cases;
    // Cut inside the header (at each field's start) and in the payload.
    for (size_t cut : {4, 6, 7, 8, 12, 16, 20, 31}) {
        cases.push_back({"cut in header", plain.substr(0, cut), "sidecar too small to contain KVJ1 header"});
    }
    // 32 bytes hold the whole header, so from here on the length check fails instead of the header
    // check. The size_t braces give the list one element type.
    for (size_t cut : {size_t{32}, size_t{33}, plain.size() - 1}) {
        cases.push_back(
            {"cut in payload", plain.substr(0, cut),
             "sidecar truncated: expected at least " + plainSize + " bytes, got " + std::to_string(cut)});
    }
    {
        KvjContainer c = KvjContainer::of(kDocument, 0);
        // 4294967295 stored bytes plus the 32-byte header make the 4294967327 in the message; a
        // 32-bit sum would wrap to 31 and pass the check.
        c.storedLength = 0xffffffffu;  // the sum must not wrap in 32 bits
        cases.push_back({"length past the end", c.bytes(),
                         "sidecar truncated: expected at least 4294967327 bytes, got " + plainSize});
    }
    {
        KvjContainer c = KvjContainer::of(kDocument, 0);
        c.formatVersion = 2;
        cases.push_back({"format version", c.bytes(), "unsupported KVJ format_version 2"});
    }
    {
        std::string changed = plain;
        // Offset 40 lies past the 32-byte header, at payload index 8.
        changed[40] ^= 1;
        cases.push_back(
            {"payload byte changed", changed, "sidecar CRC32 mismatch (file corrupted or tampered)"});
        std::string crcChanged = packed;
        crcChanged[16] ^= 1;
        cases.push_back({"crc changed", crcChanged, "sidecar CRC32 mismatch (file corrupted or tampered)"});
    }
    // The message prints the mode in hex without padding: 0x2, not 0x02.
    for (uint8_t mode : {2, 0xab}) {
        KvjContainer c = KvjContainer::of(kDocument, 0);
        c.mode = mode;
        cases.push_back(
            {"mode", c.bytes(), mode == 2 ? "unsupported KVJ mode 0x2" : "unsupported KVJ mode 0xab"});
    }
    {
        KvjContainer c = KvjContainer::of(kDocument, 1);
        c.uncompressedLength += 5;
        cases.push_back({"inflates shorter than declared", c.bytes(),
                         "inflate length mismatch: expected " + std::to_string(kDocument.size() + 5) +
                             ", got " + std::to_string(kDocument.size())});
        // Taking 6 off the earlier +5 declares one byte less than the document holds, so the
        // output buffer is too small and miniz returns its buffer error, -5.
        c.uncompressedLength -= 6;
        cases.push_back({"inflates longer than declared", c.bytes(), "mz_uncompress failed (rc=-5)"});
    }
    {
        KvjContainer c = KvjContainer::of(kDocument, 0);
        c.mode = 1;  // the plain text is no zlib stream
        cases.push_back({"not a zlib stream", c.bytes(), "mz_uncompress failed (rc=-3)"});
    }
    {
        KvjContainer c = KvjContainer::of(kDocument, 1);
        // The limit grows with the stored size, 1032 output bytes per payload byte, about the most
        // deflate can reach. The ull suffix keeps the product in 64 bits.
        c.uncompressedLength = 0xffffffffu;
        cases.push_back({"claims more than the payload can hold", c.bytes(),
                         "KVJ uncompressed length 4294967295 exceeds the limit of " +
                             std::to_string(c.storedLength * 1032ull) + " bytes"});
    }
    {
        // A payload large enough that deflate could fill the cap.
        KvjContainer c;
        c.mode = 1;
        // 300000 * 1032 is 309600000, above 268435456, so the fixed cap is now the lower limit.
        // The run of 'x' is no zlib stream, so getting the limit message shows that the claim is
        // checked before inflating.
        c.payload.assign(300000, 'x');
        c.storedLength = 300000;
        c.uncompressedLength = 0xffffffffu;
        c.sealPayload();
        cases.push_back({"claims more than the cap", c.bytes(),
                         "KVJ uncompressed length 4294967295 exceeds the limit of 268435456 bytes"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decode(c.bytes);
        EXPECT_FALSE(decoded.ok);
        EXPECT_EQ(decoded.error, c.error);
        EXPECT_EQ(decoded.json, "");
    }
}

TEST(AudioSidecarFormatTest, FilesWithoutTheMagicAreTheDocument) {
    TempFolder folder;
    // A file shorter than the magic, one differing in its fourth byte and an empty one all come
    // back unchanged; the text is not checked for being JSON.
    for (const std::string& content :
         {kDocument, std::string("KVJ"), std::string("KVJ2 and more"), std::string()}) {
        writeFile(folder.file("plain.json"), content);
        std::string json = "stale", error = "stale";
        EXPECT_TRUE(decodeSidecarToJsonString(folder.file("plain.json"), json, error));
        EXPECT_EQ(json, content);
        EXPECT_EQ(error, "");
    }
    // Containers in files decode as in memory, bytes after the stored length ignored.
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        writeFile(folder.file("song.korvane_audio"), KvjContainer::of(kDocument, mode).bytes() + "trailing");
        std::string json, error;
        // Starts as true so that the decoder has to clear it.
        bool readFailed = true;
        EXPECT_TRUE(decodeSidecarToJsonString(folder.file("song.korvane_audio"), json, error, &readFailed));
        EXPECT_EQ(json, kDocument);
        EXPECT_FALSE(readFailed);
    }
    std::string damaged = KvjContainer::of(kDocument, 1).bytes();
    // The damage sits in compressed data, yet the CRC error is expected rather than an inflate
    // error, so the checksum has to be compared first.
    damaged[40] ^= 1;
    writeFile(folder.file("damaged.korvane_audio"), damaged);
    std::string json = "stale", error;
    bool readFailed = true;
    EXPECT_FALSE(decodeSidecarToJsonString(folder.file("damaged.korvane_audio"), json, error, &readFailed));
    EXPECT_EQ(error, "sidecar CRC32 mismatch (file corrupted or tampered)");
    EXPECT_EQ(json, "");
    // The file was read in full and only its content is bad, so this does not count as a read
    // failure.
    EXPECT_FALSE(readFailed);
}

TEST(AudioSidecarFormatTest, OnlyRegularFilesUpToTheCapAreRead) {
    TempFolder folder;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // decoder that simply opened it would hang the test.
    ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
    // Sparse: one byte over the cap without writing it.
    writeFile(folder.file("huge"), "");
    ASSERT_EQ(truncate(folder.file("huge").c_str(), static_cast<off_t>(kMaxDocumentBytes + 1)), 0);

    // /dev/zero never reaches an end, so it has to be refused by file type rather than by size.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder.file("missing"), "could not open sidecar: " + folder.file("missing")},
        {folder.path(), "sidecar is not a regular file: " + folder.path()},
        {folder.file("fifo"), "sidecar is not a regular file: " + folder.file("fifo")},
        {"/dev/zero", "sidecar is not a regular file: /dev/zero"},
        {folder.file("huge"), "sidecar larger than 268435456 bytes: " + folder.file("huge")},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        std::string json = "stale", error;
        // Starts as false, the reverse of the decoding tests, because each of these paths must set
        // it.
        bool readFailed = false;
        EXPECT_FALSE(decodeSidecarToJsonString(path, json, error, &readFailed));
        EXPECT_EQ(error, message);
        EXPECT_EQ(json, "");
        EXPECT_TRUE(readFailed);
    }
}

}  // namespace
