// The instance's preset handling: collecting and applying values, saving,
// loading, deleting and resetting, and keeping the two preset menus filled.
//
// Locks: paramMutex is taken only to look handles up in params; every host
// call (reads, writes, option changes) runs with no instance lock held, so a
// host that reports a value set here by calling changedParam at once, on the
// same thread, re-enters freely. The name lists are read and replaced whole
// under sharedStateMutex (a leaf lock). The handles in params stay valid for
// the instance's life (the support library owns them), so a handle looked up
// under the lock may be used after it is released.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "common/Utf8Text.h"
#include "effect/GenericEffect.h"
#include "presets/PresetManager.h"
#include "presets/PresetText.h"

namespace FK = FrameworkKeys;

namespace {

Logger& log() {
    return *Logger::getInstance();
}

// Keys of definition parameters never collected (besides every push button).
const char* const kNeverCollected[] = {FK::kPresetName, FK::kPresetList,   FK::kRefreshPresets,
                                       FK::kLoadPreset, FK::kDeletePreset, FK::kSavePreset};

// applyParameterValues asks this too, so an entry of such a name in a preset is skipped on loading
// as well as left out on saving.
bool isNeverCollected(const XMLEffectDefinition::ParameterDef& def) {
    if (def.type == ParameterType::PushButton) return true;
    for (const char* key : kNeverCollected)
        if (def.name == key) return true;
    return false;
}

// Turns the exception getParameter throws for an unknown key into null. The pointer refers to the
// definition's own entry, so it must not be kept longer than the definition.
const XMLEffectDefinition::ParameterDef* findDefinitionParameter(const XMLEffectDefinition& definition,
                                                                 const std::string& key) {
    try {
        return &definition.getParameter(key);
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

// Takes off one extension at most: with ".xml", "Warm.xml" becomes "Warm" and "Warm.xml.xml"
// becomes "Warm.xml". Callers use it for typed names, where the user may or may not have written
// the extension. A name taken from a menu must not pass through here, because its own text may end
// that way.
std::string withoutXmlExtension(std::string name) {
    const std::string extension = FK::kPresetFileExtension;
    if (PresetManager::endsWith(name, extension)) name.erase(name.size() - extension.size());
    return name;
}

// A name as log lines and messages show it.
std::string shown(const std::string& name) {
    return utf8::printable(name);
}

void logRefusedName(const std::string& name, const std::string& problem) {
    log().logMessage(LOG_ERROR, "Invalid preset name '%s' - %s", shown(name).c_str(), problem.c_str());
}

// A failed preset action as the user is told: "Could not <action>: <reason>."
std::string failure(const std::string& action, const std::string& reason) {
    return "Could not " + action + ": " + reason + ".";
}

std::string presetAction(const char* verb, const std::string& name) {
    return std::string(verb) + " preset '" + shown(name) + "'";
}

// The preset a menu's current option names: the option's text, for options
// from firstPreset on (the header and the reset option stand before it). The
// text is the name, whatever position that preset holds in the folder now: a
// host may keep the options an instance was described with while presets are
// saved and removed, so a position can stand for another preset than the
// option shows.
struct ChosenPreset {
    // Index 0 is the menu's header. The handlers tell three cases apart by the fields below: an
    // empty name (no preset chosen), a name that is not present (its file has gone) and a name
    // that is present.
    int index = 0;
    std::string name;      // the option's text; empty when the option names no preset or does not exist
    bool present = false;  // the folder holds a preset of that name now
};

// Whether the folder holds a preset of this name now. Only a listed name is
// a preset of the folder: a text holding a path separator, or naming a
// folder or a FIFO, never is.
bool inFolder(const std::string& folder, const std::string& name) {
    if (name.empty()) return false;
    // The folder is read anew on each call, so the answer does not depend on the name lists the
    // instance keeps.
    const std::vector<std::string> names = PresetManager::listPresetNames(folder);
    // Binary search needs the names sorted by std::string's own less-than, so listPresetNames has
    // to return them in that order. Under another order, such as one that ignores case, it could
    // miss a name that is there.
    return std::binary_search(names.begin(), names.end(), name);
}

ChosenPreset chosenPreset(const OFX::ChoiceParam& menu, int firstPreset, const std::string& folder) {
    ChosenPreset choice;
    choice.index = menu.getValue();
    // With firstPreset 2, a menu standing on option 1 returns index 1, an empty name and present
    // false. Option 3 goes on to read its text and look for it in the folder.
    if (choice.index < firstPreset) return choice;
    menu.getOption(choice.index, choice.name);
    choice.present = inFolder(folder, choice.name);
    return choice;
}

// Puts a rebuilt menu on its header. The write stands apart from the option
// rewrite: a host that keeps older options still takes the value, and the
// menu then shows its header instead of an option of a preset its folder
// may have lost.
void putOnHeader(OFX::ChoiceParam& menu, const char* key) {
    // Both handlers swallow the failure after logging it, so a host that refuses the value does
    // not stop the refresh that called this.
    try {
        menu.setValue(0);
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "Failed to put '%s' on its header: %s", key, e.what());
    } catch (...) {
        log().logMessage(LOG_ERROR, "Failed to put '%s' on its header", key);
    }
}

// The refusal of an action on a chosen preset that its folder no longer
// holds: logs the ERROR line and returns what the user is told.
std::string goneFromFolder(const ChosenPreset& choice, const std::string& folder, const char* verb,
                           const char* done) {
    log().logMessage(LOG_ERROR, "Preset '%s' of option %d is no longer in %s - nothing %s",
                     shown(choice.name).c_str(), choice.index, shown(folder).c_str(), done);
    return failure(presetAction(verb, choice.name), "it is no longer there");
}

// Whether a value of this kind can be applied to a definition parameter of
// this type: numbers of either kind to numeric parameters (an int is a
// whole real, a real is truncated for an integer or an option), any other
// type only its own kind. Types the instance never sets accept anything.
bool acceptsKind(ParameterType type, ParameterValue::Type kind) {
    // applyParameterValues asks this before clampedToDefinition, which calls asDouble, asInt or
    // asVec3 by the parameter's type without looking at the value's kind. Without the check, a
    // string stored for a numeric parameter would reach those conversions.
    const bool number = kind == ParameterValue::DOUBLE || kind == ParameterValue::INT;
    switch (type) {
        case ParameterType::Double:
        case ParameterType::Float:
        case ParameterType::Int:
        case ParameterType::Choice:
            return number;
        case ParameterType::Bool:
            return kind == ParameterValue::BOOL;
        case ParameterType::String:
        case ParameterType::FilePath:
            return kind == ParameterValue::STRING;
        case ParameterType::Vec2:
            return kind == ParameterValue::VEC2;
        case ParameterType::Vec3:
        case ParameterType::Color:
            return kind == ParameterValue::VEC3;
        case ParameterType::Vec4:
        case ParameterType::ColorRGBA:
            return kind == ParameterValue::VEC4;
        case ParameterType::PushButton:
        case ParameterType::Curve:
        case ParameterType::Unsupported:
            break;
    }
    // Reached by the three types listed last. Accepting them changes nothing, because
    // writeByDefinitionType has no write for them.
    return true;
}

// The same for a parameter the definition does not declare, by its host kind;
// the kind's name goes to `kindName`.
bool acceptsKind(OFX::ParamTypeEnum hostType, ParameterValue::Type kind, std::string& kindName) {
    const bool number = kind == ParameterValue::DOUBLE || kind == ParameterValue::INT;
    switch (hostType) {
        case OFX::eStringParam:
            kindName = "string";
            return kind == ParameterValue::STRING;
        case OFX::eIntParam:
            kindName = "int";
            return number;
        case OFX::eDoubleParam:
            kindName = "double";
            return number;
        case OFX::eChoiceParam:
            kindName = "choice";
            return number;
        case OFX::eBooleanParam:
            kindName = "bool";
            return kind == ParameterValue::BOOL;
        default:
            // kindName stays as the caller passed it here. That does no harm, since the caller
            // uses the name only when the answer is false.
            return true;  // kinds that are not set
    }
}

// The line is logged at error level though its text says WARNING. The caller then goes on to the
// next entry, so the parameter keeps its present value.
void logWrongKind(const std::string& key, const ParameterValue& value, const std::string& expected) {
    log().logMessage(
        LOG_ERROR, "WARNING: Preset parameter '%s' has type %s in the preset but %s in the effect - skipping",
        shown(key).c_str(), value.getType().c_str(), expected.c_str());
}

std::string numbersText(const std::vector<double>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i > 0 ? "," : "") + PresetManager::formatNumber(numbers[i]);
    return text;
}

// Clamps each number to its range; when any changed, logs the WARNING line
// with the stored and the applied numbers.
std::vector<double> clampLogged(const std::string& key, const std::vector<double>& numbers,
                                const std::vector<double>& low, const std::vector<double>& high) {
    // low and high need at least as many entries as numbers, since all three are read by the same
    // index. For 1.5 in the range 0 to 1, the max with 0 leaves 1.5 and the min with 1 gives 1. If
    // low were above high, the result would be high, because the min is taken last.
    std::vector<double> clamped = numbers;
    for (std::size_t i = 0; i < clamped.size(); ++i)
        clamped[i] = std::min(std::max(clamped[i], low[i]), high[i]);
    // The whole vectors are compared, so a value of several components gives one log line. For
    // (0.2, 3) with both ranges 0 to 1, the line shows both stored numbers and (0.2, 1) as
    // applied.
    if (clamped != numbers)
        log().logMessage(
            LOG_ERROR,
            "WARNING: Preset parameter '%s' value %s is outside its range [%s, %s] - clamped to %s",
            shown(key).c_str(), numbersText(numbers).c_str(), numbersText(low).c_str(),
            numbersText(high).c_str(), numbersText(clamped).c_str());
    return clamped;
}

// An upper bound below the lower one is raised to it. This matters for a menu without options: its
// bounds arrive as 0 and -1, become 0 and 0, and the result is 0 instead of -1. An int of 32 bits
// passes through double unchanged.
int clampIntLogged(const std::string& key, int value, int low, int high) {
    return static_cast<int>(
        clampLogged(key, {double(value)}, {double(low)}, {double(std::max(low, high))})[0]);
}

// The value a definition parameter is set to: numbers within the
// definition's range (an option index within the option count, a vector
// component within its axis's range). Colours are not clamped: their host
// parameters have no range, since a colour may lie outside 0 to 1.
ParameterValue clampedToDefinition(const XMLEffectDefinition::ParameterDef& def, const std::string& key,
                                   const ParameterValue& value) {
    switch (def.type) {
        case ParameterType::Double:
        case ParameterType::Float:
            return ParameterValue(clampLogged(key, {value.asDouble()}, {def.minValue}, {def.maxValue})[0]);
        case ParameterType::Int:
            // The definition keeps its range as doubles. Both bounds go through the same asInt
            // conversion as the value, so all three are whole numbers made by one rule before they
            // are compared.
            return ParameterValue(clampIntLogged(key, value.asInt(), ParameterValue(def.minValue).asInt(),
                                                 ParameterValue(def.maxValue).asInt()));
        case ParameterType::Choice:
            // The last valid option is the count minus one. A stored index of 7 for a parameter
            // with four options is held to 3.
            return ParameterValue(
                clampIntLogged(key, value.asInt(), 0, static_cast<int>(def.options.size()) - 1));
        case ParameterType::Vec2:
        case ParameterType::Vec3: {
            // The length of this string sets how many components are read, clamped and returned. A
            // two-component value also goes through asVec3, but its third slot is not used.
            const std::string axes = def.type == ParameterType::Vec2 ? "xy" : "xyz";
            float c[3] = {0.0f, 0.0f, 0.0f};
            value.asVec3(c[0], c[1], c[2]);
            std::vector<double> numbers, low, high;
            for (std::size_t i = 0; i < axes.size(); ++i) {
                const XMLEffectDefinition::AxisValues axis = XMLEffectDefinition::axisValues(def, axes[i]);
                numbers.push_back(c[i]);
                low.push_back(axis.minValue);
                high.push_back(axis.maxValue);
            }
            const std::vector<double> clamped = clampLogged(key, numbers, low, high);
            // The number of arguments picks the constructor and with it the value's kind.
            // writeByDefinitionType then reads two components for a Vec2 and three for a Vec3, so
            // the count has to match the type.
            if (clamped.size() == 2) return ParameterValue(clamped[0], clamped[1]);
            return ParameterValue(clamped[0], clamped[1], clamped[2]);
        }
        // Switches, text, colours and the types without a writer pass through unchanged.
        default:
            return value;
    }
}

// The same for a parameter the definition does not declare, by the range or
// option count its host parameter reports. A range the host does not report
// leaves the value as it is.
ParameterValue clampedToHost(OFX::Param* param, const std::string& key, const ParameterValue& value) {
    // The static casts rely on getType naming the handle's real class. A new case has to pair the
    // enum value with the class that belongs to it.
    switch (param->getType()) {
        case OFX::eIntParam: {
            int low = 0, high = 0;
            try {
                static_cast<OFX::IntParam*>(param)->getRange(low, high);
            } catch (const std::exception&) {
                return value;
            }
            return ParameterValue(clampIntLogged(key, value.asInt(), low, high));
        }
        case OFX::eDoubleParam: {
            double low = 0.0, high = 0.0;
            try {
                static_cast<OFX::DoubleParam*>(param)->getRange(low, high);
            } catch (const std::exception&) {
                return value;
            }
            return ParameterValue(clampLogged(key, {value.asDouble()}, {low}, {high})[0]);
        }
        // This count is read outside a local try, unlike the ranges above. If the host throws
        // here, applyParameterValues logs the failure and the parameter is left unset.
        case OFX::eChoiceParam:
            return ParameterValue(clampIntLogged(key, value.asInt(), 0,
                                                 static_cast<OFX::ChoiceParam*>(param)->getNOptions() - 1));
        default:
            return value;
    }
}

// The current value by definition type; false for a type without a reader
// or a handle of another kind.
bool readByDefinitionType(ParameterType type, OFX::Param* param, ParameterValue& value) {
    // A dynamic cast gives null for a handle of another class, which becomes false with the output
    // value untouched. collectAllParameterValues then leaves the parameter out of its first pass
    // and looks at it again in the second, by host kind. The type of getValue's result picks the
    // ParameterValue constructor and so the kind that is stored.
    switch (type) {
        case ParameterType::Double:
        case ParameterType::Float:
            if (auto* p = dynamic_cast<OFX::DoubleParam*>(param)) {
                value = ParameterValue(p->getValue());
                return true;
            }
            return false;
        case ParameterType::Int:
            if (auto* p = dynamic_cast<OFX::IntParam*>(param)) {
                value = ParameterValue(p->getValue());
                return true;
            }
            return false;
        case ParameterType::Choice:
            if (auto* p = dynamic_cast<OFX::ChoiceParam*>(param)) {
                value = ParameterValue(p->getValue());
                return true;
            }
            return false;
        case ParameterType::Bool:
            if (auto* p = dynamic_cast<OFX::BooleanParam*>(param)) {
                value = ParameterValue(p->getValue());
                return true;
            }
            return false;
        case ParameterType::String:
        case ParameterType::FilePath:
            if (auto* p = dynamic_cast<OFX::StringParam*>(param)) {
                value = ParameterValue(p->getValue());
                return true;
            }
            return false;
        case ParameterType::Vec2:
            if (auto* p = dynamic_cast<OFX::Double2DParam*>(param)) {
                const OfxPointD v = p->getValue();
                value = ParameterValue(v.x, v.y);
                return true;
            }
            return false;
        case ParameterType::Vec3:
            if (auto* p = dynamic_cast<OFX::Double3DParam*>(param)) {
                const Ofx3DPointD v = p->getValue();
                value = ParameterValue(v.x, v.y, v.z);
                return true;
            }
            return false;
        case ParameterType::Color:
            if (auto* p = dynamic_cast<OFX::RGBParam*>(param)) {
                const OfxRGBColourD v = p->getValue();
                value = ParameterValue(v.r, v.g, v.b);
                return true;
            }
            return false;
        case ParameterType::ColorRGBA:
            if (auto* p = dynamic_cast<OFX::RGBAParam*>(param)) {
                const OfxRGBAColourD v = p->getValue();
                value = ParameterValue(v.r, v.g, v.b, v.a);
                return true;
            }
            return false;
        case ParameterType::Vec4:
        case ParameterType::PushButton:
        case ParameterType::Curve:
        case ParameterType::Unsupported:
            return false;
    }
    return false;
}

// Sets a definition parameter by its type; a type without a writer or a
// handle of another kind sets nothing. Host refusals throw.
void writeByDefinitionType(ParameterType type, OFX::Param* param, const ParameterValue& value) {
    // Vector and colour components are carried as float on the way to the host, while single
    // numbers go as double. A stored 0.1 therefore reaches a colour parameter as roughly
    // 0.1000000015.
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    switch (type) {
        case ParameterType::Double:
        case ParameterType::Float:
            if (auto* p = dynamic_cast<OFX::DoubleParam*>(param)) p->setValue(value.asDouble());
            return;
        case ParameterType::Int:
            if (auto* p = dynamic_cast<OFX::IntParam*>(param)) p->setValue(value.asInt());
            return;
        case ParameterType::Choice:
            if (auto* p = dynamic_cast<OFX::ChoiceParam*>(param)) p->setValue(value.asInt());
            return;
        case ParameterType::Bool:
            if (auto* p = dynamic_cast<OFX::BooleanParam*>(param)) p->setValue(value.asBool());
            return;
        case ParameterType::String:
        case ParameterType::FilePath:
            if (auto* p = dynamic_cast<OFX::StringParam*>(param)) p->setValue(value.asString());
            return;
        case ParameterType::Vec2:
            if (auto* p = dynamic_cast<OFX::Double2DParam*>(param)) {
                value.asVec2(x, y);
                p->setValue(x, y);
            }
            return;
        case ParameterType::Vec3:
            if (auto* p = dynamic_cast<OFX::Double3DParam*>(param)) {
                value.asVec3(x, y, z);
                p->setValue(x, y, z);
            }
            return;
        case ParameterType::Color:
            if (auto* p = dynamic_cast<OFX::RGBParam*>(param)) {
                value.asVec3(x, y, z);
                p->setValue(x, y, z);
            }
            return;
        case ParameterType::ColorRGBA:
            if (auto* p = dynamic_cast<OFX::RGBAParam*>(param)) {
                value.asVec4(x, y, z, w);
                p->setValue(x, y, z, w);
            }
            return;
        case ParameterType::Vec4:
        case ParameterType::PushButton:
        case ParameterType::Curve:
        case ParameterType::Unsupported:
            return;
    }
}

// The default value a reset applies, by definition type; false for a type
// that is not reset. A component the definition does not list counts as
// 0.0, except a four-component value's fourth (alpha), which counts as 1.0.
bool defaultValueOf(const XMLEffectDefinition::ParameterDef& def, ParameterValue& value) {
    // A four-component colour that lists only 0.2, 0.4 and 0.6 resets to (0.2, 0.4, 0.6, 1.0), so
    // it stays opaque. A Vec3 that lists one component gets 0.0 for the other two.
    auto component = [&def](std::size_t i) {
        if (i < def.components.size()) return def.components[i].defaultValue;
        return i == 3 ? 1.0 : 0.0;
    };
    switch (def.type) {
        case ParameterType::Double:
        case ParameterType::Float:
            value = ParameterValue(def.defaultValue);
            return true;
        case ParameterType::Int:
        case ParameterType::Choice:
            // The default is stored as a double. Going through asInt makes a value of integer
            // kind, so a default of 2.0 selects option 2.
            value = ParameterValue(ParameterValue(def.defaultValue).asInt());
            return true;
        case ParameterType::Bool:
            value = ParameterValue(def.boolDefault);
            return true;
        case ParameterType::Vec2:
            value = ParameterValue(component(0), component(1));
            return true;
        case ParameterType::Vec3:
        case ParameterType::Color:
            value = ParameterValue(component(0), component(1), component(2));
            return true;
        case ParameterType::Vec4:
        case ParameterType::ColorRGBA:
            value = ParameterValue(component(0), component(1), component(2), component(3));
            return true;
        case ParameterType::String:
        case ParameterType::FilePath:
            value = ParameterValue(def.stringDefault);
            return true;
        case ParameterType::PushButton:
        case ParameterType::Curve:
        case ParameterType::Unsupported:
            return false;
    }
    return false;
}

// Claims a menu for one rebuild; a second claim while the first runs fails.
class MenuRebuildClaim {
  public:
    // The exchange sets the flag and returns what it held, in one step, so of two threads arriving
    // together exactly one sees false and owns the menu. Nobody waits: a host that calls back into
    // a refresh on the same thread is turned away too, where a plain mutex would hang.
    explicit MenuRebuildClaim(std::atomic<bool>& busy) : busy(busy), owned(!busy.exchange(true)) {}
    // Only the owner clears the flag. A refused claim that cleared it would let a third caller in
    // while the first is still rebuilding. As this runs in a destructor, the flag is also cleared
    // when a host call throws out of the rebuild.
    ~MenuRebuildClaim() {
        if (owned) busy.store(false);
    }
    bool claimed() const { return owned; }

  private:
    std::atomic<bool>& busy;
    const bool owned;
};

}  // namespace

// Gives the file name without folders and extension: "/fx/Glow.xml" becomes "Glow". Both kinds of
// slash count as separators. The comparison is case-sensitive, so "Glow.XML" keeps its ending. The
// result picks the factory preset folder.
std::string GenericEffect::deriveBundleName(const std::string& xmlPath) {
    const size_t slash = xmlPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? xmlPath : xmlPath.substr(slash + 1);
    static const std::string kExtension = ".xml";
    // The extra 1 asks for at least one character before the extension, so a file called just
    // ".xml" keeps its name instead of becoming empty.
    if (name.size() >= kExtension.size() + 1 &&
        name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) == 0)
        name.erase(name.size() - kExtension.size());
    return name;
}

std::string GenericEffect::getBundleResourcesPath() const {
    std::string path = xmlPath;
    // Backslashes are turned first, so the searches below need to know only one separator.
    for (char& c : path)
        if (c == '\\') c = '/';
    static const std::string kEffectsFolder = "/Contents/effects/";
    const size_t effects = path.find(kEffectsFolder);
    // Inside a bundle the first such folder marks the place: "/fx/A/Contents/effects/Glow.xml"
    // gives "/fx/A/Contents/Resources".
    if (effects != std::string::npos) return path.substr(0, effects) + "/Contents/Resources";
    const size_t last = path.rfind('/');
    if (last != std::string::npos) {
        const std::string folder = path.substr(0, last);
        const size_t parent = folder.rfind('/');
        // Outside a bundle, Resources is taken to stand beside the XML file's folder:
        // "/a/b/Glow.xml" gives "/a/Resources". A path with fewer levels, such as "b/Glow.xml",
        // has no parent to cut at and ends in the logged failure and an empty string.
        if (parent != std::string::npos) return folder.substr(0, parent) + "/Resources";
    }
    log().logMessage(LOG_ERROR, "getBundleResourcesPath: Could not derive from '%s'", xmlPath.c_str());
    return "";
}

// Asks the support library directly instead of the params map, so it works before the handles are
// collected and takes no lock. Null stands for a missing parameter as well as for one of another
// kind, and callers have to test for it.
OFX::ChoiceParam* GenericEffect::hostChoice(const std::string& key) const {
    if (!paramExists(key)) return nullptr;
    try {
        return fetchChoiceParam(key);
    } catch (const std::exception&) {
        return nullptr;  // a parameter of another kind
    }
}

OFX::StringParam* GenericEffect::hostString(const std::string& key) const {
    if (!paramExists(key)) return nullptr;
    try {
        return fetchStringParam(key);
    } catch (const std::exception&) {
        return nullptr;
    }
}

OFX::Param* GenericEffect::storedParam(const std::string& key) {
    // This has to come before the lock below: it takes paramMutex itself, and a std::mutex must
    // not be locked twice by one thread.
    fetchParametersIfNeeded();
    std::lock_guard<std::mutex> lock(paramMutex);
    auto it = params.find(key);
    return it == params.end() ? nullptr : it->second;
}

// The lock covers just the look at the map and is released before the fetch. Two threads can
// therefore both find it empty and both fetch, so fetchParametersLazily must bear repeated calls.
// Collecting and applying values call it without this test too.
void GenericEffect::fetchParametersIfNeeded() {
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        empty = params.empty();
    }
    if (empty) fetchParametersLazily();
}

// Returns a copy of the map, so callers can loop over it and call the host without holding the
// lock. The handles in it are the shared ones, not copies.
std::map<std::string, OFX::Param*> GenericEffect::storedParams() {
    std::lock_guard<std::mutex> lock(paramMutex);
    return params;
}

// ---------------------------------------------------------------------------
// Name lists and menus

void GenericEffect::populatePresetNameVectors() {
    // Reads both folders and replaces the name lists without touching a menu. The two refresh
    // methods below replace one list and rebuild its menu.
    std::vector<std::string> user =
        PresetManager::listPresetNames(PresetManager::getUserPresetDirectory(definition.getName()));
    std::vector<std::string> factory =
        PresetManager::listPresetNames(PresetManager::getFactoryPresetDirectory(bundleName));
    // The counts are taken before the lists are moved from, because a moved-from vector no longer
    // has a size to rely on.
    const std::size_t userCount = user.size(), factoryCount = factory.size();
    setPresetNames(std::move(user), std::move(factory));
    log().logMessage(LOG_INFO, "Preset name vectors populated: %zu user, %zu factory", userCount,
                     factoryCount);
}

void GenericEffect::populatePresetNamesOnce() {
    // Two threads may both read the folders the first time; each writes whole lists.
    if (presetNamesPopulated.load()) return;
    populatePresetNameVectors();
    // The flag is set after the lists are in place, so a caller that sees it true finds them
    // filled. Once it is set, this method does not read the folders again. Later changes reach the
    // lists through the refresh methods.
    presetNamesPopulated.store(true);
}

// Reads the user folder, replaces the name list, rebuilds the menu and leaves it on its header.
// The former choice is lost here, so a caller that wants to keep or set one has to do so
// afterwards, as handlePresetSave and healPresetMenu do. The list is replaced even when the menu
// is missing or the host refuses the new options.
void GenericEffect::refreshPresetList() {
    const std::string folder = PresetManager::getUserPresetDirectory(definition.getName());
    const std::vector<std::string> names = PresetManager::listPresetNames(folder);
    {
        // The inner block ends the lock before the logging and the host calls that follow. A host
        // may call back into the instance during those, and would then find the mutex free.
        std::lock_guard<std::mutex> lock(sharedStateMutex);
        userPresetNames = names;
    }
    log().logMessage(LOG_INFO, "Found %zu presets in %s", names.size(), folder.c_str());

    auto* menu = dynamic_cast<OFX::ChoiceParam*>(storedParam(FK::kPresetList));
    if (!menu) {
        log().logMessage(LOG_ERROR, "preset_list parameter not found");
        return;
    }
    // The claim lasts to the end of the method, so it also covers the write of the header below.
    MenuRebuildClaim claim(userMenuRebuilding);
    if (claim.claimed()) {
        try {
            menu->resetOptions();
            // Option 0 is the header and option 1 the reset entry, so presets begin at option 2.
            // chosenPreset and the expected count in ensureDynamicDropdownsPopulated count on
            // kFirstUserPresetOption matching this layout. Three presets make five options. An
            // entry added before the presets has to raise that constant too.
            menu->appendOption(
                names.empty() ? std::string(FK::kNoUserPresets) : preset_text::menuHeader(names.size()), "");
            menu->appendOption(FK::kLoadDefaultsOption, "");
            for (const std::string& name : names) menu->appendOption(name, "");
            log().logMessage(LOG_INFO, "Preset list UI updated with %zu presets", names.size());
        } catch (const std::exception& e) {
            log().logMessage(
                LOG_ERROR,
                "Failed to update preset list UI (host may not support dynamic choice options): %s",
                e.what());
        } catch (...) {
            log().logMessage(LOG_ERROR,
                             "Failed to update preset list UI (host may not support dynamic choice options)");
        }
    } else {
        log().logMessage(LOG_DEBUG, "preset_list is being rebuilt on another thread - skipping");
    }
    // Runs after a finished rebuild, a failed one and a refused claim alike.
    putOnHeader(*menu, FK::kPresetList);
    log().logMessage(LOG_INFO, "Preset list refreshed: %zu presets found", names.size());
}

// Works as refreshPresetList does for the factory folder, with two differences: a folder without
// presets hides the menu, and a refused claim returns at once without writing the header.
void GenericEffect::refreshFactoryPresetList() {
    const std::string folder = PresetManager::getFactoryPresetDirectory(bundleName);
    const std::vector<std::string> names = PresetManager::listPresetNames(folder);
    {
        std::lock_guard<std::mutex> lock(sharedStateMutex);
        factoryPresetNames = names;
    }
    log().logMessage(LOG_INFO, "Found %zu factory presets in %s", names.size(), folder.c_str());

    auto* menu = dynamic_cast<OFX::ChoiceParam*>(storedParam(FK::kFactoryPresetList));
    if (!menu) {
        log().logMessage(LOG_ERROR, "factory_preset_list parameter not found");
        return;
    }
    MenuRebuildClaim claim(factoryMenuRebuilding);
    if (!claim.claimed()) {
        log().logMessage(LOG_DEBUG, "factory_preset_list is being rebuilt on another thread - skipping");
        return;
    }
    if (names.empty()) {
        // A failure to rewrite the options is dropped without a log line, because the menu is
        // about to be hidden and its options will not be seen.
        try {
            menu->resetOptions();
            menu->appendOption(FK::kNoFactoryPresetsRebuilt, "");
        } catch (...) {
        }
        putOnHeader(*menu, FK::kFactoryPresetList);
        menu->setIsSecret(true);  // a refusal passes to the caller
        // Set after the host has accepted the hiding. If setIsSecret throws, the flag keeps its
        // former value, so a menu that was visible still counts as visible and is still checked.
        // While the flag is true, ensureDynamicDropdownsPopulated leaves this menu alone.
        factoryPresetListHidden.store(true);
        log().logMessage(LOG_INFO, "No factory presets found - hiding dropdown");
        return;
    }
    // Cleared before the host calls, so even if one of them fails the menu is again among those
    // that are checked and rebuilt.
    factoryPresetListHidden.store(false);
    try {
        menu->setIsSecret(false);
        menu->resetOptions();
        // There is no reset entry in this menu: the header is option 0 and presets begin at option
        // 1, which kFirstFactoryPresetOption has to match.
        menu->appendOption(preset_text::menuHeader(names.size()), "");
        for (const std::string& name : names) menu->appendOption(name, "");
        log().logMessage(LOG_INFO, "Factory preset list UI updated with %zu presets", names.size());
    } catch (const std::exception& e) {
        log().logMessage(
            LOG_ERROR,
            "Failed to update factory preset list UI (host may not support dynamic choice options): %s",
            e.what());
    } catch (...) {
        log().logMessage(
            LOG_ERROR,
            "Failed to update factory preset list UI (host may not support dynamic choice options)");
    }
    putOnHeader(*menu, FK::kFactoryPresetList);
    log().logMessage(LOG_INFO, "Factory preset list refreshed: %zu presets found", names.size());
}

// Remembers the option's text along with its position, because a rebuild can move a preset to
// another position. Without the menu, the result keeps its initial values.
GenericEffect::MenuChoice GenericEffect::menuChoice(const char* key) const {
    MenuChoice chosen;
    if (OFX::ChoiceParam* menu = hostChoice(key)) {
        chosen.index = menu->getValue();
        menu->getOption(chosen.index, chosen.text);
    }
    return chosen;
}

// A key other than the factory menu's gives the user folder. The comparison goes through
// std::string so that the text is compared and not the pointers.
std::string GenericEffect::presetFolderOf(const char* key) const {
    if (std::string(key) == FK::kFactoryPresetList)
        return PresetManager::getFactoryPresetDirectory(bundleName);
    return PresetManager::getUserPresetDirectory(definition.getName());
}

// Puts the menu on the option that shows this name and returns its index, or puts it on the header
// and returns 0. A missing menu also gives 0, so a caller that needs to tell the two apart has to
// look for the menu itself.
int GenericEffect::selectPresetOption(const char* key, int firstPreset, const std::string& name) {
    OFX::ChoiceParam* menu = hostChoice(key);
    if (!menu) return 0;
    int index = 0;
    // An option names a preset only while its file is in the folder: a
    // host's options, and a name remembered across a rebuild, may be older.
    const bool present = inFolder(presetFolderOf(key), name);
    // For a name whose file has gone the count is taken as 0, so the loop is skipped and the menu
    // falls to its header, even if the host still lists the option.
    const int options = present ? menu->getNOptions() : 0;
    // The search begins at firstPreset, so a preset whose name equals the text of the header or
    // the reset entry cannot match those. Index 0 doubles as "not found yet" and the loop ends at
    // the first match. With the options header, reset, "Cold", "Warm" and firstPreset 2, "Warm"
    // gives 3.
    for (int i = firstPreset; index == 0 && i < options; ++i) {
        std::string text;
        menu->getOption(i, text);
        if (text == name) index = i;
    }
    // Written even when nothing was found, so the menu does not go on showing an option whose
    // preset is gone.
    menu->setValue(index);
    return index;
}

void GenericEffect::restoreMenuChoice(const char* key, const MenuChoice& chosen, int firstPreset) {
    // A preset is looked up by its text, not its old position: if "Warm" stood at option 3 and a
    // new "Cool" now sorts before it, the menu is put on option 4.
    if (chosen.index >= firstPreset) {
        selectPresetOption(key, firstPreset, chosen.text);
        return;
    }
    OFX::ChoiceParam* menu = hostChoice(key);
    if (!menu) return;
    std::string text;
    if (chosen.index > 0) menu->getOption(chosen.index, text);
    // An entry before the presets is taken back only if the same position still shows the same
    // text. If the rebuild put something else there, or the former choice was the header, the menu
    // goes to option 0.
    menu->setValue(!text.empty() && text == chosen.text ? chosen.index : 0);
}

// There is one slot for both menus, so loading a factory preset ends a user preset's time in use
// and the reverse. A null key clears it. Both fields change under one lock, so a reader cannot
// pair one menu with the other menu's preset.
void GenericEffect::setPresetInUse(const char* key, const std::string& name) {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    presetInUseMenu = key ? key : "";
    presetInUseName = key ? name : "";
}

std::string GenericEffect::presetInUseOf(const char* key) const {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    // An empty result means that the preset in use, if there is one, belongs to the other menu.
    // selectPresetOption turns an empty name into the header.
    return presetInUseMenu == key ? presetInUseName : std::string();
}

// Leaves the menu as it is on its header, on a reset entry that has a text, or on a preset whose
// file is in the folder. In the remaining cases, such as a preset deleted elsewhere or an option
// without text, it shows the preset in use if that one is still there, and otherwise the header.
// It changes the menu and not the effect's values.
void GenericEffect::settlePresetMenu(const char* key, int firstPreset) {
    const MenuChoice current = menuChoice(key);
    if (current.index == 0) return;
    // ">> Load Defaults <<" stands before the presets.
    if (current.index > 0 && current.index < firstPreset && !current.text.empty()) return;
    if (current.index >= firstPreset && inFolder(presetFolderOf(key), current.text)) return;
    const int index = selectPresetOption(key, firstPreset, presetInUseOf(key));
    log().logMessage(LOG_INFO, "'%s' option %d ('%s') is no preset of its folder - the menu shows option %d",
                     key, current.index, shown(current.text).c_str(), index);
}

void GenericEffect::settlePresetMenus() {
    try {
        settlePresetMenu(FK::kPresetList, FK::kFirstUserPresetOption);
        settlePresetMenu(FK::kFactoryPresetList, FK::kFirstFactoryPresetOption);
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "Failed to check the preset menus: %s", e.what());
    } catch (...) {
        log().logMessage(LOG_ERROR, "Failed to check the preset menus");
    }
}

// Rebuilds a menu whose option count differs from the expected one, and tells whether it tried.
// Only the count is compared, not the texts. True also comes back after a host error, so the
// caller then checks what both menus show.
bool GenericEffect::healPresetMenu(const char* key, int expectedOptions, int firstPreset,
                                   void (GenericEffect::*rebuild)()) {
    try {
        OFX::ChoiceParam* menu = hostChoice(key);
        if (!menu) return false;
        const int options = menu->getNOptions();
        if (options == expectedOptions) return false;
        log().logMessage(LOG_INFO, "'%s' option count %d != expected %d — rebuilding (host wipe/stale)", key,
                         options, expectedOptions);
        // The user's choice survives the rebuild, as a refresh keeps it.
        const MenuChoice chosen = menuChoice(key);
        (this->*rebuild)();
        // Has to follow the rebuild, which leaves the menu on its header. Restoring by text finds
        // the preset again if it has moved, and falls back to the header if it has gone.
        restoreMenuChoice(key, chosen, firstPreset);
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "heal '%s' threw: %s", key, e.what());
    } catch (...) {
        log().logMessage(LOG_ERROR, "heal '%s' threw (unknown)", key);
    }
    return true;
}

// Compares each menu with the name list the instance holds and repairs it where the counts differ.
// The names have to be read first: with empty lists the expected counts would be too low, and
// properly filled menus would be rebuilt. The expected count is the number of names plus the
// entries before them, so three user presets give 5.
void GenericEffect::ensureDynamicDropdownsPopulated() {
    populatePresetNamesOnce();
    // Hosts that fill the menus at describe time only never get them rebuilt.
    if (hostCaps.presetPrePop) return;

    bool rebuilt = healPresetMenu(FK::kPresetList,
                                  static_cast<int>(getUserPresetNames().size()) + FK::kFirstUserPresetOption,
                                  FK::kFirstUserPresetOption, &GenericEffect::refreshPresetList);
    // A hidden factory menu is left out. The |= calls healPresetMenu whatever the user menu gave,
    // while an || would skip the factory menu once the user menu had been rebuilt.
    if (!factoryPresetListHidden.load())
        rebuilt |=
            healPresetMenu(FK::kFactoryPresetList,
                           static_cast<int>(getFactoryPresetNames().size()) + FK::kFirstFactoryPresetOption,
                           FK::kFirstFactoryPresetOption, &GenericEffect::refreshFactoryPresetList);
    // A heal read both folders anew: neither menu may show a preset they lost.
    if (rebuilt) settlePresetMenus();
    if (definition.hasAudioReactive()) healStemDropdowns();
}

// ---------------------------------------------------------------------------
// Values

GenericEffect::ValueMap GenericEffect::collectAllParameterValues() {
    // Gathers what a preset stores in two passes: first the parameters the definition declares,
    // read by their declared type, then the stored ones not yet gathered, read by host kind. A
    // parameter that cannot be read is logged and left out, and the rest are still collected.
    fetchParametersLazily();
    const std::map<std::string, OFX::Param*> stored = storedParams();
    ValueMap values;

    for (const XMLEffectDefinition::ParameterDef& def : definition.getParameters()) {
        if (isNeverCollected(def)) continue;
        auto it = stored.find(def.name);
        if (it == stored.end()) continue;
        try {
            ParameterValue value;
            // A value enters the map only after a successful read, so a failed one leaves no empty
            // entry that would later be applied as if it had been stored.
            if (readByDefinitionType(def.type, it->second, value)) values[def.name] = value;
        } catch (const std::exception& e) {
            log().logMessage(LOG_ERROR, "Failed to collect parameter '%s': %s", def.name.c_str(), e.what());
        }
    }

    for (const auto& [key, param] : stored) {
        // The count test skips what the first pass has read. A declared parameter which that pass
        // left out comes by here again, so keeping the preset name out of a preset depends on
        // isSkippedName knowing it as well as kNeverCollected.
        if (values.count(key) || PresetManager::isSkippedName(key)) continue;
        try {
            switch (param->getType()) {
                case OFX::eStringParam:
                    values[key] = ParameterValue(static_cast<OFX::StringParam*>(param)->getValue());
                    break;
                case OFX::eIntParam:
                    values[key] = ParameterValue(static_cast<OFX::IntParam*>(param)->getValue());
                    break;
                case OFX::eDoubleParam:
                    values[key] = ParameterValue(static_cast<OFX::DoubleParam*>(param)->getValue());
                    break;
                case OFX::eChoiceParam:
                    values[key] = ParameterValue(static_cast<OFX::ChoiceParam*>(param)->getValue());
                    break;
                default:
                    break;  // switches, vectors, colours and buttons are not stored
            }
        } catch (const std::exception& e) {
            log().logMessage(LOG_ERROR, "Failed to collect auto-generated parameter '%s': %s", key.c_str(),
                             e.what());
        }
    }
    return values;
}

// Goes through the given values, not through the parameters, so a parameter the preset does not
// mention keeps its present value. Each entry stands alone: one that is unknown, of the wrong kind
// or refused by the host is skipped, and the loop goes on. The definition decides how a declared
// parameter is checked and written, and the host's kind decides for the others.
void GenericEffect::applyParameterValues(const ValueMap& values) {
    fetchParametersLazily();
    const std::map<std::string, OFX::Param*> stored = storedParams();

    for (const auto& [key, value] : values) {
        auto it = stored.find(key);
        if (it == stored.end()) {
            log().logMessage(LOG_INFO, "Preset parameter '%s' not found in effect - skipping",
                             shown(key).c_str());
            continue;
        }
        OFX::Param* param = it->second;
        if (const XMLEffectDefinition::ParameterDef* def = findDefinitionParameter(definition, key)) {
            if (isNeverCollected(*def)) {
                log().logMessage(LOG_DEBUG, "Preset parameter '%s' is never applied - skipping", key.c_str());
                continue;
            }
            if (!acceptsKind(def->type, value.type)) {
                logWrongKind(key, value, def->typeWord);
                continue;
            }
            try {
                // The clamp is done first, so the host is handed a number within the definition's
                // range where the type has one.
                writeByDefinitionType(def->type, param, clampedToDefinition(*def, key, value));
            } catch (...) {
                // A value the host refuses for a definition parameter leaves it as it was.
            }
            // A declared parameter is finished here and must not fall through to the part below,
            // which would check and write it a second time by its host kind.
            continue;
        }
        if (PresetManager::isSkippedName(key)) {
            log().logMessage(LOG_DEBUG, "Preset parameter '%s' is never applied - skipping", key.c_str());
            continue;
        }
        try {
            std::string kindName;
            if (!acceptsKind(param->getType(), value.type, kindName)) {
                logWrongKind(key, value, kindName);
                continue;
            }
            const ParameterValue applied = clampedToHost(param, key, value);
            switch (param->getType()) {
                case OFX::eStringParam:
                    static_cast<OFX::StringParam*>(param)->setValue(applied.asString());
                    break;
                case OFX::eIntParam:
                    static_cast<OFX::IntParam*>(param)->setValue(applied.asInt());
                    break;
                case OFX::eDoubleParam:
                    static_cast<OFX::DoubleParam*>(param)->setValue(applied.asDouble());
                    break;
                // A switch the definition does not declare is set if the values name it, although
                // collectAllParameterValues does not store such switches.
                case OFX::eBooleanParam:
                    static_cast<OFX::BooleanParam*>(param)->setValue(applied.asBool());
                    break;
                case OFX::eChoiceParam:
                    static_cast<OFX::ChoiceParam*>(param)->setValue(applied.asInt());
                    break;
                default:
                    break;
            }
        } catch (const std::exception& e) {
            log().logMessage(LOG_ERROR, "Failed to apply preset parameter '%s': %s", shown(key).c_str(),
                             e.what());
        }
    }
}

// Resets through applyParameterValues, so defaults meet the same checks and clamping as preset
// values. Names that method skips, such as the preset name, keep what they hold. Parameters the
// definition does not declare are not reset.
void GenericEffect::loadDefaultValues() {
    log().logMessage(LOG_INFO, "Loading default values from XML definition");
    ValueMap values;
    for (const XMLEffectDefinition::ParameterDef& def : definition.getParameters()) {
        ParameterValue value;
        if (defaultValueOf(def, value)) values[def.name] = value;
    }
    applyParameterValues(values);
    // After a reset no preset is in use, so a later settlePresetMenu falls back to the header and
    // not to the preset loaded before.
    setPresetInUse(nullptr, "");
    log().logMessage(LOG_INFO, "Default values loaded: %zu parameters reset", values.size());
}

// ---------------------------------------------------------------------------
// Save, load, delete

bool GenericEffect::handlePresetSave() {
    // Saves under the typed name, then rebuilds the user menu and puts it on the new preset. Every
    // return of false has shown the user a message first, and happens before a menu or the preset
    // in use is changed.
    auto* nameParam = dynamic_cast<OFX::StringParam*>(storedParam(FK::kPresetName));
    if (!nameParam) {
        log().logMessage(LOG_ERROR, "preset_name parameter not found");
        postUserError(failure("save the preset", "the effect has no preset name parameter"));
        return false;
    }
    const std::string typed = nameParam->getValue();
    if (typed.empty()) {
        log().logMessage(LOG_ERROR, "No preset name specified - enter a name in 'Preset Name' field");
        postUserError(failure("save the preset", "no preset name is given"));
        return false;
    }
    // The extension is taken off before the check and put back when the path is built, so typing
    // "Warm" or "Warm.xml" saves to the same file.
    const std::string name = withoutXmlExtension(typed);
    // An empty answer means the name can be used. The check has to come before the path is built,
    // since the name becomes part of it.
    const std::string problem = preset_text::problemWith(name);
    if (!problem.empty()) {
        logRefusedName(typed, problem);
        postUserError(failure(presetAction("save", typed), problem));
        return false;
    }
    const std::string path =
        PresetManager::getUserPresetDirectory(definition.getName()) + "/" + name + FK::kPresetFileExtension;
    log().logMessage(LOG_INFO, "Saving preset to: %s", shown(path).c_str());
    std::string reason;
    if (!PresetManager::savePreset(path, definition.getName(), definition.getVersion(),
                                   collectAllParameterValues(), definition, &reason)) {
        postUserError(failure(presetAction("save", name), reason));
        return false;
    }
    // Set before the menus are touched: ensureDynamicDropdownsPopulated below may settle them, and
    // it falls back to the name recorded here.
    setPresetInUse(FK::kPresetList, name);

    // The new preset has to be an option before it can be selected, so the rebuild comes first.
    refreshPresetList();
    // selectPresetOption gives 0 for a missing menu as well as for a missing option. Testing for
    // the menu here keeps the log line about the host's options from appearing when there is no
    // menu.
    if (hostChoice(FK::kPresetList)) {
        const int index = selectPresetOption(FK::kPresetList, FK::kFirstUserPresetOption, name);
        if (index > 0)
            log().logMessage(LOG_INFO, "Selected saved preset '%s' at index %d", shown(name).c_str(), index);
        else
            log().logMessage(LOG_INFO,
                             "Saved preset '%s' is not an option of the host's preset menu - "
                             "the menu shows its header",
                             shown(name).c_str());
    }
    // One menu at a time shows a preset. handlePresetDelete also refuses while the factory menu
    // stands on an option above 0, so leaving it there would block deleting the preset just saved.
    if (OFX::ChoiceParam* factoryMenu = hostChoice(FK::kFactoryPresetList)) factoryMenu->setValue(0);
    ensureDynamicDropdownsPopulated();
    return true;
}

// Takes the preset from the menu and, when the menu names none, from the typed name. The preset in
// use and the factory menu change only after the file has given values, so a failed load leaves
// both as they were.
bool GenericEffect::handlePresetLoad() {
    const std::string folder = PresetManager::getUserPresetDirectory(definition.getName());
    std::string name;
    if (OFX::ChoiceParam* menu = hostChoice(FK::kPresetList)) {
        const ChosenPreset choice = chosenPreset(*menu, FK::kFirstUserPresetOption, folder);
        // A chosen preset whose file has gone ends the load here. Falling through to the typed
        // name would load a different preset from the one the menu shows.
        if (!choice.name.empty() && !choice.present) {
            postUserError(goneFromFolder(choice, folder, "load", "loaded"));
            return false;
        }
        if (choice.present) {
            name = choice.name;
            log().logMessage(LOG_INFO, "Loading preset from dropdown: %s (index %d)", shown(name).c_str(),
                             choice.index);
        }
    }
    bool typed = false;
    // Empty when the menu is missing or stands on its header or the reset entry.
    if (name.empty()) {
        if (OFX::StringParam* nameParam = hostString(FK::kPresetName)) {
            name = nameParam->getValue();
            typed = true;
        }
    }
    if (name.empty()) {
        log().logMessage(LOG_ERROR, "No preset selected - choose from dropdown or enter name");
        postUserError(
            failure("load a preset", "none is chosen in the preset menu and no preset name is given"));
        return false;
    }
    // A typed name may carry the file's extension; a listed one is a file's
    // name without it already ("a.xml" is the file "a.xml.xml").
    const std::string stripped = typed ? withoutXmlExtension(name) : name;
    // A name from the menu skips this check, because chosenPreset has just found it among the
    // folder's own names.
    if (typed) {
        const std::string problem = preset_text::problemWith(stripped);
        if (!problem.empty()) {
            logRefusedName(name, problem);
            postUserError(failure(presetAction("load", name), problem));
            return false;
        }
    }
    const std::string path = folder + "/" + stripped + FK::kPresetFileExtension;
    log().logMessage(LOG_INFO, "Loading preset from: %s", shown(path).c_str());

    std::string storedEffect, storedVersion, reason;
    const ValueMap values = PresetManager::loadPreset(path, storedEffect, storedVersion, &reason);
    // An empty map is the sign of failure, so a preset without values is refused in the same way
    // as one that cannot be read.
    if (values.empty()) {
        log().logMessage(LOG_ERROR, "Failed to load preset or preset is empty: %s", shown(path).c_str());
        postUserError(failure(presetAction("load", stripped), reason));
        return false;
    }
    // A preset made for another effect is still applied. Its entries are matched by key, and
    // applyParameterValues skips the ones this effect does not have.
    if (storedEffect != definition.getName())
        log().logMessage(LOG_INFO,
                         "Preset was created for '%s' but loading into '%s' - some parameters may not apply",
                         shown(storedEffect).c_str(), definition.getName().c_str());
    applyParameterValues(values);
    setPresetInUse(FK::kPresetList, stripped);
    if (OFX::ChoiceParam* factoryMenu = hostChoice(FK::kFactoryPresetList)) factoryMenu->setValue(0);
    log().logMessage(LOG_INFO, "Preset loaded: %s (%zu parameters applied)", shown(path).c_str(),
                     values.size());
    return true;
}

bool GenericEffect::handleFactoryPresetLoad() {
    OFX::ChoiceParam* menu = hostChoice(FK::kFactoryPresetList);
    if (!menu) {
        log().logMessage(LOG_ERROR, "factory_preset_list parameter not found via OFX API");
        postUserError(failure("load the factory preset", "the effect has no factory preset menu"));
        return false;
    }
    const std::string folder = PresetManager::getFactoryPresetDirectory(bundleName);
    const ChosenPreset choice = chosenPreset(*menu, FK::kFirstFactoryPresetOption, folder);
    // The header is a normal state, not an error: saving and loading a user preset put this menu
    // on 0 themselves. It therefore returns false without a message to the user.
    if (choice.index == 0) {
        log().logMessage(LOG_DEBUG, "Factory preset placeholder selected - no action");
        return false;
    }
    // The index is not 0 here, so an empty name means the option has no text or the index is
    // negative.
    if (choice.name.empty()) {
        log().logMessage(LOG_ERROR, "Invalid factory preset index: %d", choice.index);
        postUserError(failure("load the factory preset",
                              "option " + std::to_string(choice.index) + " is not a factory preset"));
        return false;
    }
    if (!choice.present) {
        postUserError(goneFromFolder(choice, folder, "load factory", "loaded"));
        return false;
    }
    const std::string& name = choice.name;
    const std::string path = folder + "/" + name + FK::kPresetFileExtension;
    log().logMessage(LOG_INFO, "Loading factory preset: %s", shown(path).c_str());

    std::string storedEffect, storedVersion, reason;
    const ValueMap values = PresetManager::loadPreset(path, storedEffect, storedVersion, &reason);
    if (values.empty()) {
        log().logMessage(LOG_ERROR, "Failed to load factory preset or preset is empty");
        postUserError(failure(presetAction("load factory", name), reason));
        return false;
    }
    applyParameterValues(values);
    setPresetInUse(FK::kFactoryPresetList, name);
    // The user menu goes to its header after the factory preset is applied, so the two menus do
    // not both show a preset.
    if (OFX::ChoiceParam* userMenu = hostChoice(FK::kPresetList)) userMenu->setValue(0);
    log().logMessage(LOG_INFO, "Factory preset loaded: %s (%zu parameters applied)", shown(name).c_str(),
                     values.size());
    return true;
}

// Deletes the file of the preset the user menu shows. The effect's parameters keep their values;
// only the file, the name list, the menu and possibly the record of the preset in use change.
bool GenericEffect::handlePresetDelete() {
    auto* factoryMenu = dynamic_cast<OFX::ChoiceParam*>(storedParam(FK::kFactoryPresetList));
    // Asked first, so that a factory choice gets its own explanation instead of the general
    // message that no user preset is chosen.
    if (factoryMenu && factoryMenu->getValue() > 0) {
        log().logMessage(LOG_INFO, "Cannot delete factory presets - select a user preset to delete");
        postUserError(failure("delete the preset", "factory presets cannot be deleted"));
        return false;
    }
    auto* menu = dynamic_cast<OFX::ChoiceParam*>(storedParam(FK::kPresetList));
    if (!menu) {
        log().logMessage(LOG_ERROR, "preset_list parameter not found");
        postUserError(failure("delete the preset", "the effect has no preset menu"));
        return false;
    }
    const std::string folder = PresetManager::getUserPresetDirectory(definition.getName());
    const ChosenPreset choice = chosenPreset(*menu, FK::kFirstUserPresetOption, folder);
    // Covers the header and the reset entry, for which chosenPreset reads no text.
    if (choice.name.empty()) {
        log().logMessage(LOG_ERROR,
                         "No user preset selected - choose a preset from 'My Presets' dropdown first");
        postUserError(failure("delete the preset", "no user preset is chosen in the preset menu"));
        return false;
    }
    if (!choice.present) {
        postUserError(goneFromFolder(choice, folder, "delete", "deleted"));
        return false;
    }
    const std::string& name = choice.name;
    const std::string path = folder + "/" + name + FK::kPresetFileExtension;
    if (std::remove(path.c_str()) != 0) {
        // errno is read straight after the failed remove, because the logging and string building
        // below may overwrite it.
        const std::string error = std::strerror(errno);
        log().logMessage(LOG_ERROR, "Failed to delete preset: %s", shown(path).c_str());
        postUserError(failure(presetAction("delete", name), "cannot remove " + shown(path) + ": " + error));
        return false;
    }
    log().logMessage(LOG_INFO, "Deleted preset: %s", shown(name).c_str());
    // The record is cleared only if it names the deleted preset. Deleting "Cold" while "Warm" is
    // in use keeps "Warm" as the one the menu can fall back to.
    if (presetInUseOf(FK::kPresetList) == name) setPresetInUse(nullptr, "");
    // Drops the deleted name from the list and the menu, and leaves the menu on its header, so
    // pressing delete again does not remove the next preset.
    refreshPresetList();
    return true;
}
