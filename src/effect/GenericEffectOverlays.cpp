// The instance's members that serve the overlay interact: the audio monitor
// record it hit-tests, the route selected on the monitor, and the live tap
// presses recorded from the tap keys.

#include <chrono>
#include <mutex>

#include "effect/GenericEffect.h"

AudioVisualizerData GenericEffect::getVisualizerData() const {
    std::lock_guard<std::mutex> lock(visualizerMutex);
    return visualizerData;
}

void GenericEffect::setVisualizerData(const AudioVisualizerData& record) {
    std::lock_guard<std::mutex> lock(visualizerMutex);
    visualizerData = record;
}

void GenericEffect::recordTapLivePress(int tapIndex, double time) {
    if (tapIndex < 0 || tapIndex >= FrameworkKeys::kAudioTapTrackCount) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(tapMutex);
    tapLiveMarkers[tapIndex].pressTime = time;
    tapLiveMarkers[tapIndex].pressedAt = now;
}
