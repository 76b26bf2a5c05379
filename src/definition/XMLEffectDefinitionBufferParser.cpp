// The sections that declare per-effect state: accumulation buffers, device
// buffers and the audio-reactive targets.

#include "common/Logger.h"
#include "definition/XMLEffectDefinition.h"
#include "definition/XMLEffectDefinitionImpl.h"

#include <set>
#include <stdexcept>

using namespace xml_reading;

namespace {

// The size of the device buffer table that the kernels receive.
constexpr std::size_t kMaxDeviceBuffers = 8;

// The set is built on the first call and shared by later ones. Matching is by exact text, so
// "Float" is refused. The message in parseDeviceBuffers spells the same seven types out by hand,
// so a type added here has to be added there too.
const std::set<std::string>& validDeviceBufferTypes() {
    static const std::set<std::string> types = {"float", "float2", "float3", "float4",
                                                "int",   "uint32", "uint64"};
    return types;
}

}  // namespace

// Appends one record per <buffer> child in document order; children of another name are passed
// over. The first missing or repeated name throws, and the records appended before it stay in
// accumulationBuffers. Names have to be unique within this section only: parseDeviceBuffers keeps
// a set of its own, so both sections may use the same name.
void XMLEffectDefinition::parseAccumulationBuffers(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Parsing <accumulation_buffers> section");
    std::set<std::string> seen;
    for (const pugi::xml_node element : section.children("buffer")) {
        AccumulationBufferDef buffer;
        buffer.name = stringAttribute(element, "name");
        if (buffer.name.empty()) throw std::runtime_error("Accumulation buffer must have a name attribute");
        // insert both tests and records the name: its second value is false when the name was
        // already in the set.
        if (!seen.insert(buffer.name).second)
            throw std::runtime_error("Duplicate accumulation buffer name: " + buffer.name);
        // Both attributes are optional and kept as written. An absent one gives the empty string,
        // and the test below only picks the log line; the record is stored either way.
        buffer.strobeParam = stringAttribute(element, "strobe_param");
        buffer.sourceProcess = stringAttribute(element, "source_process");
        if (!buffer.strobeParam.empty() || !buffer.sourceProcess.empty()) {
            log->logMessage(LOG_INFO, "  Accumulation buffer: '%s' (strobe_param='%s', source_process='%s')",
                            buffer.name.c_str(), buffer.strobeParam.c_str(), buffer.sourceProcess.c_str());
        } else {
            log->logMessage(LOG_INFO, "  Accumulation buffer: '%s'", buffer.name.c_str());
        }
        accumulationBuffers.push_back(buffer);
    }
    log->logMessage(LOG_INFO, "Parsed %zu accumulation buffer(s)", accumulationBuffers.size());
}

// Checks each <buffer> for name, type, known type, count and uniqueness, in that order, so an
// element with several faults is reported for the first of them. The limit on the number of
// buffers is tested after the loop, when they are already in deviceBuffers.
void XMLEffectDefinition::parseDeviceBuffers(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Parsing <device_buffers> section");
    std::set<std::string> seen;
    for (const pugi::xml_node element : section.children("buffer")) {
        DeviceBufferDef buffer;
        buffer.name = stringAttribute(element, "name");
        if (buffer.name.empty()) throw std::runtime_error("Device buffer must have a name attribute");
        buffer.type = stringAttribute(element, "type");
        if (buffer.type.empty())
            throw std::runtime_error("Device buffer '" + buffer.name + "' must have a type attribute");
        if (validDeviceBufferTypes().count(buffer.type) == 0)
            throw std::runtime_error("Device buffer '" + buffer.name + "' has invalid type '" + buffer.type +
                                     "'. Valid types: float, float2, float3, float4, int, uint32, uint64");
        // Only emptiness is checked here. The count stays text, since it may be a word such as
        // "image" as well as a number.
        buffer.count = stringAttribute(element, "count");
        if (buffer.count.empty())
            throw std::runtime_error("Device buffer '" + buffer.name + "' must have a count attribute");
        if (!seen.insert(buffer.name).second)
            throw std::runtime_error("Duplicate device buffer name: " + buffer.name);
        log->logMessage(LOG_INFO, "  Device buffer: '%s' (type=%s, count=%s)", buffer.name.c_str(),
                        buffer.type.c_str(), buffer.count.c_str());
        deviceBuffers.push_back(buffer);
    }
    // Counted only after every buffer was checked, so a duplicate is reported first.
    if (deviceBuffers.size() > kMaxDeviceBuffers)
        throw std::runtime_error("Too many device buffers (" + std::to_string(deviceBuffers.size()) +
                                 "). Maximum is " + std::to_string(kMaxDeviceBuffers));
    log->logMessage(LOG_INFO, "Parsed %zu device buffer(s)", deviceBuffers.size());
}

// Needs parameterIndex to be filled, so the parameters have to be parsed first; with an empty
// index each target would be skipped. Unlike the two buffer parsers, this one does not throw for a
// bad entry: it logs the target and goes on.
void XMLEffectDefinition::parseAudioReactive(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Parsing <audio_reactive> section");
    // An absent attribute gives 0, and so does text that is no number, so both take the same path
    // as slots="0" or a negative value: the feature is off and the targets are not read.
    const int slots = section.attribute("slots").as_int(0);
    if (slots < 1) {
        log->logMessage(LOG_INFO, "  <audio_reactive> has no slots (slots=%d)", slots);
        audioReactive.slots = 0;
        return;
    }
    // Set before the targets are read and independent of them: hasAudioReactive looks at slots
    // alone, so it is true even when no target survives the checks below.
    audioReactive.slots = slots;
    for (const pugi::xml_node element : section.children("target")) {
        const std::string targetName = stringAttribute(element, "name");
        if (targetName.empty()) {
            log->logMessage(LOG_INFO, "  Skipping <target> with no name attribute");
        } else if (parameterIndex.find(targetName) == parameterIndex.end()) {
            log->logMessage(LOG_INFO, "  Audio reactive target '%s' not found in <parameters> — skipping",
                            targetName.c_str());
        } else {
            log->logMessage(LOG_INFO, "  Audio reactive target: '%s'", targetName.c_str());
            // Repeated targets are not filtered: a name given twice is stored twice.
            audioReactive.targets.push_back(AudioReactiveTargetDef{targetName});
        }
    }
    log->logMessage(LOG_INFO, "Parsed audio_reactive: %d slots, %zu targets", audioReactive.slots,
                    audioReactive.targets.size());
}
