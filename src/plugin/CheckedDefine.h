#pragma once

#include <stdexcept>
#include <string>

#include "ofxsParam.h"

// Checks around the support library's define calls. A define yields null
// when the name is already taken by a parameter of another kind; the
// describe code must never use such a result, so it becomes an exception
// that the layout operation reports as its failure.
namespace CheckedDefine {

// The descriptor, or std::runtime_error naming the kind and the key when the
// define gave none.
template <class Descriptor>
Descriptor* require(Descriptor* descriptor, const char* kind, const std::string& name) {
    if (descriptor == nullptr)
        throw std::runtime_error(std::string("Cannot define ") + kind + " '" + name +
                                 "': the key is taken by a parameter of another kind");
    return descriptor;
}

// Throws std::runtime_error when a descriptor of that key exists already:
// for keys that the caller is about to define for the first time, a
// descriptor of the same kind would otherwise be handed back and silently
// reconfigured (a framework parameter, a padding column).
inline void requireFreeKey(const OFX::ParamSetDescriptor& descriptor, const std::string& name) {
    if (descriptor.getParamDescriptor(name) != nullptr)
        throw std::runtime_error("Cannot define parameter '" + name + "': the key is already in use");
}

}  // namespace CheckedDefine
