#include "audio/AudioDataCache.h"

#include "audio/AudioSidecarFormat.h"
#include "common/Logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

using json = nlohmann::json;

const char* const AudioDataCache::KNOWN_ORDER[kKnownChannelCount] = {
    "onset_strength", "rms_energy", "beat_confidence", "sub_bass",         "bass", "low_mid", "mid",
    "high_mid",       "highs",      "brilliance",      "spectral_centroid"};

namespace {

const char* const kFormatName = "korvane_vfx_audio_analysis";
// The stem of a "frames" array, and the one whose frames are the mix's.
const char* const kMixStem = "mix";
// The values of one block of a frame array: 64 KiB, so that a block costs
// the allocator next to nothing and the last one's slack stays small.
constexpr std::size_t kBlockValues = 16384;

// A document that is valid JSON but breaks a rule of the analysis format or
// one of the cache's limits; its text is the whole error.
struct DocumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string countError(const std::string& what, size_t count, int64_t limit) {
    return "Too many " + what + ": " + std::to_string(count) + " (at most " + std::to_string(limit) + ")";
}

std::string tooMuchFrameData() {
    return "Too much frame data: more than " + std::to_string(AudioDataCache::kMaxStoredValues) + " values";
}

std::string jsonError(const json::exception& e) {
    return std::string("JSON parse error: ") + e.what();
}

// The JSON library's own errors for a value of the given type where a frame
// array or a frame (an array) or a frame value (a number) is read.
std::string notAnArray(json::value_t type) {
    try {
        json(type).get_ref<const json::array_t&>();
    } catch (const json::exception& e) {
        return jsonError(e);
    }
    return {};
}

std::string notANumber(json::value_t type) {
    try {
        static_cast<void>(json(type).get<double>());
    } catch (const json::exception& e) {
        return jsonError(e);
    }
    return {};
}

// The string the value holds, moved out of it; the library's type error when
// it holds something else.
std::string takeString(json& value) {
    if (!value.is_string()) return value.get<std::string>();  // throws
    return std::move(value.get_ref<std::string&>());
}

bool isNumber(json::value_t type) {
    return type == json::value_t::number_integer || type == json::value_t::number_unsigned ||
           type == json::value_t::number_float;
}

// What the reading of a "frames" value finds in the frame array of one stem.
struct StemRead {
    explicit StemRead(int32_t channels) : builder(channels) {}
    bool present = false;    // the document gives the stem a value
    std::size_t frames = 0;  // entries of its frame array
    std::string error;       // the first fault in it: the load's whole error text
    AudioDataCache::FrameArray::Builder builder;
};

// The layout that the frames are read into: the channel count and the stems.
// The names are views of the names the load has read (in the document's
// head, or already in the cache), which stay in place until the read ends.
struct Layout {
    int32_t channels = 0;
    std::vector<std::string_view> stems;
};

// Reads one "frames" value, fed its parse events from its start on, straight
// into the frame arrays of the stems: as an object, one array per listed stem;
// as an array, the one array of the stem "mix". Every fault is noted for its
// stem rather than thrown, and reading goes on, so that the load can report
// the faults in the order of the stem list whatever the document's order.
// Values stop being stored once a stem has a fault or more than
// kMaxFramesPerStem frames, and for every stem once kMaxStoredValues are
// stored; the load then fails.
class FramesReader {
  public:
    explicit FramesReader(Layout layout) : layout(std::move(layout)) {}

    json::value_t form = json::value_t::discarded;  // the kind of the value, once it has begun
    std::vector<StemRead> reads;                    // object form: reads[i] for stems[i]; array form: one
    bool overflowed = false;                        // kMaxStoredValues were reached
    bool done() const { return ended; }

    void null() { begin(json::value_t::null, 0); }
    void boolean() { begin(json::value_t::boolean, 0); }
    void number(json::value_t type, double value) { begin(type, value); }
    void string() { begin(json::value_t::string, 0); }
    void key(std::string_view name) {
        if (form != json::value_t::object || depth != 1) return;
        const auto found = stemIndex.find(name);
        keyed = found == stemIndex.end() ? nullptr : &reads[found->second];
    }
    void open(json::value_t type) {
        const Role role = begin(type, 0);
        ++depth;
        if (role == Role::StemArray) stemDepth = depth;
        if (role == Role::Frame) inFrame = true;
    }
    void close() {
        const int closing = depth--;
        if (inFrame && closing == stemDepth + 1) {
            inFrame = false;
            frameValues = nullptr;
        } else if (stem && closing == stemDepth) {
            stem = nullptr;
            stemDepth = -1;
        }
        if (depth == 0) ended = true;
    }

  private:
    enum class Role { None, StemArray, Frame };

    // The name of the open stem.
    std::string_view stemName() const {
        return form == json::value_t::object ? layout.stems[static_cast<std::size_t>(stem - reads.data())]
                                             : std::string_view(kMixStem);
    }

    void fault(const std::string& error) {
        if (stem->error.empty()) stem->error = error;
    }

    // Starts the stem's frame array (a later key of the same name replaces
    // the earlier one, as in any JSON object).
    void startStem(StemRead& read, json::value_t type) {
        stored -= read.builder.values();
        read.builder = AudioDataCache::FrameArray::Builder(layout.channels);
        read.present = true;
        read.frames = 0;
        read.error.clear();
        stem = &read;
        if (type != json::value_t::array) fault(notAnArray(type));
    }

    // Where the values of a new frame of the open stem go; null when they
    // are not stored.
    float* frameStorage() {
        if (!stem->error.empty() || overflowed ||
            stem->frames > static_cast<std::size_t>(AudioDataCache::kMaxFramesPerStem))
            return nullptr;
        if (stored + layout.channels > AudioDataCache::kMaxStoredValues) {
            overflowed = true;
            return nullptr;
        }
        stored += layout.channels;
        return stem->builder.appendFrame();
    }

    // A value (a scalar, or a container about to open) at the current depth;
    // for a container, what its contents are.
    Role begin(json::value_t type, double number) {
        if (depth == 0) {  // the "frames" value itself
            form = type;
            if (type == json::value_t::object) {
                reads.reserve(layout.stems.size());
                for (std::size_t i = 0; i < layout.stems.size(); ++i) {
                    reads.emplace_back(layout.channels);
                    stemIndex[layout.stems[i]] = i;
                }
            } else if (type == json::value_t::array) {
                reads.emplace_back(layout.channels);
                startStem(reads[0], type);
                return Role::StemArray;
            } else {
                ended = true;
            }
            return Role::None;
        }
        if (form == json::value_t::object && depth == 1) {
            StemRead* read = std::exchange(keyed, nullptr);
            if (!read) return Role::None;
            startStem(*read, type);
            if (type == json::value_t::array) return Role::StemArray;
            stem = nullptr;
            return Role::None;
        }
        if (!stem) return Role::None;
        if (depth == stemDepth) {
            ++stem->frames;
            if (type != json::value_t::array) {
                fault(notAnArray(type));
                return Role::None;
            }
            frameValues = frameStorage();
            channel = 0;
            return Role::Frame;
        }
        if (inFrame && depth == stemDepth + 1) {
            const int32_t c = channel++;
            if (c >= layout.channels) return Role::None;
            if (!isNumber(type)) {
                fault(notANumber(type));
            } else if (!(std::fabs(number) <= FLT_MAX)) {
                // JSON numbers are finite; one that a float cannot hold is refused.
                fault("Frame value out of range: stem '" + std::string(stemName()) + "', frame " +
                      std::to_string(stem->frames - 1) + ", channel " + std::to_string(c));
            } else if (frameValues) {
                frameValues[c] = static_cast<float>(number);
            }
        }
        return Role::None;
    }

    const Layout layout;
    std::map<std::string_view, std::size_t, std::less<>> stemIndex;
    bool ended = false;
    int depth = 0;                 // containers of the value open
    StemRead* keyed = nullptr;     // object form: the listed stem the last key names
    StemRead* stem = nullptr;      // the stem whose frame array is open
    int stemDepth = -1;            // the depth of its frames
    bool inFrame = false;          // one of its frames (an array) is open
    float* frameValues = nullptr;  // where that frame's values go; null when not stored
    int32_t channel = 0;           // the index of its next value
    int64_t stored = 0;            // values held by the builders
};

// The pass over the whole document: everything but the frames, reduced to
// what the load reads, so that what a hostile document puts elsewhere costs
// nothing. Of the top-level keys it keeps "format" and "version"; of
// "metadata" and "timing" the keys read from them; of "channel_order" and
// "stems" the entries up to their limits, and their count; of "beat_times"
// the same as numbers, each stored as it is read (beatTimes), the first entry
// that is no number noted (beatError).
// A value that is kept but holds more than the load reads (a container where
// a string or a number belongs, an entry of a list) is kept as an empty
// container of its kind, which fails the load's type checks as the whole
// would. Of "frames" it notes how often it occurs and the kind of the last
// one, which wins, as a later occurrence of any key does.
//
// When the channels and stems are known by the time "frames" comes (the
// usual order of the keys), it reads the frames in the same pass; that read
// is the load's when neither those keys nor "frames" come again. Otherwise a
// second pass (LastFramesReader) reads the frames once the layout is known.
class DocumentReader {
  public:
    json head = json::object();
    bool rootIsObject = false;
    int framesOccurrences = 0;
    json::value_t lastFramesType = json::value_t::null;
    std::map<std::string, std::size_t> listCounts;
    // The frames read in this pass, when they are the load's.
    std::unique_ptr<FramesReader> frames;
    // The last "beat_times" list's numbers in document order (up to its
    // limit), and the load's error for its first entry that is no number.
    std::deque<double> beatTimes;
    std::string beatError;

    bool null() {
        if (feed()) feeding->null();
        return scalar(json::value_t::null, 0, [] { return json(); });
    }
    bool boolean(bool value) {
        if (feed()) feeding->boolean();
        return scalar(json::value_t::boolean, 0, [&] { return json(value); });
    }
    bool number_integer(json::number_integer_t value) {
        if (feed()) feeding->number(json::value_t::number_integer, static_cast<double>(value));
        return scalar(json::value_t::number_integer, static_cast<double>(value), [&] { return json(value); });
    }
    bool number_unsigned(json::number_unsigned_t value) {
        if (feed()) feeding->number(json::value_t::number_unsigned, static_cast<double>(value));
        return scalar(json::value_t::number_unsigned, static_cast<double>(value),
                      [&] { return json(value); });
    }
    bool number_float(json::number_float_t value, const std::string&) {
        if (feed()) feeding->number(json::value_t::number_float, value);
        return scalar(json::value_t::number_float, value, [&] { return json(value); });
    }
    bool string(std::string& value) {
        if (feed()) feeding->string();
        // A list's entries (names) are copied, so that each holds just its
        // text while the parser keeps its buffer, which may have twice that
        // room, for the next; any other string takes the buffer.
        const bool listEntry = ignoredDepth == 0 && !levels.empty() && levels.back().rule &&
                               levels.back().rule->kind == Kind::List;
        return scalar(json::value_t::string, 0,
                      [&] { return listEntry ? json(value) : json(std::move(value)); });
    }
    bool binary(json::binary_t&) { return true; }  // JSON text has none
    bool start_object(std::size_t) {
        if (feed()) feeding->open(json::value_t::object);
        return open(json::value_t::object);
    }
    bool start_array(std::size_t) {
        if (feed()) feeding->open(json::value_t::array);
        return open(json::value_t::array);
    }
    bool end_object() {
        if (feed()) feeding->close();
        return close();
    }
    bool end_array() {
        if (feed()) feeding->close();
        return close();
    }
    bool key(std::string& name) {
        if (feed()) feeding->key(name);
        if (ignoredDepth > 0) return true;
        if (levels.size() == 1) topKey(name);
        levels.back().key = name;  // into the room of the last key, as the parser keeps its own
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

  private:
    enum class Kind { Leaf, Keyed, List, Numbers };  // Numbers: a list kept in beatTimes
    struct Rule {
        const char* name;
        Kind kind;
        const char* const* keys;  // Keyed: the keys read, up to a null
        std::size_t limit;        // List, Numbers: the entries kept
    };
    struct Level {
        const Rule* rule;  // null for the document's own object
        json* target;
        std::size_t* count;  // a list's entries so far
        std::string key;     // of the value that follows
    };

    static const Rule* topRule(const std::string& name) {
        static const char* const kMetadataKeys[] = {"source_file", nullptr};
        static const char* const kTimingKeys[] = {"analysis_rate", "fps", "duration_seconds", "total_frames",
                                                  nullptr};
        static const Rule kRules[] = {
            {"format", Kind::Leaf, nullptr, 0},
            {"version", Kind::Leaf, nullptr, 0},
            {"metadata", Kind::Keyed, kMetadataKeys, 0},
            {"timing", Kind::Keyed, kTimingKeys, 0},
            {"channel_order", Kind::List, nullptr, static_cast<std::size_t>(AudioDataCache::kMaxChannels)},
            {"stems", Kind::List, nullptr, static_cast<std::size_t>(AudioDataCache::kMaxStems)},
            {"beat_times", Kind::Numbers, nullptr, static_cast<std::size_t>(AudioDataCache::kMaxBeats)},
        };
        for (const Rule& rule : kRules)
            if (name == rule.name) return &rule;
        return nullptr;
    }

    // True while a frames value is being read in this pass (the event goes to it).
    bool feed() {
        if (feeding && feeding->done()) feeding = nullptr;
        return feeding != nullptr;
    }

    // A key of the document's object. "frames" starts a read of its value
    // when the layout is known; a later "frames", "channel_order" or "stems"
    // makes an earlier read void.
    void topKey(const std::string& name) {
        if (name == "frames") {
            feeding = nullptr;
            frames.reset();
            if (std::optional<Layout> layout = layoutSoFar()) {
                frames = std::make_unique<FramesReader>(std::move(*layout));
                feeding = frames.get();
            }
        } else if (name == "channel_order" || name == "stems") {
            feeding = nullptr;
            frames.reset();
        }
    }

    // The channels and stems the load finds if the keys read so far are all
    // there is; none when they would fail the load.
    std::optional<Layout> layoutSoFar() {
        Layout layout;
        const auto channelOrder = head.find("channel_order");
        if (channelOrder != head.end() && channelOrder->is_array()) {
            const std::size_t count = listCounts["channel_order"];
            if (count == 0 || count > static_cast<std::size_t>(AudioDataCache::kMaxChannels)) return {};
            for (const json& name : *channelOrder)
                if (!name.is_string()) return {};
            layout.channels = static_cast<int32_t>(count);
        } else {
            layout.channels = AudioDataCache::kKnownChannelCount;
        }
        const auto stems = head.find("stems");
        if (stems != head.end() && stems->is_array()) {
            if (listCounts["stems"] > static_cast<std::size_t>(AudioDataCache::kMaxStems)) return {};
            for (const json& name : *stems) {
                if (!name.is_string()) return {};
                const std::string_view text = name.get_ref<const std::string&>();
                if (std::find(layout.stems.begin(), layout.stems.end(), text) != layout.stems.end())
                    return {};
                layout.stems.push_back(text);
            }
        }
        return layout;
    }

    // Where a value of the given type at the current place is kept (an
    // empty value of its type, to be filled by the caller), or null. For a
    // container, inner is its rule when its contents are read.
    json* place(json::value_t type, const Rule*& inner, json*& innerTarget, std::size_t*& innerCount) {
        inner = nullptr;
        innerTarget = nullptr;
        innerCount = nullptr;
        if (levels.empty()) return nullptr;
        Level& at = levels.back();
        if (!at.rule) {
            if (at.key == "frames") {
                ++framesOccurrences;
                lastFramesType = type;
                return nullptr;
            }
            const Rule* rule = topRule(at.key);
            if (!rule) return nullptr;
            json& slot = head[at.key];
            slot = json(type);
            if (rule->kind == Kind::Numbers) {
                beatTimes = {};
                beatError.clear();
            }
            const bool list = rule->kind == Kind::List || rule->kind == Kind::Numbers;
            if ((rule->kind == Kind::Keyed && type == json::value_t::object) ||
                (list && type == json::value_t::array)) {
                inner = rule;
                innerTarget = &slot;
                if (list) {
                    innerCount = &listCounts[rule->name];
                    *innerCount = 0;
                }
            }
            return &slot;
        }
        if (at.rule->kind == Kind::Keyed) {
            for (const char* const* key = at.rule->keys; *key; ++key) {
                if (at.key != *key) continue;
                json& slot = (*at.target)[at.key];
                slot = json(type);
                return &slot;
            }
            return nullptr;
        }
        // A list: its entries up to the limit.
        if (++*at.count > at.rule->limit) return nullptr;
        at.target->push_back(json(type));
        return &at.target->back();
    }

    // A scalar; number is its value when it is a number.
    template <class Make>
    bool scalar(json::value_t type, double number, Make make) {
        if (ignoredDepth > 0) return true;
        if (readingNumbers()) {
            numberEntry(type, number);
            return true;
        }
        const Rule* inner;
        json* innerTarget;
        std::size_t* innerCount;
        if (json* slot = place(type, inner, innerTarget, innerCount)) *slot = make();
        return true;
    }

    bool open(json::value_t type) {
        if (ignoredDepth > 0) {
            ++ignoredDepth;
            return true;
        }
        if (levels.empty()) {
            rootIsObject = type == json::value_t::object;
            if (rootIsObject)
                levels.push_back({nullptr, &head, nullptr, {}});
            else
                ignoredDepth = 1;
            return true;
        }
        if (readingNumbers()) {
            numberEntry(type, 0);
            ignoredDepth = 1;
            return true;
        }
        const Rule* inner;
        json* innerTarget;
        std::size_t* innerCount;
        place(type, inner, innerTarget, innerCount);
        if (inner)
            levels.push_back({inner, innerTarget, innerCount, {}});
        else
            ignoredDepth = 1;
        return true;
    }

    bool close() {
        if (ignoredDepth > 0)
            --ignoredDepth;
        else
            levels.pop_back();
        return true;
    }

    bool readingNumbers() const {
        return !levels.empty() && levels.back().rule && levels.back().rule->kind == Kind::Numbers;
    }

    // An entry of the "beat_times" list: its number kept, up to the limit.
    void numberEntry(json::value_t type, double number) {
        Level& at = levels.back();
        if (++*at.count > at.rule->limit) return;
        if (isNumber(type))
            beatTimes.push_back(number);
        else if (beatError.empty())
            beatError = notANumber(type);
    }

    std::vector<Level> levels;
    int ignoredDepth = 0;             // open containers whose contents are not read
    FramesReader* feeding = nullptr;  // frames, while its value is read
};

// The second pass, when the first could not read the frames: feeds the last
// "frames" value of the document to a FramesReader, and stops there.
class LastFramesReader {
  public:
    LastFramesReader(int occurrence, FramesReader& reader) : target(occurrence), reader(reader) {}

    bool null() {
        return event([&] { reader.null(); });
    }
    bool boolean(bool) {
        return event([&] { reader.boolean(); });
    }
    bool number_integer(json::number_integer_t value) {
        return event([&] { reader.number(json::value_t::number_integer, static_cast<double>(value)); });
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return event([&] { reader.number(json::value_t::number_unsigned, static_cast<double>(value)); });
    }
    bool number_float(json::number_float_t value, const std::string&) {
        return event([&] { reader.number(json::value_t::number_float, value); });
    }
    bool string(std::string&) {
        return event([&] { reader.string(); });
    }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        const bool goOn = event([&] { reader.open(json::value_t::object); });
        ++depth;
        return goOn;
    }
    bool start_array(std::size_t) {
        const bool goOn = event([&] { reader.open(json::value_t::array); });
        ++depth;
        return goOn;
    }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(std::string& name) {
        if (inside) {
            reader.key(name);
        } else if (depth == 1) {
            framesNext = name == "frames";
        }
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

  private:
    // A value or a container's start; false ends the parse once the value read has ended.
    template <class Deliver>
    bool event(Deliver deliver) {
        if (!inside && depth == 1 && framesNext) {
            framesNext = false;
            inside = ++occurrences == target;
        }
        if (!inside) return true;
        deliver();
        return !reader.done();
    }

    bool end() {
        --depth;
        if (!inside) return true;
        reader.close();
        return !reader.done();
    }

    const int target;
    FramesReader& reader;
    int depth = 0;
    bool framesNext = false;
    int occurrences = 0;
    bool inside = false;
};

// Index of the frame at p frames (truncated toward zero, as a cast would),
// clamped so that any double, NaN and infinities included, converts safely:
// NaN and anything at or below -1 read as -1.
int64_t toFrameIndex(double p) {
    if (!(p > -1.0)) return -1;
    if (p >= 2147483648.0) return 2147483648LL;
    return static_cast<int64_t>(p);
}

}  // namespace

AudioDataCache::FrameArray::Builder::Builder(int32_t channels) {
    building.channels = channels;
    building.framesPerBlock = std::max<std::size_t>(1, kBlockValues / static_cast<std::size_t>(channels));
}

float* AudioDataCache::FrameArray::Builder::appendFrame() {
    const auto width = static_cast<std::size_t>(building.channels);
    if (building.blocks.empty() || building.blocks.back().size() == building.framesPerBlock * width) {
        building.blocks.emplace_back();
        building.blocks.back().reserve(building.framesPerBlock * width);
    }
    std::vector<float>& block = building.blocks.back();
    block.resize(block.size() + width, 0.0f);  // within the reserved block: never moves
    ++building.frameCount;
    return block.data() + block.size() - width;
}

AudioDataCache::FrameArray AudioDataCache::FrameArray::Builder::finish() {
    if (!building.blocks.empty()) building.blocks.back().shrink_to_fit();
    building.blocks.shrink_to_fit();
    FrameArray array;
    array.storage = std::make_shared<const Storage>(std::move(building));
    building = Storage{array.storage->channels, array.storage->framesPerBlock, 0, {}};
    return array;
}

bool AudioDataCache::FrameArray::operator==(const FrameArray& other) const {
    if (size() != other.size()) return false;
    if (empty()) return true;
    if (channels() != other.channels()) return false;
    for (std::size_t i = 0; i < size(); ++i)
        if (!std::equal((*this)[i], (*this)[i] + channels(), other[i])) return false;
    return true;
}

bool AudioDataCache::fail(const std::string& error) {
    lastError = error;
    Logger::getInstance()->logMessage(LOG_ERROR, "AudioDataCache: %s", lastError.c_str());
    return false;
}

bool AudioDataCache::loadFromJSON(const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && std::strchr("\n\r \t", trimmed.back()) != nullptr) trimmed.pop_back();

    std::string text, error;
    bool readFailed = false;
    if (!AudioSidecarFormat::decodeSidecarToJsonString(trimmed, text, error, &readFailed)) {
        const int savedErrno = errno;
        lastError = "Failed to load sidecar: " + error;
        // errno tells only why reading the file failed.
        if (readFailed)
            Logger::getInstance()->logMessage(LOG_ERROR, "AudioDataCache: %s (errno=%d: %s)",
                                              lastError.c_str(), savedErrno, std::strerror(savedErrno));
        else
            Logger::getInstance()->logMessage(LOG_ERROR, "AudioDataCache: %s", lastError.c_str());
        return false;
    }
    return loadFromDocumentText(text);
}

bool AudioDataCache::loadFromDocumentText(const std::string& text) {
    // Built aside and moved in whole, so that a failed load leaves this cache as it was.
    AudioDataCache fresh;
    if (!fresh.parseDocument(text)) return fail(fresh.lastError);
    *this = std::move(fresh);
    return true;
}

bool AudioDataCache::parseDocument(const std::string& text) {
    try {
        DocumentReader headReader;
        json::sax_parse(text, &headReader, json::input_format_t::json, /*strict=*/true,
                        /*ignore_comments=*/false);
        // Names are moved out of it into the cache: they are held once.
        json& document = headReader.head;
        if (!headReader.rootIsObject || !document.contains("format") || document["format"] != kFormatName) {
            throw DocumentError(std::string("Invalid format: expected ") + kFormatName);
        }
        formatVersion = document.value("version", std::string("1.0"));
        if (document.contains("metadata")) {
            sourceFile = document["metadata"].value("source_file", std::string());
        }

        if (document.contains("timing")) {
            const json& timing = document["timing"];
            if (timing.contains("analysis_rate")) {
                analysisRate = timing["analysis_rate"].get<double>();
            } else if (timing.contains("fps")) {
                analysisRate = timing["fps"].get<double>();
            }
            durationSeconds = timing.value("duration_seconds", 0.0);
            const double total = timing.value("total_frames", 0.0);
            if (!(total >= 0 && total <= 2147483647.0)) {
                throw DocumentError("Invalid total_frames: must be between 0 and 2147483647");
            }
            totalFrames = static_cast<int32_t>(total);
        }
        if (!(std::isfinite(analysisRate) && analysisRate > 0)) {
            throw DocumentError("Invalid analysis rate: must be a finite number above 0");
        }

        const auto channelOrder = document.find("channel_order");
        if (channelOrder != document.end() && channelOrder->is_array()) {
            const std::size_t count = headReader.listCounts["channel_order"];
            if (count > static_cast<size_t>(kMaxChannels)) {
                throw DocumentError(countError("channels", count, kMaxChannels));
            }
            channelNames.reserve(channelOrder->size());
            for (json& name : *channelOrder) {
                channelNames.push_back(takeString(name));
                channelIndex[channelNames.back()] = static_cast<int32_t>(channelNames.size() - 1);
            }
        } else {
            for (int c = 0; c < kKnownChannelCount; ++c) {
                channelNames.emplace_back(KNOWN_ORDER[c]);
                channelIndex[KNOWN_ORDER[c]] = c;
            }
        }
        channelCount = static_cast<int32_t>(channelNames.size());
        if (channelCount == 0) throw DocumentError("No channels defined in JSON");

        const auto stemList = document.find("stems");
        if (stemList != document.end() && stemList->is_array()) {
            const std::size_t count = headReader.listCounts["stems"];
            if (count > static_cast<size_t>(kMaxStems)) {
                throw DocumentError(countError("stems", count, kMaxStems));
            }
            stems.reserve(stemList->size());
            for (json& name : *stemList) {
                std::string stem = takeString(name);
                // Two frame arrays cannot both be the one of that name.
                if (std::find(stems.begin(), stems.end(), stem) != stems.end()) {
                    throw DocumentError("Stem listed twice: '" + stem + "'");
                }
                stems.push_back(std::move(stem));
            }
        }

        if (headReader.framesOccurrences > 0 && (headReader.lastFramesType == json::value_t::object ||
                                                 headReader.lastFramesType == json::value_t::array)) {
            std::unique_ptr<FramesReader> framesReader = std::move(headReader.frames);
            if (!framesReader) {
                framesReader = std::make_unique<FramesReader>(
                    Layout{channelCount, std::vector<std::string_view>(stems.begin(), stems.end())});
                LastFramesReader last(headReader.framesOccurrences, *framesReader);
                json::sax_parse(text, &last, json::input_format_t::json, /*strict=*/true,
                                /*ignore_comments=*/false);
            }
            std::vector<StemRead>& reads = framesReader->reads;
            const bool perStem = framesReader->form == json::value_t::object;
            // The faults in the order of the stems, each stem's limits first.
            int64_t budget = kMaxStoredValues;
            for (size_t i = 0; i < reads.size(); ++i) {
                const StemRead& read = reads[i];
                if (!read.present) continue;
                if (read.frames > static_cast<size_t>(kMaxFramesPerStem)) {
                    throw DocumentError(countError("frames in stem '" + (perStem ? stems[i] : kMixStem) + "'",
                                                   read.frames, kMaxFramesPerStem));
                }
                const int64_t values = static_cast<int64_t>(read.frames) * channelCount;
                if (values > budget) throw DocumentError(tooMuchFrameData());
                budget -= values;
                if (!read.error.empty()) throw DocumentError(read.error);
            }
            // Reached only by a frame array that a later one of the same stem replaced.
            if (framesReader->overflowed) throw DocumentError(tooMuchFrameData());

            if (perStem) {
                stemFrames.resize(stems.size());
                for (size_t i = 0; i < stems.size(); ++i) {
                    if (reads[i].present) stemFrames[i] = reads[i].builder.finish();
                    if (stems[i] == kMixStem) mixStemIndex = static_cast<int32_t>(i);
                }
                if (mixStemIndex < 0 && !stemFrames.empty()) mixStemIndex = 0;
                if (mixStemIndex >= 0) frames = stemFrames[static_cast<size_t>(mixStemIndex)];
            } else {
                frames = reads[0].builder.finish();
                if (stems.empty()) stems.emplace_back(kMixStem);
                stemFrames.push_back(frames);
                mixStemIndex = 0;
            }
            if (totalFrames == 0) totalFrames = static_cast<int32_t>(frames.size());
        }
        if (frames.empty()) throw DocumentError("No frame data in JSON");

        if (durationSeconds <= 0) durationSeconds = totalFrames / analysisRate;

        const auto beats = document.find("beat_times");
        if (beats != document.end() && beats->is_array()) {
            const std::size_t count = headReader.listCounts["beat_times"];
            if (count > static_cast<size_t>(kMaxBeats)) {
                throw DocumentError(countError("beat times", count, kMaxBeats));
            }
            if (!headReader.beatError.empty()) throw DocumentError(headReader.beatError);
            beatTimes.assign(headReader.beatTimes.begin(), headReader.beatTimes.end());
            headReader.beatTimes = {};
            // The beat count bisects; a document need not list its beats in order.
            std::sort(beatTimes.begin(), beatTimes.end());
        }
    } catch (const DocumentError& e) {
        lastError = e.what();
        return false;
    } catch (const json::exception& e) {
        lastError = jsonError(e);
        return false;
    } catch (const std::exception& e) {
        lastError = std::string("Error: ") + e.what();
        return false;
    }
    loaded = true;
    Logger::getInstance()->logMessage(LOG_INFO,
                                      "AudioDataCache: Loaded '%s' v%s \xE2\x80\x94 %d frames, %d channels, "
                                      "%d stems, %.2f analysis fps, %.2fs duration",
                                      sourceFile.c_str(), formatVersion.c_str(), totalFrames, channelCount,
                                      static_cast<int>(stems.size()), analysisRate, durationSeconds);
    if (stems.size() >= 2) {
        const std::string separator = ", ";
        std::size_t length = 0;
        for (const auto& stem : stems) length += stem.size() + separator.size();
        std::string joined;
        joined.reserve(length);
        for (size_t i = 0; i < stems.size(); ++i) {
            if (i > 0) joined += separator;
            joined += stems[i];
        }
        Logger::getInstance()->logMessage(LOG_INFO, "AudioDataCache: Stems: %s", joined.c_str());
    }
    return true;
}

const AudioDataCache::FrameArray* AudioDataCache::validStem(int32_t stem, int32_t channel) const {
    if (!loaded || stem < 0 || static_cast<size_t>(stem) >= stemFrames.size() || channel < 0 ||
        channel >= channelCount) {
        return nullptr;
    }
    return &stemFrames[static_cast<size_t>(stem)];
}

float AudioDataCache::getStemRawValue(int32_t stem, int32_t frame, int32_t channel) const {
    const FrameArray* data = validStem(stem, channel);
    if (!data || frame < 0 || static_cast<size_t>(frame) >= data->size()) return 0.0f;
    return (*data)[static_cast<size_t>(frame)][static_cast<size_t>(channel)];
}

float AudioDataCache::getStemValueAtTime(int32_t stem, double seconds, int32_t channel) const {
    const FrameArray* data = validStem(stem, channel);
    if (!data || !(seconds >= 0)) return 0.0f;
    const auto n = static_cast<int64_t>(data->size());
    const auto c = static_cast<size_t>(channel);
    const double p = analysisRate * seconds;
    if (p >= static_cast<double>(n - 1)) {
        return p < static_cast<double>(n) ? (*data)[static_cast<size_t>(n - 1)][c] : 0.0f;
    }
    const auto i = static_cast<int64_t>(p);  // 0 <= p < n - 1
    const auto f = static_cast<float>(p - static_cast<double>(i));
    const float a = (*data)[static_cast<size_t>(i)][c];
    const float b = (*data)[static_cast<size_t>(i + 1)][c];
    return a + (b - a) * f;
}

float AudioDataCache::getSmoothedStemValueAtTime(int32_t stem, double seconds, int32_t channel,
                                                 double window) const {
    const FrameArray* data = validStem(stem, channel);
    if (!data || std::isnan(seconds) || std::isnan(window)) return 0.0f;
    if (window <= 0) return getStemValueAtTime(stem, seconds, channel);
    const auto n = static_cast<int64_t>(data->size());
    const double t0 = std::max(0.0, seconds - window);
    const double t1 = std::min(durationSeconds, seconds + window);
    const int64_t i0 = std::max<int64_t>(0, toFrameIndex(analysisRate * t0));
    const int64_t i1 = std::min(toFrameIndex(analysisRate * t1), n - 1);
    if (i1 < i0 || i0 >= n) return 0.0f;
    const auto c = static_cast<size_t>(channel);
    float sum = 0.0f;
    for (int64_t i = i0; i <= i1; ++i) sum += (*data)[static_cast<size_t>(i)][c];
    return sum / static_cast<float>(i1 - i0 + 1);
}

float AudioDataCache::getValueAtTime(double seconds, int32_t channel) const {
    return getStemValueAtTime(mixStemIndex, seconds, channel);
}

float AudioDataCache::getSmoothedValueAtTime(double seconds, int32_t channel, double window) const {
    return getSmoothedStemValueAtTime(mixStemIndex, seconds, channel, window);
}

int32_t AudioDataCache::getBeatCountAtTime(double seconds) const {
    if (std::isnan(seconds)) return 0;
    return static_cast<int32_t>(std::upper_bound(beatTimes.begin(), beatTimes.end(), seconds) -
                                beatTimes.begin());
}

int32_t AudioDataCache::getChannelIndex(const std::string& name) const {
    const auto found = channelIndex.find(name);
    return found == channelIndex.end() ? -1 : found->second;
}

int32_t AudioDataCache::getStemIndex(const std::string& name) const {
    const auto found = std::find(stems.begin(), stems.end(), name);
    return found == stems.end() ? -1 : static_cast<int32_t>(found - stems.begin());
}
