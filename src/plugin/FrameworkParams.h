#pragma once

#include <string>

#include "common/Logger.h"
#include "ofxsImageEffect.h"

// Defines one of the framework's own parameters under key with one text as
// label, short label and long label, and the hint when one is given.
//
// Returns null, after an ERROR line, when the key is already taken (a
// definition parameter of the same name, whatever its kind) or the support
// library yields no descriptor; callers skip a parameter they did not get. A
// host that refuses the definition throws, as every define does.
template <class T>
T* defineFrameworkParam(OFX::ImageEffectDescriptor& desc,
                        T* (OFX::ParamSetDescriptor::*define)(const std::string&), const std::string& key,
                        const std::string& label, const char* hint = nullptr) {
    if (desc.getParamDescriptor(key)) {
        Logger::getInstance()->logMessage(
            LOG_ERROR, "Framework parameter '%s' not defined: the effect definition already uses that name",
            key.c_str());
        return nullptr;
    }
    T* param = (desc.*define)(key);
    if (!param) {
        Logger::getInstance()->logMessage(LOG_ERROR, "Framework parameter '%s' could not be defined",
                                          key.c_str());
        return nullptr;
    }
    param->setLabels(label, label, label);
    if (hint) param->setHint(hint);
    return param;
}

// Parents param under group when both exist.
inline void setParentIfBoth(OFX::ParamDescriptor* param, const OFX::GroupParamDescriptor* group) {
    if (param && group) param->setParent(*group);
}

// Adds param to page when both exist.
inline void addToPageIfBoth(OFX::PageParamDescriptor* page, const OFX::ParamDescriptor* param) {
    if (page && param) page->addChild(*param);
}
