// Renders the audio monitor and the analysis banner that the final-processing
// kernel draws for one monitor record into a PNG, for looking at the panel.
//
//   render_monitor [--width W] [--height H] [--blend B] [--gradient] [--record FILE.json] OUT.png
//
// The record file is a JSON object whose keys are AudioVisualizerData's field
// names: numbers, arrays of numbers, and strings (or arrays of strings) for
// the text fields; fields it leaves out are 0. Without --record a sample
// record with six stems and four routes is drawn. --gradient puts a colour
// ramp under the panel (the image the monitor dims), otherwise mid grey;
// with --blend below 1 the result is blended with that backdrop as source.

#include <nlohmann/json.hpp>

#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/AudioVisualizerData.h"
#include "cuda/final_processing.h"
#include "ofxhost/ImageIO.h"

namespace {

using nlohmann::json;

template <class T, size_t N>
void readNumbers(const json& record, const char* key, T (&field)[N]) {
    if (!record.contains(key)) return;
    const json& values = record.at(key);
    if (!values.is_array() || values.size() > N) throw std::runtime_error(std::string("bad array: ") + key);
    for (size_t i = 0; i < values.size(); ++i) field[i] = values[i].get<T>();
}

template <class T>
void readNumber(const json& record, const char* key, T& field) {
    if (record.contains(key)) field = record.at(key).get<T>();
}

template <size_t N>
void readText(const std::string& text, const char* key, char (&field)[N]) {
    if (text.size() >= N) throw std::runtime_error(std::string("text too long: ") + key);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
}

AudioVisualizerData recordFromJson(const json& r) {
    AudioVisualizerData m{};
    readNumbers(r, "stemLevels", m.stemLevels);
    readNumber(r, "stemCount", m.stemCount);
    readNumber(r, "selectedStem", m.selectedStem);
    readNumbers(r, "stemColorIndex", m.stemColorIndex);
    if (r.contains("stemLabels")) {
        const json& labels = r.at("stemLabels");
        if (!labels.is_array() || labels.size() > AudioVisualizerData::kMaxStems)
            throw std::runtime_error("bad array: stemLabels");
        for (size_t j = 0; j < labels.size(); ++j)
            readText(labels[j].get<std::string>(), "stemLabels", m.stemLabels[j]);
    }
    readNumbers(r, "channelValues", m.channelValues);
    readNumber(r, "channelCount", m.channelCount);
    readNumber(r, "selectedSource", m.selectedSource);
    if (r.contains("selectedStemLabel"))
        readText(r.at("selectedStemLabel").get<std::string>(), "selectedStemLabel", m.selectedStemLabel);
    readNumbers(r, "routeValues", m.routeValues);
    readNumbers(r, "routeChannels", m.routeChannels);
    readNumbers(r, "routeMuted", m.routeMuted);
    readNumbers(r, "routeStems", m.routeStems);
    readNumber(r, "activeRouteCount", m.activeRouteCount);
    readNumber(r, "routeCount", m.routeCount);
    readNumber(r, "selectedRoute", m.selectedRoute);
    readNumber(r, "showMonitor", m.showMonitor);
    readNumber(r, "showDimmedEffect", m.showDimmedEffect);
    readNumber(r, "toolRunning", m.toolRunning);
    readNumber(r, "progressDone", m.progressDone);
    readNumber(r, "progressTotal", m.progressTotal);
    readNumber(r, "extractingStems", m.extractingStems);
    return m;
}

const char* kSampleRecord = R"({
  "stemCount": 6, "selectedStem": 1,
  "stemLevels": [0.8, 0.55, 0.3, 0.9, 0.15, 0.6],
  "stemColorIndex": [0, 1, 2, 3, 4, 5],
  "stemLabels": ["MIX", "DRUMS", "BASS", "VOCAL", "OTHER", "PIANO"],
  "channelCount": 24, "selectedSource": 4,
  "channelValues": [0.5, 0.7, 0.3, 0.9, 0.8, 0.6, 0.5, 0.4, 0.3, 0.2, 0.45,
                    1.0, 0.6, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.1, 0.0, 0.5],
  "selectedStemLabel": "DRUMS",
  "routeCount": 4, "activeRouteCount": 3, "selectedRoute": 0,
  "routeChannels": [4, 11, 20, -1], "routeStems": [1, 0, 0, -1],
  "routeValues": [0.75, 0.5, 0.9, 0.0], "routeMuted": [0, 0, 1, 0],
  "showMonitor": 1, "showDimmedEffect": 1
})";

bool check(cudaError_t status, const char* what) {
    if (status == cudaSuccess) return true;
    std::fprintf(stderr, "render_monitor: %s: %s\n", what, cudaGetErrorString(status));
    return false;
}

// A surface-capable array of width x height float4 texels holding pixels
// (rows bottom-up), and a surface over it. Whatever was made is left in array
// and surface for the caller to release, also on failure; each step that
// fails is reported under its label.
bool makeSurface(const std::vector<float4>& pixels, int width, int height, const char* arrayLabel,
                 const char* uploadLabel, const char* surfaceLabel, cudaArray_t& array,
                 cudaSurfaceObject_t& surface) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
    const size_t rowBytes = size_t(width) * sizeof(float4);
    if (!check(cudaMallocArray(&array, &desc, width, height, cudaArraySurfaceLoadStore), arrayLabel) ||
        !check(cudaMemcpy2DToArray(array, 0, 0, pixels.data(), rowBytes, rowBytes, height,
                                   cudaMemcpyHostToDevice),
               uploadLabel))
        return false;
    cudaResourceDesc res{};
    res.resType = cudaResourceTypeArray;
    res.res.array.array = array;
    return check(cudaCreateSurfaceObject(&surface, &res), surfaceLabel);
}

int usage() {
    std::fprintf(
        stderr,
        "usage: render_monitor [--width W] [--height H] [--blend B] [--gradient] [--record FILE.json] "
        "OUT.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1920;
    int height = 1080;
    float blend = 1.0f;
    bool gradient = false;
    std::string recordPath;
    std::string outPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--width" && hasValue) {
            width = std::atoi(argv[++i]);
        } else if (arg == "--height" && hasValue) {
            height = std::atoi(argv[++i]);
        } else if (arg == "--blend" && hasValue) {
            blend = std::strtof(argv[++i], nullptr);
        } else if (arg == "--record" && hasValue) {
            recordPath = argv[++i];
        } else if (arg == "--gradient") {
            gradient = true;
        } else if (outPath.empty() && !arg.empty() && arg[0] != '-') {
            outPath = arg;
        } else {
            return usage();
        }
    }
    if (outPath.empty() || width < 1 || height < 1 || width > 16384 || height > 16384) return usage();

    AudioVisualizerData record{};
    try {
        json parsed;
        if (recordPath.empty()) {
            parsed = json::parse(kSampleRecord);
        } else {
            std::ifstream in(recordPath);
            if (!in) throw std::runtime_error("cannot open " + recordPath);
            parsed = json::parse(in);
        }
        record = recordFromJson(parsed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_monitor: %s\n", e.what());
        return 1;
    }

    // The backdrop: rows bottom-up like the image buffers the kernel sees.
    std::vector<float4> backdrop(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            backdrop[size_t(y) * width + x] =
                gradient ? make_float4(float(x) / width, float(y) / height, 0.5f, 1.0f)
                         : make_float4(0.5f, 0.5f, 0.5f, 1.0f);

    const size_t rowBytes = size_t(width) * sizeof(float4);
    cudaArray_t ioArray = nullptr;
    cudaArray_t sourceArray = nullptr;
    cudaSurfaceObject_t ioSurface = 0;
    cudaSurfaceObject_t sourceSurface = 0;
    bool ok = makeSurface(backdrop, width, height, "io array", "upload", "io surface", ioArray, ioSurface);
    if (ok && blend < 1.0f)
        ok = makeSurface(backdrop, width, height, "source array", "source upload", "source surface",
                         sourceArray, sourceSurface);
    SystemParameters params{};
    params.width = width;
    params.height = height;
    params.globalBlend = blend;
    ok = ok &&
         check(launchFinalProcessing(ioSurface, sourceSurface, &params, &record, width, height), "launch") &&
         check(cudaDeviceSynchronize(), "kernel") &&
         check(cudaMemcpy2DFromArray(backdrop.data(), rowBytes, ioArray, 0, 0, rowBytes, height,
                                     cudaMemcpyDeviceToHost),
               "download");
    if (ioSurface) cudaDestroySurfaceObject(ioSurface);
    if (sourceSurface) cudaDestroySurfaceObject(sourceSurface);
    if (ioArray) cudaFreeArray(ioArray);
    if (sourceArray) cudaFreeArray(sourceArray);
    if (!ok) return 1;

    ofxhost::HostImage image(width, height);
    for (size_t i = 0; i < backdrop.size(); ++i) {
        image.pixels[i * 4 + 0] = backdrop[i].x;
        image.pixels[i * 4 + 1] = backdrop[i].y;
        image.pixels[i * 4 + 2] = backdrop[i].z;
        image.pixels[i * 4 + 3] = backdrop[i].w;
    }
    try {
        ofxhost::writeImage(outPath, image);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_monitor: %s\n", e.what());
        return 1;
    }
    return 0;
}
