#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// An audio analysis in memory: per-frame channel values of the mix and of
// each stem, and the beat times, read from the audio tool's analysis document
// (plain JSON or in its KVJ1 container). Every lookup is total: a cache that is
// not loaded, an unknown stem, frame or channel, and a NaN time or window
// read as 0, never an error; each lookup says what it reads before 0 and
// after the last frame.
//
// The cache owns all its data and is not shared between instances. Loading
// and lookups are not synchronised: the owner keeps one thread at a time on it.
class AudioDataCache {
  public:
    // The default channel order of a document without "channel_order"
    // (analysis channels 0 to 10 of the modulation's numbering).
    static constexpr int kKnownChannelCount = 11;
    static const char* const KNOWN_ORDER[kKnownChannelCount];

    // What a document may hold; a document beyond any of these is refused.
    static constexpr int32_t kMaxChannels = 1024;
    static constexpr int32_t kMaxStems = 256;
    static constexpr int32_t kMaxFramesPerStem = 1 << 24;  // over 54 hours at 86 frames per second
    static constexpr int32_t kMaxBeats = 1 << 20;
    // Frames times channels, summed over the stored frame arrays (4 bytes
    // each; the stored arrays add a few bytes per 64 KiB of values).
    static constexpr int64_t kMaxStoredValues = int64_t{1} << 27;

    // The frames of one stem, each exactly channels() values, stored flat in
    // blocks of whole frames. The values never change once built: copies
    // share them.
    class FrameArray {
        struct Storage {
            int32_t channels = 0;
            std::size_t framesPerBlock = 1;
            std::size_t frameCount = 0;
            std::vector<std::vector<float>> blocks;  // all full but the last
        };

      public:
        // Builds an array frame by frame.
        class Builder {
          public:
            explicit Builder(int32_t channels);
            // Appends a frame of zeros; its values, to be filled before the
            // next append.
            float* appendFrame();
            // The values held so far (the frames times the channels).
            int64_t values() const { return static_cast<int64_t>(building.frameCount) * building.channels; }
            // The array; the builder is empty afterwards.
            FrameArray finish();

          private:
            Storage building;
        };

        FrameArray() = default;
        std::size_t size() const { return storage ? storage->frameCount : 0; }
        bool empty() const { return size() == 0; }
        int32_t channels() const { return storage ? storage->channels : 0; }
        // The channels() values of frame i, which must be below size().
        const float* operator[](std::size_t i) const {
            return storage->blocks[i / storage->framesPerBlock].data() +
                   (i % storage->framesPerBlock) * static_cast<std::size_t>(storage->channels);
        }
        // The same frames with the same values.
        bool operator==(const FrameArray& other) const;
        bool operator!=(const FrameArray& other) const { return !(*this == other); }

      private:
        std::shared_ptr<const Storage> storage;
    };

    std::string sourceFile;
    double analysisRate = 86.0;  // frames per second; finite and above 0
    double durationSeconds = 0;
    int32_t totalFrames = 0;
    std::vector<std::string> stems;
    std::vector<std::string> channelNames;
    std::map<std::string, int32_t> channelIndex;
    int32_t channelCount = 0;
    FrameArray frames;                   // the mix stem's frames (shared with its entry of stemFrames)
    std::vector<FrameArray> stemFrames;  // stemFrames[stem][frame][channel]
    int32_t mixStemIndex = -1;
    std::vector<double> beatTimes;  // seconds, ascending
    bool loaded = false;
    std::string lastError;
    std::string formatVersion;

    // Loads the analysis file at path (container or plain document). On
    // success replaces the whole content and returns true. On failure returns
    // false, logs, and sets lastError; everything else keeps its previous
    // value, so a loaded cache stays usable.
    bool loadFromJSON(const std::string& path);

    // The same load from the document text itself, as loadFromJSON does once
    // the file is read and decoded.
    bool loadFromDocumentText(const std::string& text);

    float getStemRawValue(int32_t stem, int32_t frame, int32_t channel) const;
    // Linear interpolation between the two frames around the time; 0 before
    // 0 s; the last frame holds for one frame period, after which the stem
    // reads 0.
    float getStemValueAtTime(int32_t stem, double seconds, int32_t channel) const;
    // The mean of the frames within window seconds of the time, cut at 0, at
    // durationSeconds and at the last frame.
    float getSmoothedStemValueAtTime(int32_t stem, double seconds, int32_t channel, double window) const;
    float getValueAtTime(double seconds, int32_t channel) const;
    float getSmoothedValueAtTime(double seconds, int32_t channel, double window) const;
    // The number of beat times at or before the time.
    int32_t getBeatCountAtTime(double seconds) const;
    int32_t getChannelIndex(const std::string& name) const;
    int32_t getStemIndex(const std::string& name) const;

  private:
    // Fills this (a fresh cache) from the document; false with lastError set.
    // The frames are read straight into their arrays, never held as a parsed
    // document: a load holds the text, the stored values and the rest of the
    // document's values that the cache keeps.
    bool parseDocument(const std::string& text);
    bool fail(const std::string& error);
    const FrameArray* validStem(int32_t stem, int32_t channel) const;
};
