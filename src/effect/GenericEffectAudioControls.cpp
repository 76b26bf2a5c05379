// The instance's audio controls as the parameter-change dispatch and the
// render's menu check reach them: the stem menus and the audio keys.

#include <exception>
#include <memory>
#include <string>

#include "audio/AudioDataCache.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

Logger& log() {
    return *Logger::getInstance();
}

}  // namespace

void GenericEffect::rebuildPendingStemDropdowns() {
    if (!stemDropdownsNeedRebuild.load()) return;
    const std::shared_ptr<const AudioDataCache> analysis = getAudioCache();
    if (!analysis || !analysis->loaded) return;
    stemDropdownsNeedRebuild.store(false);
    rebuildStemDropdowns();
}

bool GenericEffect::changedAudioControl(const OFX::InstanceChangedArgs&, const std::string&) {
    return false;
}

void GenericEffect::refreshStemDropdowns() {
    const std::shared_ptr<const AudioDataCache> analysis = getAudioCache();
    if (analysis && analysis->loaded)
        rebuildStemDropdowns();
    else
        applyDefaultStemPlaceholders();
}

void GenericEffect::healStemDropdowns() {
    // A host may drop the options it was given at run time (on reload, for
    // one); a stem menu left without options is filled again.
    int firstSlotOptions = -1;
    bool anyEmpty = false;
    for (int slot = 1; slot <= definition.getAudioReactive().slots && !anyEmpty; ++slot) {
        const std::string key = std::string(FrameworkKeys::kAudioStem) + "_" + std::to_string(slot);
        try {
            const int options = paramExists(key) ? fetchChoiceParam(key)->getNOptions() : -1;
            if (slot == 1) firstSlotOptions = options;
            anyEmpty = options == 0;
        } catch (const std::exception&) {
            if (slot == 1) firstSlotOptions = -2;
        }
    }
    const std::shared_ptr<const AudioDataCache> analysis = getAudioCache();
    const bool loaded = analysis && analysis->loaded;
    log().logMessage(LOG_DEBUG, "stem probe: slot1.nOpts=%d anyEmpty=%d audioLoaded=%d", firstSlotOptions,
                     anyEmpty ? 1 : 0, loaded ? 1 : 0);
    if (!anyEmpty) return;
    if (loaded)
        rebuildStemDropdowns();
    else
        applyDefaultStemPlaceholders();
}
