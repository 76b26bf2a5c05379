// The instance's audio controls as the parameter-change dispatch and the
// render's menu check reach them: the stem menus and the audio keys. This
// build carries no audio analysis, so there is no stem menu to rebuild and no
// key is an audio control: every key goes on to the later steps of
// changedParam.

#include "effect/GenericEffect.h"

void GenericEffect::rebuildPendingStemDropdowns() {}

bool GenericEffect::changedAudioControl(const OFX::InstanceChangedArgs&, const std::string&) {
    return false;
}

void GenericEffect::refreshStemDropdowns() {}

void GenericEffect::healStemDropdowns() {}
