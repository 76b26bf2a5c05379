/*
 * Tests the audio analysis cache from loading a document to looking up values, smoothed values and
 * beats by time. Two data files serve as golden documents, and short inline documents made by
 * document() cover the variants and the faults. Faulty input is checked for its exact error text
 * and for what the cache holds afterwards: nothing in a fresh cache, the previous analysis in a
 * loaded one. expectSameCache carries the comparisons of whole caches, both between file forms and
 * before and after a failed load.
 */
#include "audio/AudioDataCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KvjContainer.h"
#include "LogCapture.h"
#include "TestFiles.h"

namespace {

// Lists three stems and gives frames for two of them; most lookups below are worked out from its
// numbers.
const std::string kStems = std::string(VA_TEST_DATA_DIR) + "/stems.json";
const std::string kMixArray = std::string(VA_TEST_DATA_DIR) + "/mix-array.json";
// Times and windows that are not finite must still get an answer: NaN reads as 0, an infinite
// window takes in the whole track, and an infinite time counts the whole beat list.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A document with the required keys and the given further keys
// ("frames" is one of them).
std::string document(const std::string& keys) {
    // The text before the keys is 41 characters long, so the keys begin at column 42. The parse
    // errors expected further down name columns counted from there, and changing this prefix
    // shifts them.
    return R"({"format": "korvane_vfx_audio_analysis", )" + keys + "}";
}

using Frames = std::vector<std::vector<float>>;

// The frames of an array, value by value.
Frames values(const AudioDataCache::FrameArray& array) {
    Frames frames;
    // array[i] points at the first value of frame i and channels() values follow it, so the
    // pointer pair builds one inner vector per frame, padding included.
    for (size_t i = 0; i < array.size(); ++i) frames.emplace_back(array[i], array[i] + array.channels());
    return frames;
}

AudioDataCache loadedStems() {
    AudioDataCache cache;
    // An EXPECT, because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a cache. A failed load therefore lets the caller's test run on with an
    // empty cache.
    EXPECT_TRUE(cache.loadFromJSON(kStems)) << cache.lastError;
    return cache;
}

// Compares field by field with EXPECT, so one run shows each field that differs. A field added to
// the cache is not compared until it gets a line here.
void expectSameCache(const AudioDataCache& a, const AudioDataCache& b) {
    EXPECT_EQ(a.sourceFile, b.sourceFile);
    EXPECT_EQ(a.analysisRate, b.analysisRate);
    EXPECT_EQ(a.durationSeconds, b.durationSeconds);
    EXPECT_EQ(a.totalFrames, b.totalFrames);
    EXPECT_EQ(a.stems, b.stems);
    EXPECT_EQ(a.channelNames, b.channelNames);
    EXPECT_EQ(a.channelIndex, b.channelIndex);
    EXPECT_EQ(a.channelCount, b.channelCount);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.stemFrames, b.stemFrames);
    EXPECT_EQ(a.mixStemIndex, b.mixStemIndex);
    EXPECT_EQ(a.beatTimes, b.beatTimes);
    EXPECT_EQ(a.loaded, b.loaded);
    EXPECT_EQ(a.lastError, b.lastError);
    EXPECT_EQ(a.formatVersion, b.formatVersion);
}

// Lookups need no successful load first: on an empty cache they return 0, and a channel name gives
// -1. The rate of 86 is also what a document without timing ends up with.
TEST(AudioDataCacheTest, StartsEmptyAndReadsZero) {
    AudioDataCache cache;
    EXPECT_FALSE(cache.loaded);
    EXPECT_EQ(cache.analysisRate, 86.0);
    EXPECT_EQ(cache.mixStemIndex, -1);
    EXPECT_EQ(cache.getValueAtTime(0, 0), 0.0f);
    EXPECT_EQ(cache.getSmoothedValueAtTime(0, 0, 1), 0.0f);
    EXPECT_EQ(cache.getStemRawValue(0, 0, 0), 0.0f);
    EXPECT_EQ(cache.getBeatCountAtTime(10), 0);
    EXPECT_EQ(cache.getChannelIndex("bass"), -1);
}

TEST(AudioDataCacheTest, ReadsEverySectionOfTheDocument) {
    const AudioDataCache cache = loadedStems();
    EXPECT_TRUE(cache.loaded);
    EXPECT_EQ(cache.lastError, "");
    EXPECT_EQ(cache.formatVersion, "1.2");
    EXPECT_EQ(cache.sourceFile, "song.wav");
    EXPECT_EQ(cache.analysisRate, 10.0);
    EXPECT_EQ(cache.durationSeconds, 0.4);
    // Agrees with the rate and the duration: 4 frames at 10 per second last 0.4 seconds.
    EXPECT_EQ(cache.totalFrames, 4);
    EXPECT_EQ(cache.channelNames, (std::vector<std::string>{"rms_energy", "bass", "highs"}));
    EXPECT_EQ(cache.channelCount, 3);
    EXPECT_EQ(cache.stems, (std::vector<std::string>{"drums", "mix", "vocals"}));
    // One frame array per listed stem; "vocals" has none, the unlisted "other" is ignored.
    ASSERT_EQ(cache.stemFrames.size(), 3u);
    // The drums have 2 frames though the track counts 4, so stems may differ in length and a
    // lookup has to check the length of the stem it reads.
    EXPECT_EQ(cache.stemFrames[0].size(), 2u);
    EXPECT_EQ(cache.stemFrames[2].size(), 0u);
    EXPECT_EQ(cache.mixStemIndex, 1);
    // The lookups without a stem argument read this array, which must equal the one of the mix
    // stem.
    EXPECT_EQ(cache.frames, cache.stemFrames[1]);
    // Sorted on load: the document lists them out of order.
    EXPECT_EQ(cache.beatTimes, (std::vector<double>{0.1, 0.2, 0.3}));

    EXPECT_EQ(cache.getChannelIndex("bass"), 1);
    EXPECT_EQ(cache.getChannelIndex("mid"), -1);
    EXPECT_EQ(cache.getStemIndex("vocals"), 2);
    // The document has frames for "other" but does not list it, so the name gets no index.
    EXPECT_EQ(cache.getStemIndex("other"), -1);
}

// A time becomes a frame position by the analysis rate: 0.15 s at 10 frames per second is position
// 1.5, halfway between the bass values 20 and 30, hence 25. The last frame holds for one more
// period, so 0.39 s still reads 400 and 0.4 s reads 0.
TEST(AudioDataCacheTest, LookupsOnTheGoldenDocument) {
    const AudioDataCache cache = loadedStems();
    // mix (stem 1), 10 frames per second: bass is 10, 20, 30, 40; highs 100 to 400.
    struct Case {
        const char* name;
        float got;
        float expected;
    };
    // The lookups run while this table is built; the loop below just compares. A smoothing window
    // reaches its length to either side of the time: 0.35 s with a window of 0.2 starts at 0.15 s
    // and is cut at 0.4 s, which takes in frames 1 to 3, and (20 + 30 + 40) / 3 gives 30. A window
    // of 0 or below falls back to interpolation.
    const Case cases[] = {
        {"raw drums", cache.getStemRawValue(0, 1, 2), 3.0f},
        {"raw past the stem's frames", cache.getStemRawValue(0, 2, 2), 0.0f},
        {"raw stem without frames", cache.getStemRawValue(2, 0, 0), 0.0f},
        {"raw unknown stem", cache.getStemRawValue(3, 0, 0), 0.0f},
        {"raw negative stem", cache.getStemRawValue(-1, 0, 0), 0.0f},
        {"raw channel past the count", cache.getStemRawValue(1, 0, 3), 0.0f},
        {"raw negative frame", cache.getStemRawValue(1, -1, 0), 0.0f},
        {"on a frame", cache.getValueAtTime(0.1, 1), 20.0f},
        {"between frames", cache.getValueAtTime(0.15, 1), 25.0f},
        {"between frames, stem call", cache.getStemValueAtTime(1, 0.25, 0), 3.0f},
        {"at the last frame", cache.getValueAtTime(0.3, 2), 400.0f},
        {"within the last frame's period", cache.getValueAtTime(0.39, 2), 400.0f},
        {"one period after the last frame", cache.getValueAtTime(0.4, 2), 0.0f},
        {"negative time", cache.getValueAtTime(-0.01, 1), 0.0f},
        {"NaN time", cache.getValueAtTime(kNaN, 1), 0.0f},
        {"infinite time", cache.getValueAtTime(kInf, 1), 0.0f},
        {"shorter stem ends earlier", cache.getStemValueAtTime(0, 0.15, 1), 2.0f},
        {"stem without frames", cache.getStemValueAtTime(2, 0.0, 0), 0.0f},
        {"channel past the count", cache.getValueAtTime(0.1, 3), 0.0f},
        {"smoothed: frames 0 to 2", cache.getSmoothedValueAtTime(0.1, 1, 0.1), 20.0f},
        {"smoothed: starts at frame 0", cache.getSmoothedValueAtTime(0.05, 1, 0.1), 15.0f},
        {"smoothed: cut at the duration and the last frame", cache.getSmoothedValueAtTime(0.35, 1, 0.2),
         30.0f},
        {"smoothed: whole track", cache.getSmoothedValueAtTime(0.2, 2, kInf), 250.0f},
        {"smoothed: no window interpolates", cache.getSmoothedValueAtTime(0.15, 1, 0.0), 25.0f},
        {"smoothed: negative window interpolates", cache.getSmoothedValueAtTime(0.15, 1, -1.0), 25.0f},
        {"smoothed: window wholly before 0", cache.getSmoothedValueAtTime(-5.0, 1, 1.0), 0.0f},
        {"smoothed: window wholly after the end", cache.getSmoothedValueAtTime(5.0, 1, 1.0), 0.0f},
        {"smoothed: huge time", cache.getSmoothedValueAtTime(1e300, 1, 1e300), 25.0f},
        {"smoothed: NaN window", cache.getSmoothedValueAtTime(0.1, 1, kNaN), 0.0f},
        {"smoothed: stem without frames", cache.getSmoothedStemValueAtTime(2, 0.1, 0, 0.1), 0.0f},
    };
    // Compares with a tolerance of a few float steps, since positions such as 0.15 * 10 carry
    // rounding. The name tells which row failed.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(c.got, c.expected) << c.name;

    // The count takes in a beat that falls exactly on the time: with beats at 0.1, 0.2 and 0.3,
    // time 0.1 gives 1 and 0.05 gives 0. It relies on the beats having been sorted by the load.
    const std::vector<std::pair<double, int32_t>> beats = {{-1.0, 0}, {0.05, 0}, {0.1, 1},  {0.2, 2},
                                                           {0.25, 2}, {10.0, 3}, {kInf, 3}, {kNaN, 0}};
    for (const auto& [time, count] : beats) EXPECT_EQ(cache.getBeatCountAtTime(time), count) << time;
}

// With "frames" given as a plain array and no stem names, the load makes up one stem called "mix".
// The duration follows from the frame count and the rate: 2 / 4 = 0.5 s.
TEST(AudioDataCacheTest, FrameArrayAloneIsTheMixWithDefaults) {
    AudioDataCache cache;
    ASSERT_TRUE(cache.loadFromJSON(kMixArray)) << cache.lastError;
    EXPECT_EQ(cache.formatVersion, "1.0");
    EXPECT_EQ(cache.sourceFile, "");
    EXPECT_EQ(cache.analysisRate, 4.0);  // from "fps"
    EXPECT_EQ(cache.totalFrames, 2);
    EXPECT_EQ(cache.durationSeconds, 0.5);
    EXPECT_EQ(cache.stems, std::vector<std::string>{"mix"});
    EXPECT_EQ(cache.mixStemIndex, 0);
    // Stops here on a mismatch, as the loop and the padded frames below are written for this
    // channel count.
    ASSERT_EQ(cache.channelCount, AudioDataCache::kKnownChannelCount);
    for (int c = 0; c < AudioDataCache::kKnownChannelCount; ++c) {
        EXPECT_EQ(cache.getChannelIndex(AudioDataCache::KNOWN_ORDER[c]), c);
    }
    EXPECT_EQ(cache.channelNames.front(), "onset_strength");
    EXPECT_EQ(cache.channelNames.back(), "spectral_centroid");
    // The twelfth value is dropped, the short frame padded with 0.
    EXPECT_EQ(values(cache.frames),
              (Frames{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    // The array is present both as the mix and as the single stem's frames, so stem calls with
    // index 0 work on such a document too.
    EXPECT_EQ(cache.stemFrames, std::vector<AudioDataCache::FrameArray>{cache.frames});
}

// Each block loads into a cache of its own, so no value can carry over from the variant before it.
TEST(AudioDataCacheTest, DocumentVariants) {
    {
        SCOPED_TRACE("no mix stem: the first stem is the mix");
        AudioDataCache cache;
        ASSERT_TRUE(cache.loadFromDocumentText(
            document(R"("stems": ["drums", "bass"], "frames": {"bass": [[2]], "drums": [[1]]})")));
        // The order of "stems" decides, not that of "frames": drums is listed first and becomes
        // the mix although bass comes first among the frames. Its single value is padded to the 11
        // default channels.
        EXPECT_EQ(cache.mixStemIndex, 0);
        EXPECT_EQ(values(cache.frames), (Frames{{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
        EXPECT_FLOAT_EQ(cache.getStemValueAtTime(1, 0, 0), 2.0f);
    }
    {
        SCOPED_TRACE("frame array with stems listed: stem 0 holds it");
        AudioDataCache cache;
        ASSERT_TRUE(cache.loadFromDocumentText(
            document(R"("stems": ["drums", "mix"], "channel_order": ["a"], "frames": [[5]])")));
        EXPECT_EQ(cache.stems, (std::vector<std::string>{"drums", "mix"}));
        EXPECT_EQ(cache.mixStemIndex, 0);
        // Two stems are named but one array is held, so an index valid for stems can lie past the
        // end of stemFrames. The lookup for stem 1 below must answer 0 instead of reading there.
        EXPECT_EQ(cache.stemFrames.size(), 1u);
        EXPECT_EQ(cache.getStemRawValue(0, 0, 0), 5.0f);
        EXPECT_EQ(cache.getStemRawValue(1, 0, 0), 0.0f);
    }
    {
        SCOPED_TRACE("no timing: 86 frames per second; a repeated channel keeps its later position");
        AudioDataCache cache;
        ASSERT_TRUE(cache.loadFromDocumentText(
            document(R"("channel_order": ["x", "y", "x"], "frames": [[1,2,3],[4,5,6]])")));
        EXPECT_EQ(cache.analysisRate, 86.0);
        EXPECT_DOUBLE_EQ(cache.durationSeconds, 2.0 / 86.0);
        // The repeated name still takes up its own column, so the frames keep three values each;
        // just the lookup by name moves to the later position.
        EXPECT_EQ(cache.channelCount, 3);
        EXPECT_EQ(cache.getChannelIndex("x"), 2);
    }
    {
        SCOPED_TRACE("a repeated key counts once, the later value; what the load does not read is ignored");
        AudioDataCache cache;
        ASSERT_TRUE(cache.loadFromDocumentText(document(
            R"("frames": [[9]], "metadata": {"notes": [[{"x": 1}]], "source_file": "a.wav"}, "extra": [1, 2],)"
            R"( "channel_order": ["x"], "stems": ["mix", "hats"], "beat_times": [1, "x"],)"
            R"( "frames": {"hats": [[1]], "mix": [[2]], "mix": [[3], [4, "ignored"]]}, "beat_times": [2, 0.5])")))
            << cache.lastError;
        EXPECT_EQ(cache.sourceFile, "a.wav");
        // The first "beat_times" holds a string, which would fail the load if it were converted.
        // The later list replaces it and comes out sorted.
        EXPECT_EQ(cache.beatTimes, (std::vector<double>{0.5, 2}));
        EXPECT_EQ(cache.mixStemIndex, 0);
        // The document has one channel, so the string in the second column is never read as a
        // number. With the 11 default channels the same kind of entry fails the load, as the
        // "loud" case of the malformed documents shows.
        EXPECT_EQ(values(cache.frames), (Frames{{3}, {4}}));
        EXPECT_EQ(values(cache.stemFrames[1]), (Frames{{1}}));
    }
    {
        SCOPED_TRACE("a duration of 0 or below is computed, total_frames wins over the frame count");
        AudioDataCache cache;
        ASSERT_TRUE(cache.loadFromDocumentText(document(
            R"("timing": {"analysis_rate": 2, "duration_seconds": -3, "total_frames": 10}, "frames": [[1]])")));
        EXPECT_EQ(cache.totalFrames, 10);
        // Computed from total_frames and not from the one frame present: 10 frames at 2 per
        // second.
        EXPECT_EQ(cache.durationSeconds, 5.0);
    }
}

// The same document must give the same cache whether it lies in a plain file or in a container of
// mode 0 or 1. The comparison includes sourceFile, which comes from the document, so the differing
// paths do not matter.
TEST(AudioDataCacheTest, PlainAndBothContainerModesLoadAlike) {
    const std::string text = readFile(kStems);
    const AudioDataCache plain = loadedStems();
    TempFolder folder;
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string path = folder.file("song" + std::to_string(mode) + ".korvane_audio");
        writeFile(path, KvjContainer::of(text, mode).bytes());
        AudioDataCache cache;
        // A pasted path may end in a line feed and blanks.
        ASSERT_TRUE(cache.loadFromJSON(path + " \t\r\n")) << cache.lastError;
        expectSameCache(cache, plain);
    }
}

// Compares the whole error text. Rows starting with "JSON parse error:" quote the JSON library's
// own exception text, so a library release with other wording changes them; the other rows are the
// cache's own checks. The overflow rows differ in kind: 1e999 is too large for a double and fails
// in the parser, while 1e39 parses but exceeds the range of a float.
TEST(AudioDataCacheTest, MalformedDocumentsFailWithTheirReason) {
    const std::string manyChannels = [] {
        std::string names;
        // Running up to and including the limit makes one name too many: c0 to c1024 are 1025
        // names.
        for (int c = 0; c <= AudioDataCache::kMaxChannels; ++c)
            names += (c ? ",\"c" : "\"c") + std::to_string(c) + "\"";
        return names;
    }();
    const std::string manyStems = [] {
        std::string names;
        // One past the limit here too: s0 to s256 are 257 names.
        for (int s = 0; s <= AudioDataCache::kMaxStems; ++s)
            names += (s ? ",\"s" : "\"s") + std::to_string(s) + "\"";
        return names;
    }();
    // Joins count copies with commas. The first copy is placed before the loop, so count must be
    // at least 1; a count of 0 would still give one item.
    auto repeated = [](const std::string& item, int count) {
        std::string list = item;
        for (int i = 1; i < count; ++i) list += "," + item;
        return list;
    };
    // 1024 channels: 131073 frames hold one frame more than the cache stores.
    std::string channels1024;
    // 1024 channels times 131072 frames is exactly the limit of 134217728 values, so the 131073rd
    // frame exceeds it. The frames can be empty in the text because storage is counted by
    // channels, short frames being padded, and the document stays small.
    for (int c = 0; c < 1024; ++c) channels1024 += (c ? ",\"c" : "\"c") + std::to_string(c) + "\"";

    // Each row pairs a document with the lastError it must leave. Most rows hold a single fault,
    // so the expected text does not depend on the order of the checks; the last two hold faults in
    // two stems to pin that order.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"",
         "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
         "while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {R"({"format": "korvane_vfx_audio_analysis", "frames": [[1, 2)",
         "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 58: syntax error "
         "while "
         "parsing array - unexpected end of input; expected ']'"},
        {document(R"("frames": [[NaN]])"),
         "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 54: syntax error "
         "while "
         "parsing value - invalid literal; last read: '\"frames\": [[N'"},
        {document(R"("frames": [[1e999]])"),
         "JSON parse error: [json.exception.out_of_range.406] number overflow parsing '1e999'"},
        {document(R"(/* note */ "frames": [[1]])"),
         "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 42: syntax error "
         "while "
         "parsing object key - invalid literal; last read: '\"korvane_vfx_audio_analysis\", /'; expected "
         "string "
         "literal"},
        {R"({"format": "other", "frames": [[1]]})", "Invalid format: expected korvane_vfx_audio_analysis"},
        {R"({"frames": [[1]]})", "Invalid format: expected korvane_vfx_audio_analysis"},
        {R"([1, 2])", "Invalid format: expected korvane_vfx_audio_analysis"},
        {document(R"("timing": {"analysis_rate": 0}, "frames": [[1]])"),
         "Invalid analysis rate: must be a finite number above 0"},
        {document(R"("timing": {"fps": -24}, "frames": [[1]])"),
         "Invalid analysis rate: must be a finite number above 0"},
        {document(R"("timing": {"analysis_rate": "fast"}, "frames": [[1]])"),
         "JSON parse error: [json.exception.type_error.302] type must be number, but is string"},
        {document(R"("timing": {"total_frames": -1}, "frames": [[1]])"),
         "Invalid total_frames: must be between 0 and 2147483647"},
        {document(R"("timing": {"total_frames": 3e9}, "frames": [[1]])"),
         "Invalid total_frames: must be between 0 and 2147483647"},
        {document(R"("timing": 12, "frames": [[1]])"),
         "JSON parse error: [json.exception.type_error.306] cannot use value() with number"},
        {document(R"("channel_order": [], "frames": [[1]])"), "No channels defined in JSON"},
        {document(R"("channel_order": [1], "frames": [[1]])"),
         "JSON parse error: [json.exception.type_error.302] type must be string, but is number"},
        {document(R"("frames": {"mix": [[1]]})"), "No frame data in JSON"},
        {document(R"("stems": ["mix"], "frames": {"drums": [[1]]})"), "No frame data in JSON"},
        {document(R"("frames": [])"), "No frame data in JSON"},
        {document(R"("frames": 3)"), "No frame data in JSON"},
        {document(R"("stems": [])"), "No frame data in JSON"},
        {document(R"("frames": [[1, "loud"]])"),
         "JSON parse error: [json.exception.type_error.302] type must be number, but is string"},
        {document(R"("frames": [[1, true]])"),
         "JSON parse error: [json.exception.type_error.302] type must be number, but is boolean"},
        {document(R"("frames": [7])"),
         "JSON parse error: [json.exception.type_error.303] incompatible ReferenceType for get_ref, actual "
         "type is "
         "number"},
        {document(R"("stems": ["mix"], "frames": {"mix": {"0": [1]}})"),
         "JSON parse error: [json.exception.type_error.303] incompatible ReferenceType for get_ref, actual "
         "type is "
         "object"},
        {document(R"("frames": [[1], [2, 1e39]])"),
         "Frame value out of range: stem 'mix', frame 1, channel 1"},
        {document(R"("frames": [[1]], "beat_times": [0.5, "x"])"),
         "JSON parse error: [json.exception.type_error.302] type must be number, but is string"},
        {document(R"("frames": [[1]], "beat_times": [0.5, [1], null])"),
         "JSON parse error: [json.exception.type_error.302] type must be number, but is array"},
        {document(R"("channel_order": [)" + manyChannels + R"(], "frames": [[1]])"),
         "Too many channels: 1025 (at most 1024)"},
        {document(R"("stems": [)" + manyStems + R"(], "frames": [[1]])"),
         "Too many stems: 257 (at most 256)"},
        {document(R"("frames": [[1]], "beat_times": [)" + repeated("0", AudioDataCache::kMaxBeats + 1) + "]"),
         "Too many beat times: 1048577 (at most 1048576)"},
        {document(R"("channel_order": [)" + channels1024 + R"(], "frames": [)" + repeated("[]", 131073) +
                  "]"),
         "Too much frame data: more than 134217728 values"},
        {document(R"("stems": ["drums", "mix", "drums"], "frames": {"mix": [[1]]})"),
         "Stem listed twice: 'drums'"},
        // Faults are reported in the order of "stems", not of "frames".
        {document(R"("stems": ["a", "b"], "frames": {"b": [["x"]], "a": [[1], 5]})"),
         "JSON parse error: [json.exception.type_error.303] incompatible ReferenceType for get_ref, actual "
         "type is number"},
        {document(R"("stems": ["a", "b"], "frames": {"b": [[1e39]], "a": 7})"),
         "JSON parse error: [json.exception.type_error.303] incompatible ReferenceType for get_ref, actual "
         "type is number"},
    };
    // A fresh cache per row keeps one row's error from passing for the next one's. The messages
    // cut the document at 200 characters, as some rows are hundreds of kilobytes long.
    for (const auto& [text, error] : cases) {
        AudioDataCache cache;
        EXPECT_FALSE(cache.loadFromDocumentText(text)) << text.substr(0, 200);
        EXPECT_EQ(cache.lastError, error) << text.substr(0, 200);
        EXPECT_FALSE(cache.loaded);
        // No partial result may stay behind, even where good frames come before the bad one, as in
        // [[1], [2, 1e39]].
        EXPECT_TRUE(cache.frames.empty());
    }
}

// Many frames, stored in several blocks whose size the channel count does
// not divide: every lookup reads the same across the blocks' seams as within.
TEST(AudioDataCacheTest, ManyFramesReadAlikeAcrossTheStorage) {
    // At 5461 frames a block, 40000 frames spread over eight blocks, the last of them partly
    // filled.
    const int frameCount = 40000;
    std::string frames;
    for (int i = 0; i < frameCount; ++i)
        frames += (i ? ",[" : "[") + std::to_string(i) + "," + std::to_string(-i) + ",0.5]";
    AudioDataCache cache;
    // A rate of 1 makes a time in seconds equal to the frame index, so the expected values can be
    // read off the times.
    ASSERT_TRUE(cache.loadFromDocumentText(document(
        R"("timing": {"analysis_rate": 1}, "channel_order": ["a", "b", "c"], "frames": [)" + frames + "]")))
        << cache.lastError;
    ASSERT_EQ(cache.frames.size(), static_cast<size_t>(frameCount));
    EXPECT_EQ(cache.frames, cache.stemFrames[0]);
    // ASSERT ends the test at the first wrong value instead of printing thousands. Exact
    // comparison is right here, since a float holds whole numbers of this size and 0.5 without
    // rounding.
    for (int i = 0; i < frameCount; ++i) {
        ASSERT_EQ(cache.getStemRawValue(0, i, 0), static_cast<float>(i)) << i;
        ASSERT_EQ(cache.getStemRawValue(0, i, 1), static_cast<float>(-i)) << i;
        ASSERT_EQ(cache.getStemRawValue(0, i, 2), 0.5f) << i;
    }
    // 16384 / 3 = 5461 frames a block: frame 5460 ends the first.
    EXPECT_FLOAT_EQ(cache.getValueAtTime(5460.5, 0), 5460.5f);
    // The window covers frames 5459 to 5463, which lie on both sides of the seam; the mean of
    // their negated indexes is -5461.
    EXPECT_FLOAT_EQ(cache.getSmoothedValueAtTime(5461, 1, 2), -5461.0f);
    EXPECT_FLOAT_EQ(cache.getValueAtTime(frameCount - 1, 0), static_cast<float>(frameCount - 1));
    EXPECT_EQ(cache.getValueAtTime(frameCount, 0), 0.0f);
}

// A failed load may change lastError and nothing else. The four cases fail at different stages:
// opening the file, finding a directory in its place, checking the container's checksum, and
// checking the format of a document that was read without trouble.
TEST(AudioDataCacheTest, FailedLoadKeepsThePreviousAnalysis) {
    LogCapture log;
    AudioDataCache cache = loadedStems();
    const AudioDataCache before = cache;
    TempFolder folder;
    const std::string missing = folder.file("missing.korvane_audio");
    const std::string broken = folder.file("broken.korvane_audio");
    std::string damaged = KvjContainer::of(readFile(kStems), 1).bytes();
    // One flipped bit in the last byte is enough to make the CRC32 check fail.
    damaged.back() ^= 0x10;
    writeFile(broken, damaged);
    const std::string wrongFormat = folder.file("wrong.json");
    writeFile(wrongFormat, R"({"format": "other"})");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing, "Failed to load sidecar: could not open sidecar: " + missing},
        {folder.path(), "Failed to load sidecar: sidecar is not a regular file: " + folder.path()},
        {broken, "Failed to load sidecar: sidecar CRC32 mismatch (file corrupted or tampered)"},
        {wrongFormat, "Invalid format: expected korvane_vfx_audio_analysis"},
    };
    for (const auto& [path, error] : cases) {
        EXPECT_FALSE(cache.loadFromJSON(path));
        EXPECT_EQ(cache.lastError, error);
        // Starts again from the copy taken before the first failure, with just the error replaced,
        // so a change that builds up over several failed loads would show as well. The comparison
        // includes loaded, which must stay true.
        AudioDataCache expected = before;
        expected.lastError = error;
        expectSameCache(cache, expected);
        // Lookups still answer from the old analysis: 25 is the bass value between frames 1 and 2
        // of the golden document.
        EXPECT_FLOAT_EQ(cache.getValueAtTime(0.15, 1), 25.0f);
    }
    EXPECT_TRUE(log.contains("AudioDataCache: Failed to load sidecar: could not open sidecar: " + missing +
                             " (errno=2: No such file or directory)"));
    EXPECT_TRUE(log.contains("AudioDataCache: Failed to load sidecar: sidecar is not a regular file: " +
                             folder.path() + " (errno=21: Is a directory)"));
    // The line feed in the expected text pins the end of the message: no errno follows when the
    // file was read but its content refused.
    EXPECT_TRUE(log.contains("AudioDataCache: Invalid format: expected korvane_vfx_audio_analysis\n"));
    // errno says why a file could not be read; a decoding failure has none.
    EXPECT_TRUE(log.contains(
        "AudioDataCache: Failed to load sidecar: sidecar CRC32 mismatch (file corrupted or tampered)\n"));

    // The next good load replaces everything and clears the error.
    ASSERT_TRUE(cache.loadFromJSON(kMixArray));
    EXPECT_EQ(cache.lastError, "");
    EXPECT_EQ(cache.channelCount, AudioDataCache::kKnownChannelCount);
    // This document has no beats, so an empty list shows that those of the earlier analysis did
    // not linger.
    EXPECT_TRUE(cache.beatTimes.empty());
}

TEST(AudioDataCacheTest, LogsWhatItLoaded) {
    LogCapture log;
    // The returned cache is dropped; the test wants just the lines that the load logs.
    loadedStems();
    EXPECT_TRUE(
        log.contains("AudioDataCache: Loaded 'song.wav' v1.2 \xE2\x80\x94 4 frames, 3 channels, 3 stems, "
                     "10.00 analysis fps, 0.40s duration\n"));
    EXPECT_TRUE(log.contains("AudioDataCache: Stems: drums, mix, vocals\n"));

    // The last check below needs the first load's lines out of the way, as they contain "Stems:".
    log.next();
    AudioDataCache single;
    ASSERT_TRUE(single.loadFromJSON(kMixArray));
    EXPECT_TRUE(log.contains("1 stems"));
    // The line with the stem names is left out for a single stem. The search is case-sensitive, so
    // the "1 stems" of the summary line does not match.
    EXPECT_FALSE(log.contains("Stems:"));
}

}  // namespace
