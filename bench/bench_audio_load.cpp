// Loading an analysis file: time, and the peak of the heap during the load
// as a multiple of the decoded document's size (peak_per_decoded) and of the
// frame values the cache keeps, 4 bytes each (peak_per_stored); a peak above
// the reader's bound for the shape fails the run. Every
// allocation of the program is counted with the allocator's own overhead (a
// 16-byte-granular chunk of at least 32 bytes), so that per-frame and
// per-value overheads show.
//
// The documents: many one-value frames (the shape with the most overhead per
// value); a typical analysis of five minutes with a mix and six stems; frames
// padded from nothing to 1024 channels (the most values per byte of text);
// the first again in a compressed container; a document that lists one
// stem seven times; one whose only long part is one string; 1024
// channels of the shortest values, "0" (the most values per byte written);
// the most beat times, each "0"; the most stems, and the most channels, with
// long names.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "KvjContainer.h"
#include "audio/AudioDataCache.h"
#include "common/Logger.h"

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
bool boundExceeded = false;  // some load's peak was above its bound

constexpr std::size_t kPrefix = 16;  // keeps the alignment of operator new

std::size_t chunkBytes(std::size_t size) {
    const std::size_t chunk = (size + 8 + 15) & ~std::size_t{15};
    return chunk < 32 ? 32 : chunk;
}

void* allocate(std::size_t size) {
    void* block = std::malloc(size + kPrefix);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t live = liveBytes.fetch_add(chunkBytes(size)) + chunkBytes(size);
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(block) + kPrefix;
}

void release(void* pointer) {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - kPrefix;
    liveBytes.fetch_sub(chunkBytes(*static_cast<std::size_t*>(block)));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}

namespace {

enum Shape {
    kSmallFrames,
    kTypicalStems,
    kPaddedFrames,
    kSmallFramesPacked,
    kStemListedSevenTimes,
    kLongString,
    kShortestValues,
    kManyBeats,
    kLongStemNames,
    kLongChannelNames,
};

std::string head(const std::string& keys) {
    return R"({"format":"korvane_vfx_audio_analysis","timing":{"analysis_rate":86},)" + keys;
}

// `count` quoted names of `length` characters each, separated by commas.
std::string nameList(int count, std::size_t length) {
    std::string list;
    list.reserve(static_cast<std::size_t>(count) * (length + 3));
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        list += (i ? ",\"" : "\"") + number + std::string(length - number.size(), 'x') + "\"";
    }
    return list;
}

// The document, the number of values a cache of it keeps, and its beat times.
std::string document(int shape, std::size_t& storedValues, std::size_t& beats) {
    beats = 0;
    std::string text;
    auto frameArray = [&](int frames, const std::string& frame) {
        std::string array = "[";
        array.reserve(static_cast<std::size_t>(frames) * (frame.size() + 1) + 2);
        for (int i = 0; i < frames; ++i) array += (i ? "," : "") + frame;
        return array + "]";
    };
    switch (shape) {
        case kSmallFrames:
        case kSmallFramesPacked: {
            const int frames = 4 << 20;
            storedValues = frames;
            return head(R"("channel_order":["rms_energy"],"frames":)") + frameArray(frames, "[0.5]") + "}";
        }
        case kTypicalStems: {
            const int frames = 86 * 300;
            const char* const stems[] = {"mix", "drums", "bass", "vocals", "piano", "guitar", "other"};
            storedValues = std::size_t{7} * frames * 11;
            const std::string frame =
                "[0.123456,0.234567,0.345678,0.456789,0.567891,0.678912,0.789123,0.891234,0.912345,"
                "0.123456,0.234567]";
            text = head(R"("stems":["mix","drums","bass","vocals","piano","guitar","other"],"frames":{)");
            for (int s = 0; s < 7; ++s)
                text += std::string(s ? "," : "") + "\"" + stems[s] + "\":" + frameArray(frames, frame);
            return text + "}}";
        }
        case kPaddedFrames: {
            const int frames = 32768;
            storedValues = std::size_t{1024} * frames;
            std::string channels;
            for (int c = 0; c < 1024; ++c) channels += (c ? ",\"c" : "\"c") + std::to_string(c) + "\"";
            return head(R"("channel_order":[)" + channels + R"(],"frames":)") + frameArray(frames, "[]") +
                   "}";
        }
        case kShortestValues: {
            const int frames = 8192;
            storedValues = std::size_t{1024} * frames;
            std::string channels, frame = "[0";
            for (int c = 0; c < 1024; ++c) channels += (c ? ",\"c" : "\"c") + std::to_string(c) + "\"";
            for (int c = 1; c < 1024; ++c) frame += ",0";
            return head(R"("channel_order":[)" + channels + R"(],"frames":)") +
                   frameArray(frames, frame + "]") + "}";
        }
        case kLongString: {
            storedValues = 1;
            return head(R"("frames":[[1]],"metadata":{"source_file":")") + std::string(24 << 20, 'x') +
                   "\"}}";
        }
        case kStemListedSevenTimes: {
            const int frames = 1 << 20;
            storedValues = frames;
            return head(
                       R"("channel_order":["rms_energy"],"stems":["mix","mix","mix","mix","mix","mix","mix"],)"
                       R"("frames":{"mix":)") +
                   frameArray(frames, "[0.5]") + "}}";
        }
        case kManyBeats: {
            beats = static_cast<std::size_t>(AudioDataCache::kMaxBeats);
            storedValues = 11;
            return head(R"("frames":[[]],"beat_times":)") + frameArray(static_cast<int>(beats), "0") + "}";
        }
        case kLongStemNames: {
            const std::string names = nameList(AudioDataCache::kMaxStems, 64 << 10);
            storedValues = 1;
            return head(R"("channel_order":["rms_energy"],"stems":[)" + names + R"(],"frames":{)" +
                        names.substr(0, names.find(',')) + ":[[0.5]]}}");
        }
        case kLongChannelNames: {
            std::string frame = "[0";
            for (int c = 1; c < AudioDataCache::kMaxChannels; ++c) frame += ",0";
            storedValues = static_cast<std::size_t>(AudioDataCache::kMaxChannels);
            return head(R"("channel_order":[)" + nameList(AudioDataCache::kMaxChannels, 16 << 10) +
                        R"(],"frames":[)" + frame + "]]}");
        }
    }
    return text;
}

void BM_LoadAnalysis(benchmark::State& state) {
    Logger::getInstance()->setDebugLevel(LOG_ERROR);
    const int shape = static_cast<int>(state.range(0));
    std::size_t storedValues = 0;
    std::size_t beats = 0;
    const std::string text = document(shape, storedValues, beats);
    char path[] = "/tmp/va_bench_audio_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    {
        const std::string bytes = shape == kSmallFramesPacked ? KvjContainer::of(text, 1).bytes() : text;
        FILE* file = std::fopen(path, "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    std::size_t peak = 0;
    bool loaded = false;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        peakBytes.store(before);
        {
            AudioDataCache cache;
            loaded = cache.loadFromJSON(path);
            benchmark::DoNotOptimize(cache.getValueAtTime(1.0, 0));
        }
        peak = peakBytes.load() - before;
    }
    std::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["loaded"] = loaded ? 1 : 0;
    state.counters["decoded_MiB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["peak_per_decoded"] = static_cast<double>(peak) / static_cast<double>(text.size());
    state.counters["peak_per_stored"] = static_cast<double>(peak) / (4.0 * static_cast<double>(storedValues));
    // The bounds the reader keeps: a document whose values are written out
    // peaks within 3 times its size (the text, and at most 4 bytes per value
    // of at least 2 bytes of text, or two copies of a name: the list's and the
    // channel index's) and 1 MiB (the last block of each stem), and 16 bytes
    // per beat time (8 kept, 8 while they are read); one long string within 5
    // times (the parser's working copies of it); padding adds its 4 bytes per
    // value.
    const double text3 =
        3.0 * static_cast<double>(text.size()) + (1 << 20) + 16.0 * static_cast<double>(beats);
    const double bound = shape == kPaddedFrames ? 1.1 * 4.0 * static_cast<double>(storedValues)
                         : shape == kLongString ? 5.0 * static_cast<double>(text.size())
                                                : text3;
    if (static_cast<double>(peak) > bound) {
        char message[128];
        std::snprintf(message, sizeof message, "the load's peak, %.1f MiB, exceeds its bound, %.1f MiB",
                      static_cast<double>(peak) / (1 << 20), bound / (1 << 20));
        state.SkipWithError(message);
        boundExceeded = true;
    }
}

BENCHMARK(BM_LoadAnalysis)
    ->DenseRange(kSmallFrames, kLongChannelNames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

// As BENCHMARK_MAIN, and a peak above its bound fails the run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return boundExceeded ? 1 : 0;
}
