#pragma once

#include <map>
#include <string>

#include "definition/XMLEffectDefinition.h"
#include "ofxsImageEffect.h"

// Defines one clip per definition input, then the output clip "Output", at
// describe-in-context (every context but transition). No state: the caller
// makes a local object, calls createInputs and drops it, on the host's
// describe thread. The clip descriptors belong to the effect descriptor.
//
// Failures never escape: createInputs returns false and createClip null, with
// DEBUG lines; the caller then defines its fallback clips.
class XMLInputManager {
  public:
    XMLInputManager();

    // One clip per input, in order, each input's border mode recorded in
    // borderModes under its name, then "Output" (RGBA, tiles). False, and no
    // "Output", as soon as one input's clip cannot be defined.
    bool createInputs(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& descriptor,
                      std::map<std::string, std::string>& borderModes);

    // The clip of one input: RGBA only, tiles, no temporal access, optional as
    // the input says, and a mask clip when is_mask says so or, when is_mask is
    // not given, when the lower-cased name contains "mask" or "matte".
    // Null when the host refuses the clip.
    OFX::ClipDescriptor* createClip(const XMLEffectDefinition::InputDef& input,
                                    OFX::ImageEffectDescriptor& descriptor);

    // Does nothing: the border mode reaches the kernels through their source
    // connection records, not through the clip.
    void setBorderModeProps(OFX::ClipDescriptor* clip, const std::string& borderMode);
};
