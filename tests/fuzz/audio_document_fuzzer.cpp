// Feeds arbitrary bytes to the analysis document reader and queries what it
// loaded. Traps when a loaded cache breaks the invariants that the lookups
// rely on.

#include "audio/AudioDataCache.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Traps rather than asserts, so a broken invariant still stops the run in builds with NDEBUG.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AudioDataCache cache;
    // The explicit size keeps zero bytes inside the input, which a plain C string would end at.
    if (!cache.loadFromDocumentText(std::string(reinterpret_cast<const char*>(data), size))) {
        check(!cache.loaded && !cache.lastError.empty());
        return 0;
    }
    check(cache.loaded && cache.lastError.empty());
    check(cache.channelCount > 0 && cache.channelCount <= AudioDataCache::kMaxChannels);
    check(static_cast<size_t>(cache.channelCount) == cache.channelNames.size());
    // Infinity would pass the comparison with 0 alone, hence the finiteness test.
    check(std::isfinite(cache.analysisRate) && cache.analysisRate > 0);
    check(!cache.frames.empty());
    // Must precede the next check, which indexes stemFrames with it.
    check(cache.mixStemIndex >= 0 && static_cast<size_t>(cache.mixStemIndex) < cache.stemFrames.size());
    check(cache.frames == cache.stemFrames[static_cast<size_t>(cache.mixStemIndex)]);
    // A stem may have no frames; only one with frames must match the channel count.
    for (const auto& stem : cache.stemFrames) check(stem.empty() || stem.channels() == cache.channelCount);
    for (size_t i = 0; i < cache.stems.size(); ++i)
        for (size_t j = i + 1; j < cache.stems.size(); ++j) check(cache.stems[i] != cache.stems[j]);
    // Equal neighbours pass: 1.0, 1.0, 2.0 is in order, 2.0, 1.0 traps.
    for (size_t i = 1; i < cache.beatTimes.size(); ++i) check(cache.beatTimes[i - 1] <= cache.beatTimes[i]);

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double times[] = {-1.0, 0.0, 0.013, 0.5, cache.durationSeconds, 1e300, inf, -inf, nan};
    const double windows[] = {0.0, 0.05, 1.0, 1e300, inf, nan};
    const int32_t stemCount = static_cast<int32_t>(cache.stemFrames.size());
    // One below the range, its two ends and one past it; with a single stem this is -1, 0, 0, 1.
    // The lookups must survive the bad indices too.
    const int32_t stems[] = {-1, 0, stemCount - 1, stemCount};
    const int32_t channels[] = {-1, 0, cache.channelCount - 1, cache.channelCount};
    float sink = 0;
    for (int32_t stem : stems) {
        for (int32_t channel : channels) {
            sink += cache.getStemRawValue(stem, 0, channel);
            for (double t : times) {
                sink += cache.getStemValueAtTime(stem, t, channel);
                for (double w : windows) sink += cache.getSmoothedStemValueAtTime(stem, t, channel, w);
            }
        }
    }
    for (double t : times) check(cache.getBeatCountAtTime(t) >= 0);
    // back() needs a name to exist, which the channel count checks above ensure.
    check(cache.getChannelIndex(cache.channelNames.back()) >= 0);
    // -1 is accepted here, so a document need not have a stem found as "mix".
    check(cache.getStemIndex("mix") >= -1);
    // Keeps the lookups from being optimised away.
    volatile float keep = sink;
    (void)keep;
    return 0;
}
