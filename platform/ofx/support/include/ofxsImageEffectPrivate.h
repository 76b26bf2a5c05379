#ifndef OFXS_IMAGE_EFFECT_PRIVATE_H
#define OFXS_IMAGE_EFFECT_PRIVATE_H

// Internals shared by the support library's source files; not for plug-ins.

#include <string>

#include "ofxsImageEffect.h"

namespace OFX {
namespace Private {

/** Reads the host description from gHost (first load). */
void fetchHostDescription();
/** Forgets the host description (last unload). */
void clearHostDescription();

/** The effect's property set and parameter set from the image effect suite; throw on failure. */
OfxPropertySetHandle effectPropertySet(OfxImageEffectHandle handle);
OfxParamSetHandle effectParamSet(OfxImageEffectHandle handle);

/** The factory whose getUID() is uid, or null.  Fills the plug-in list first if needed. */
PluginFactory* findFactory(const std::string& uid);

/** Throws HostInadequate when the image effect suite is missing. */
OfxImageEffectSuiteV1& effectSuite();

}  // namespace Private
}  // namespace OFX

#endif  // OFXS_IMAGE_EFFECT_PRIVATE_H
