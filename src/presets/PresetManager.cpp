#include "presets/PresetManager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <pugixml.hpp>

#include "common/ForkSafeMutex.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "common/NumberText.h"
#include "common/Utf8Text.h"
#include "definition/XMLEffectDefinition.h"
#include "presets/PresetFileSystem.h"
#include "presets/PresetText.h"

namespace {

// The user's configuration folder below the home folder.
constexpr const char* kConfigFolder = "/.config/razuverare";
constexpr const char* kPresetsFolder = "/presets/";
constexpr const char* kDefaultFactoryRoot = "/usr/OFX/Plugins";
constexpr const char* kBundleResourcePresets = ".ofx.bundle/Contents/Resources/presets";
constexpr const char* kBundlePresetsFolder = "/Contents/Resources/presets";
constexpr const char* kFallbackHome = "/tmp";

// Framework parameters whose values a preset never carries as extra values.
const char* const kSkipNames[] = {
    FrameworkKeys::kAudioFile,      FrameworkKeys::kAudioStatus,
    FrameworkKeys::kPresetList,     FrameworkKeys::kFactoryPresetList,
    FrameworkKeys::kPresetName,     FrameworkKeys::kSavePreset,
    FrameworkKeys::kLoadPreset,     FrameworkKeys::kDeletePreset,
    FrameworkKeys::kRefreshPresets, FrameworkKeys::kBlend,
    FrameworkKeys::kShowOverlays,
};

// Definition parameters the writer never stores.
const char* const kNeverWrittenNames[] = {FrameworkKeys::kPresetFile, FrameworkKeys::kLoadPreset,
                                          FrameworkKeys::kSavePreset};

// The test seam's roots; g_rootsMutex guards g_roots. Production never sets
// them, so every read sees the defaults.
ForkSafeMutex g_rootsMutex{LockRank::PresetFolders};
PresetManager::Roots g_roots;

PresetManager::Roots currentRoots() {
    std::lock_guard<ForkSafeMutex> lock(g_rootsMutex);
    return g_roots;
}

// Where the user's configuration folder lies, and whether that is the
// fallback form below the world-writable fallback root.
struct HomeFolder {
    std::string path;
    bool fallback = false;
    std::string fallbackRoot;
};

HomeFolder resolveHome(const PresetManager::Roots& roots) {
    HomeFolder home;
    // A set but empty HOME is used as it is (the path then starts at "/").
    if (const char* value = std::getenv("HOME")) {
        home.path = value;
        return home;
    }
    if (!roots.ignorePasswordDatabase) {
        home.path = preset_fs::passwordDatabaseHome();
        if (!home.path.empty()) return home;
    }
    home.fallback = true;
    home.fallbackRoot = roots.fallbackRoot.empty() ? kFallbackHome : roots.fallbackRoot;
    home.path = home.fallbackRoot;
    return home;
}

// True when the fallback form is in effect and path reaches below its root
// through a component that must not be followed.
bool untrustedUnderFallback(const std::string& path) {
    const PresetManager::Roots roots = currentRoots();
    if (!roots.userRoot.empty()) return false;
    const HomeFolder home = resolveHome(roots);
    return home.fallback && preset_fs::hasUntrustedComponent(home.fallbackRoot, path);
}

// %.10g in the classic locale, whatever the process locale says.
std::string formatReal(double value) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(10);
    stream << value;
    return stream.str();
}

std::string formatComponents(const float* components, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += formatReal(static_cast<double>(components[i]));
    }
    return text;
}

std::string formatVector(const ParameterValue& value, int count) {
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (count == 2) value.asVec2(c[0], c[1]);
    if (count == 3) value.asVec3(c[0], c[1], c[2]);
    if (count == 4) value.asVec4(c[0], c[1], c[2], c[3]);
    return formatComponents(c, count);
}

// The value text of a definition parameter, by its definition type; empty
// for a type whose value a preset does not hold.
std::string formatByDefinitionType(ParameterType type, const ParameterValue& value) {
    switch (type) {
        case ParameterType::Double:
        case ParameterType::Float:
            return formatReal(value.asDouble());
        case ParameterType::Int:
        case ParameterType::Choice:
            return std::to_string(value.asInt());
        case ParameterType::Bool:
            return value.asBool() ? "true" : "false";
        case ParameterType::Vec2:
        case ParameterType::Vec3:
        case ParameterType::Vec4:
        case ParameterType::Color:
        case ParameterType::ColorRGBA:
            return formatVector(value, parameterTypeTraits(type).components);
        case ParameterType::String:
        case ParameterType::FilePath:
            return value.asString();
        case ParameterType::PushButton:
        case ParameterType::Curve:
        case ParameterType::Unsupported:
            break;
    }
    return std::string();
}

// A real number of a preset value: std::stod in the classic locale, and
// refused like unreadable text when it is not finite (nan, inf), since no
// parameter can hold such a value.
double readReal(const std::string& text) {
    const double value = stodClassic(text);
    if (!std::isfinite(value)) throw std::invalid_argument("not a finite number");
    return value;
}

// Reads `count` vector components; false when the text has too few pieces.
bool readComponents(const std::string& text, int count, double* out) {
    const std::vector<std::string> pieces = PresetManager::splitString(text, ',');
    if (pieces.size() < static_cast<std::size_t>(count)) return false;
    for (int i = 0; i < count; ++i) out[i] = readReal(pieces[i]);
    return true;
}

// Converts one stored value by its preset type; false for a type the file
// format does not read back and for a vector with too few pieces. Throws
// std::invalid_argument or std::out_of_range for an unreadable number.
bool readValue(const std::string& typeWord, const std::string& text, ParameterValue& out) {
    double c[4];
    const ParameterType type = parameterTypeFromWord(typeWord);
    switch (type) {
        case ParameterType::Float:
            out = ParameterValue(readReal(text));
            return true;
        case ParameterType::Int:
        case ParameterType::Choice:
            out = ParameterValue(std::stoi(text, nullptr, 10));
            return true;
        case ParameterType::Bool:
            out = ParameterValue(text == "true" || text == "1");
            return true;
        case ParameterType::Vec2:
            if (!readComponents(text, 2, c)) return false;
            out = ParameterValue(c[0], c[1]);
            return true;
        case ParameterType::Vec3:
        case ParameterType::Color:
            if (!readComponents(text, 3, c)) return false;
            out = ParameterValue(c[0], c[1], c[2]);
            return true;
        case ParameterType::Vec4:
        case ParameterType::ColorRGBA:
            if (!readComponents(text, 4, c)) return false;
            out = ParameterValue(c[0], c[1], c[2], c[3]);
            return true;
        case ParameterType::String:
        case ParameterType::FilePath:
            out = ParameterValue(text);
            return true;
        // A preset file stores reals as "float": the definition's "double"
        // is not a preset type word.
        case ParameterType::Double:
        case ParameterType::PushButton:
        case ParameterType::Curve:
        case ParameterType::Unsupported:
            break;
    }
    return false;
}

// The preset type word of a definition parameter.
const char* presetWordOf(const XMLEffectDefinition::ParameterDef& param) {
    const char* word = parameterTypeTraits(param.type).presetWord;
    return word != nullptr ? word : param.typeWord.c_str();
}

// The preset type word that a value of the second pass is stored under.
const char* presetWordOf(ParameterType type) {
    return parameterTypeTraits(type).presetWord;
}

template <std::size_t N>
bool contains(const char* const (&names)[N], const std::string& name) {
    for (const char* candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

// Appends one value. Only string values can hold characters an XML document
// cannot: those are dropped, with a line naming the parameter, so that every
// file written is well-formed for any XML reader.
void appendParam(pugi::xml_node& parameters, const std::string& name, const char* type,
                 const std::string& value) {
    bool dropped = false;
    const std::string text = preset_text::xmlStorable(value, &dropped);
    if (dropped)
        Logger::getInstance()->logMessage(
            LOG_ERROR,
            "WARNING: Preset parameter '%s': characters a preset file cannot hold were dropped from its text",
            utf8::printable(name).c_str());
    pugi::xml_node param = parameters.append_child("param");
    param.append_attribute("name").set_value(name.c_str());
    if (type != nullptr) param.append_attribute("type").set_value(type);
    param.append_attribute("value").set_value(text.c_str());
}

std::string buildDocument(const std::string& effectName, const std::string& version,
                          const PresetManager::ValueMap& values, const XMLEffectDefinition& definition) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = document.append_child("preset");
    pugi::xml_node meta = root.append_child("meta");
    meta.append_child("effect").text().set(effectName.c_str());
    meta.append_child("version").text().set(version.c_str());
    meta.append_child("created").text().set(PresetManager::getCurrentTimestamp().c_str());
    pugi::xml_node parameters = root.append_child("parameters");

    // First pass: the definition's parameters in definition order, typed by
    // their declared type.
    const auto& definitionParams = definition.getParameters();
    for (const auto& param : definitionParams) {
        if (contains(kNeverWrittenNames, param.name) || param.type == ParameterType::PushButton) continue;
        const auto entry = values.find(param.name);
        if (entry == values.end()) continue;
        appendParam(parameters, param.name, presetWordOf(param),
                    formatByDefinitionType(param.type, entry->second));
    }

    // Second pass: every other value (framework and audio parameters) in name
    // order, typed by the value's kind.
    for (const auto& [name, value] : values) {
        bool isDefinitionParam = false;
        for (const auto& param : definitionParams) {
            if (param.name == name) {
                isDefinitionParam = true;
                break;
            }
        }
        if (isDefinitionParam || contains(kSkipNames, name)) continue;
        // A vector value is stored by its name alone, with no type and an empty value.
        const char* type = nullptr;
        std::string text;
        switch (value.type) {
            case ParameterValue::DOUBLE:
                type = presetWordOf(ParameterType::Double);
                text = formatReal(value.asDouble());
                break;
            case ParameterValue::INT:
                type = presetWordOf(ParameterType::Int);
                text = std::to_string(value.asInt());
                break;
            case ParameterValue::BOOL:
                type = presetWordOf(ParameterType::Bool);
                text = value.asBool() ? "true" : "false";
                break;
            case ParameterValue::STRING:
                type = presetWordOf(ParameterType::String);
                text = value.asString();
                break;
            case ParameterValue::VEC2:
            case ParameterValue::VEC3:
            case ParameterValue::VEC4:
                break;
        }
        appendParam(parameters, name, type, text);
    }

    std::ostringstream out;
    document.save(out, "\t", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

}  // namespace

void PresetManager::setRootsForTesting(const Roots& roots) {
    std::lock_guard<ForkSafeMutex> lock(g_rootsMutex);
    g_roots = roots;
}

bool PresetManager::savePreset(const std::string& filePath, const std::string& effectName,
                               const std::string& version, const ValueMap& values,
                               const XMLEffectDefinition& definition, std::string* reason) {
    Logger* log = Logger::getInstance();
    const std::string shownPath = utf8::printable(filePath);
    const std::size_t separator = filePath.find_last_of("/\\");
    if (separator != std::string::npos) {
        const std::string folder = filePath.substr(0, separator);
        if (!createDirectoryRecursive(folder)) {
            const std::string error = std::strerror(errno);
            const std::string shownFolder = utf8::printable(folder);
            log->logMessage(LOG_ERROR, "Failed to create preset directory: %s", shownFolder.c_str());
            if (reason) *reason = "cannot create the folder " + shownFolder + ": " + error;
            return false;
        }
    }

    const std::string text = buildDocument(effectName, version, values, definition);
    // A file the reader would refuse is not written.
    if (text.size() > kMaxPresetFileBytes) {
        log->logMessage(LOG_ERROR, "Failed to save preset: %s", shownPath.c_str());
        if (reason)
            *reason = "the preset would hold " + std::to_string(text.size()) + " bytes, more than the " +
                      std::to_string(kMaxPresetFileBytes) + " bytes a preset file may hold";
        return false;
    }
    // In the fallback form the folder was checked above; the file itself is
    // replaced by rename, which never follows a link planted at its name.
    if (!preset_fs::replaceFileAtomically(filePath, text)) {
        const std::string error = std::strerror(errno);
        log->logMessage(LOG_ERROR, "Failed to save preset: %s", shownPath.c_str());
        if (reason) *reason = "cannot write " + shownPath + ": " + error;
        return false;
    }
    log->logMessage(LOG_INFO, "Preset saved: %s", shownPath.c_str());
    return true;
}

PresetManager::ValueMap PresetManager::loadPreset(const std::string& filePath, std::string& effectName,
                                                  std::string& version, std::string* reason) {
    Logger* log = Logger::getInstance();
    const std::string shownPath = utf8::printable(filePath);
    ValueMap values;
    auto fail = [&](const char* line, const std::string& why) {
        log->logMessage(LOG_ERROR, line, shownPath.c_str());
        if (reason) *reason = shownPath + why;
        return ValueMap();
    };
    std::string bytes, problem;
    if (untrustedUnderFallback(filePath))
        return fail("Failed to load preset file: %s", " lies below a link or a folder of another user");
    if (!preset_fs::readRegularFile(filePath, kMaxPresetFileBytes, bytes, problem))
        return fail("Failed to load preset file: %s", problem);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size());
    if (!parsed)
        return fail("Failed to load preset file: %s", std::string(" is not well-formed XML (") +
                                                          parsed.description() + " at byte " +
                                                          std::to_string(parsed.offset) + ")");
    const pugi::xml_node root = document.child("preset");
    if (!root) return fail("Invalid preset file (no <preset> root): %s", " has no <preset> root element");
    if (const pugi::xml_node meta = root.child("meta")) {
        effectName = meta.child("effect").text().get();
        version = meta.child("version").text().get();
    }

    for (const pugi::xml_node param : root.child("parameters").children("param")) {
        const std::string name = param.attribute("name").value();
        if (name.empty()) continue;
        const std::string type = param.attribute("type").value();
        const std::string text = param.attribute("value").value();
        try {
            ParameterValue value;
            if (readValue(type, text, value)) values[name] = value;
        } catch (const std::exception& e) {
            log->logMessage(LOG_INFO, "Failed to parse preset param '%s': %s", utf8::printable(name).c_str(),
                            e.what());
        }
    }
    log->logMessage(LOG_INFO, "Preset loaded: %s (%zu parameters)", shownPath.c_str(), values.size());
    if (values.empty() && reason) *reason = shownPath + " holds no values";
    return values;
}

std::string PresetManager::getUserPresetDirectory(const std::string& effectName) {
    const Roots roots = currentRoots();
    if (!roots.userRoot.empty()) return roots.userRoot + "/" + effectName;
    return resolveHome(roots).path + kConfigFolder + kPresetsFolder + effectName;
}

std::string PresetManager::getFactoryPresetDirectory(const std::string& bundleName) {
    const Roots roots = currentRoots();
    const std::string root = roots.factoryRoot.empty() ? kDefaultFactoryRoot : roots.factoryRoot;
    return root + "/" + bundleName + kBundleResourcePresets;
}

void PresetManager::installFactoryPresets(const std::string& bundlePath, const std::string& effectName) {
    Logger* log = Logger::getInstance();
    const std::string source = bundlePath + kBundlePresetsFolder;
    if (!fileExists(source)) return;
    const std::string destination = getUserPresetDirectory(effectName);
    if (!createDirectoryRecursive(destination)) {
        log->logMessage(LOG_ERROR, "Failed to create preset directory: %s", destination.c_str());
        return;
    }
    for (const std::string& name : listDirectory(source)) {
        if (!endsWith(name, FrameworkKeys::kPresetFileExtension)) continue;
        const std::string target = destination + "/" + name;
        if (fileExists(target)) continue;  // never overwrite a user's file
        if (copyFile(source + "/" + name, target)) {
            log->logMessage(LOG_INFO, "Installed factory preset: %s", utf8::printable(name).c_str());
        } else {
            log->logMessage(LOG_ERROR, "Failed to install factory preset: %s", utf8::printable(name).c_str());
        }
    }
}

std::vector<std::string> PresetManager::listDirectory(const std::string& path) {
    std::vector<std::string> entries;
    if (untrustedUnderFallback(path)) return entries;
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return entries;
    // readdir on a stream that only this call uses is thread-safe.
    while (const struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Menu options are UTF-8 labels, which a host may reject or mangle
        // otherwise: such a preset is left out, and named with its bytes escaped.
        if (endsWith(name, FrameworkKeys::kPresetFileExtension) && !utf8::isValid(name)) {
            Logger::getInstance()->logMessage(LOG_INFO,
                                              "Preset file name is not valid UTF-8, left out: %s/%s",
                                              utf8::printable(path).c_str(), utf8::printable(name).c_str());
            continue;
        }
        entries.push_back(name);
    }
    closedir(folder);
    return entries;
}

std::vector<std::string> PresetManager::listPresetNames(const std::string& folder) {
    return presetNamesOf(folder, listDirectory(folder));
}

std::vector<std::string> PresetManager::presetNamesOf(const std::string& folder,
                                                      const std::vector<std::string>& entries) {
    const std::string extension = FrameworkKeys::kPresetFileExtension;
    std::vector<std::string> names;
    for (const std::string& entry : entries) {
        if (!endsWith(entry, extension)) continue;
        // stat follows a link: a link to a preset file lists, a folder, FIFO,
        // device or dangling link of that name does not.
        struct stat info;
        if (stat((folder + "/" + entry).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        names.push_back(entry.substr(0, entry.size() - extension.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool PresetManager::isSkippedName(const std::string& name) {
    return contains(kSkipNames, name);
}

bool PresetManager::endsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool PresetManager::createDirectoryRecursive(const std::string& path) {
    const PresetManager::Roots roots = currentRoots();
    const HomeFolder home = resolveHome(roots);
    const bool checkFallback = home.fallback && roots.userRoot.empty();
    int firstError = 0;  // the first mkdir failure other than an existing level
    std::string prefix;
    for (std::size_t i = 0; i < path.size(); ++i) {
        prefix += path[i];
        if (path[i] == '/' || i + 1 == path.size()) {
            // Existing levels fail with EEXIST, which is harmless.
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST && firstError == 0) firstError = errno;
            // Each level is checked right after it is made or found, so a
            // link planted in the fallback root is never walked into.
            if (checkFallback && preset_fs::hasUntrustedComponent(home.fallbackRoot, prefix)) {
                errno = EPERM;
                return false;
            }
        }
    }
    if (fileExists(path)) return true;
    if (firstError != 0) errno = firstError;
    return false;
}

bool PresetManager::fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool PresetManager::copyFile(const std::string& sourcePath, const std::string& destinationPath) {
    if (untrustedUnderFallback(destinationPath)) return false;
    std::ifstream source(sourcePath, std::ios::binary);
    if (!source) return false;
    std::ofstream destination(destinationPath, std::ios::binary | std::ios::trunc);
    if (!destination) return false;
    char buffer[65536];
    while (source.read(buffer, sizeof buffer) || source.gcount() > 0) {
        if (!destination.write(buffer, source.gcount())) return false;
    }
    if (source.bad()) return false;
    destination.close();
    // A copy that could not be written completely is a failure, not a copy.
    return !destination.fail();
}

std::vector<std::string> PresetManager::splitString(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter)) pieces.push_back(piece);
    return pieces;
}

std::string PresetManager::getTypeString(const std::string& definitionType) {
    const char* word = parameterTypeTraits(parameterTypeFromWord(definitionType)).presetWord;
    return word != nullptr ? word : definitionType;
}

std::string PresetManager::formatNumber(double value) {
    return formatReal(value);
}

std::string PresetManager::getCurrentTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text, length);
}
