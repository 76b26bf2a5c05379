#include "audio/AudioDataCache.h"

#include "audio/AudioSidecarFormat.h"
#include "common/Logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

using json = nlohmann::json;

const char* const AudioDataCache::KNOWN_ORDER[kKnownChannelCount] = {
    "onset_strength", "rms_energy", "beat_confidence", "sub_bass",         "bass", "low_mid", "mid",
    "high_mid",       "highs",      "brilliance",      "spectral_centroid"};

namespace {

const char* const kFormatName = "korvane_vfx_audio_analysis";

// A document that is valid JSON but breaks a rule of the analysis format or
// one of the cache's limits; its text is the whole error.
struct DocumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string countError(const char* what, size_t count, int64_t limit) {
    return std::string("Too many ") + what + ": " + std::to_string(count) + " (at most " +
           std::to_string(limit) + ")";
}

std::string tooMuchFrameData() {
    return "Too much frame data: more than " + std::to_string(AudioDataCache::kMaxStoredValues) + " values";
}

// The mix is held twice, as a stem and as frames: its copy counts against the
// budget as well.
void chargeCopy(size_t frameCount, int32_t channelCount, int64_t& budget) {
    const int64_t values = static_cast<int64_t>(frameCount) * channelCount;
    if (values > budget) throw DocumentError(tooMuchFrameData());
    budget -= values;
}

// Turns a JSON frame array into frames of exactly channelCount values (extra
// values dropped, missing ones 0). budget is the number of values the cache
// may still store; it is charged before anything is allocated. A frame value
// that a float cannot hold refuses the document (JSON numbers are always
// finite, so no other non-finite value reaches here).
AudioDataCache::FrameArray parseFrameArray(const json& value, int32_t channelCount, int64_t& budget,
                                           const std::string& stemName) {
    const auto& array = value.get_ref<const json::array_t&>();
    if (array.size() > static_cast<size_t>(AudioDataCache::kMaxFramesPerStem)) {
        throw DocumentError(countError(("frames in stem '" + stemName + "'").c_str(), array.size(),
                                       AudioDataCache::kMaxFramesPerStem));
    }
    const int64_t values = static_cast<int64_t>(array.size()) * channelCount;
    if (values > budget) {
        throw DocumentError(tooMuchFrameData());
    }
    budget -= values;

    AudioDataCache::FrameArray frames;
    frames.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
        const auto& source = array[i].get_ref<const json::array_t&>();
        AudioDataCache::Frame frame(static_cast<size_t>(channelCount), 0.0f);
        const size_t used = std::min(source.size(), frame.size());
        for (size_t c = 0; c < used; ++c) {
            const double number = source[c].get<double>();
            if (!(std::fabs(number) <= FLT_MAX)) {
                throw DocumentError("Frame value out of range: stem '" + stemName + "', frame " +
                                    std::to_string(i) + ", channel " + std::to_string(c));
            }
            frame[c] = static_cast<float>(number);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Index of the frame at p frames (truncated toward zero, as a cast would),
// clamped so that any double, NaN and infinities included, converts safely:
// NaN and anything at or below -1 read as -1.
int64_t toFrameIndex(double p) {
    if (!(p > -1.0)) return -1;
    if (p >= 2147483648.0) return 2147483648LL;
    return static_cast<int64_t>(p);
}

}  // namespace

bool AudioDataCache::fail(const std::string& error) {
    lastError = error;
    Logger::getInstance()->logMessage(LOG_ERROR, "AudioDataCache: %s", lastError.c_str());
    return false;
}

bool AudioDataCache::loadFromJSON(const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && std::strchr("\n\r \t", trimmed.back()) != nullptr) trimmed.pop_back();

    std::string text, error;
    if (!AudioSidecarFormat::decodeSidecarToJsonString(trimmed, text, error)) {
        const int savedErrno = errno;
        lastError = "Failed to load sidecar: " + error;
        Logger::getInstance()->logMessage(LOG_ERROR, "AudioDataCache: %s (errno=%d: %s)", lastError.c_str(),
                                          savedErrno, std::strerror(savedErrno));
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
        const json document =
            json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        if (!document.contains("format") || document["format"] != kFormatName) {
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
            if (channelOrder->size() > static_cast<size_t>(kMaxChannels)) {
                throw DocumentError(countError("channels", channelOrder->size(), kMaxChannels));
            }
            for (const auto& name : *channelOrder) {
                channelNames.push_back(name.get<std::string>());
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
            if (stemList->size() > static_cast<size_t>(kMaxStems)) {
                throw DocumentError(countError("stems", stemList->size(), kMaxStems));
            }
            for (const auto& name : *stemList) stems.push_back(name.get<std::string>());
        }

        int64_t budget = kMaxStoredValues;
        const auto frameData = document.find("frames");
        if (frameData != document.end()) {
            if (frameData->is_object()) {
                stemFrames.resize(stems.size());
                for (size_t i = 0; i < stems.size(); ++i) {
                    const auto stemData = frameData->find(stems[i]);
                    if (stemData != frameData->end()) {
                        stemFrames[i] = parseFrameArray(*stemData, channelCount, budget, stems[i]);
                    }
                    if (stems[i] == "mix") mixStemIndex = static_cast<int32_t>(i);
                }
                if (mixStemIndex < 0 && !stemFrames.empty()) mixStemIndex = 0;
                if (mixStemIndex >= 0) {
                    chargeCopy(stemFrames[static_cast<size_t>(mixStemIndex)].size(), channelCount, budget);
                    frames = stemFrames[static_cast<size_t>(mixStemIndex)];
                }
            } else if (frameData->is_array()) {
                frames = parseFrameArray(*frameData, channelCount, budget, "mix");
                if (stems.empty()) stems.emplace_back("mix");
                chargeCopy(frames.size(), channelCount, budget);
                stemFrames.push_back(frames);
                mixStemIndex = 0;
            }
            if (totalFrames == 0) totalFrames = static_cast<int32_t>(frames.size());
        }
        if (frames.empty()) throw DocumentError("No frame data in JSON");

        if (durationSeconds <= 0) durationSeconds = totalFrames / analysisRate;

        const auto beats = document.find("beat_times");
        if (beats != document.end() && beats->is_array()) {
            if (beats->size() > static_cast<size_t>(kMaxBeats)) {
                throw DocumentError(countError("beat times", beats->size(), kMaxBeats));
            }
            beatTimes.reserve(beats->size());
            for (const auto& beat : *beats) beatTimes.push_back(beat.get<double>());
            // The beat count bisects; a document need not list its beats in order.
            std::sort(beatTimes.begin(), beatTimes.end());
        }
    } catch (const DocumentError& e) {
        lastError = e.what();
        return false;
    } catch (const json::exception& e) {
        lastError = std::string("JSON parse error: ") + e.what();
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
        std::string joined;
        for (const auto& stem : stems) joined += (joined.empty() ? "" : ", ") + stem;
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
