#pragma once
// What the host records while a plug-in runs, for tests to inspect.
#include <string>
#include <vector>

#include "ofxCore.h"

namespace ofxhost {

struct PropertyWrite {
    std::string owner;  // the set's owner name ("effect descriptor", "param Blend", ...)
    std::string property;
    int index = 0;                    // first index written
    std::vector<std::string> values;  // the written values as text
    OfxStatus status = 0;             // what the suite answered (refusals included)
};

struct ParamDefinition {
    std::string type;
    std::string name;
};

struct HostMessage {
    std::string type;  // kOfxMessage* value
    std::string id;
    std::string text;
};

// Parameter writes and edit blocks in order: kind is "begin" (name = block
// name), "end", or "set" (name = parameter, values as text).
struct ParamEvent {
    std::string kind;
    std::string name;
    std::vector<std::string> values;
};

}  // namespace ofxhost
