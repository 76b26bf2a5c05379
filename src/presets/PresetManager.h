#pragma once

#include <map>
#include <string>
#include <vector>

#include "definition/ParameterValue.h"

class XMLEffectDefinition;

// Everything about presets that lies on disk: the preset file (an XML file of
// parameter values), the user preset folder under the user's configuration
// folder, the factory preset folder inside the installed bundle, and the
// listing of those folders. Static operations only; no instance, no state
// besides the test seam below.
//
// Threads: every operation may run on any host thread at the same time as any
// other. Two saves of the same preset name race without coordination; the
// last rename wins and a reader always sees one whole file.
//
// The user folder normally lies in the user's home folder. Only when neither
// HOME nor the password database gives one, it lies below /tmp (the "fallback
// form"). /tmp is writable by everyone, so in that form no path component
// below /tmp that is a symbolic link or belongs to another user is followed or
// written: creating folders, saving, loading, listing and copying refuse such
// a path with their ordinary failure result and log line.
class PresetManager {
  public:
    using ValueMap = std::map<std::string, ParameterValue>;

    // Writes the values as a preset file at filePath, creating its folder.
    // The file is written to a temporary file in the same folder and renamed
    // over filePath, so a failed save leaves an existing preset intact.
    // Logs and returns false on failure.
    static bool savePreset(const std::string& filePath, const std::string& effectName,
                           const std::string& version, const ValueMap& values,
                           const XMLEffectDefinition& definition);

    // Reads the preset file at filePath. effectName and version receive the
    // texts of the file's meta block (left as they were when the file has
    // none). Returns the values read; empty on failure (logged).
    static ValueMap loadPreset(const std::string& filePath, std::string& effectName, std::string& version);

    // <home>/.config/razuverare/presets/<effectName>; creates nothing.
    static std::string getUserPresetDirectory(const std::string& effectName);
    // /usr/OFX/Plugins/<bundleName>.ofx.bundle/Contents/Resources/presets
    static std::string getFactoryPresetDirectory(const std::string& bundleName);

    // Copies the bundle's preset files that the user folder lacks into it.
    static void installFactoryPresets(const std::string& bundlePath, const std::string& effectName);

    // Entry names of a folder except "." and "..", in the order the directory
    // yields them; empty when the folder cannot be opened.
    static std::vector<std::string> listDirectory(const std::string& path);
    // The preset names of a folder: its entries that end in ".xml"
    // (case-sensitive) without those four characters, in ascending byte
    // order; empty when the folder cannot be opened.
    static std::vector<std::string> listPresetNames(const std::string& folder);
    // Whether a preset never carries a value of this name unless the
    // definition declares it: "Blend", "show_overlays", the preset controls
    // and the audio file and status.
    static bool isSkippedName(const std::string& name);

    static bool endsWith(const std::string& text, const std::string& suffix);
    // mkdir (mode 0755 before the umask) of every level of path; true when the
    // whole path exists afterwards.
    static bool createDirectoryRecursive(const std::string& path);
    static bool fileExists(const std::string& path);
    static bool copyFile(const std::string& sourcePath, const std::string& destinationPath);
    // Pieces between delimiters as std::getline cuts them: a trailing
    // delimiter adds no empty piece, and the empty text gives none.
    static std::vector<std::string> splitString(const std::string& text, char delimiter);
    // The preset type word of a definition type word: its type's preset
    // word, an unknown word unchanged.
    static std::string getTypeString(const std::string& definitionType);
    // Local time as "%Y-%m-%dT%H:%M:%S".
    static std::string getCurrentTimestamp();

    // Test seam: where the preset folders are rooted. Only tests call this;
    // the default (every field empty or false) is the production layout.
    struct Roots {
        // Replaces "<home>/.config/razuverare/presets" when not empty.
        std::string userRoot;
        // Replaces "/usr/OFX/Plugins" when not empty.
        std::string factoryRoot;
        // Replaces "/tmp" of the fallback form when not empty.
        std::string fallbackRoot;
        // Acts as if the password database had no home folder for the user.
        bool ignorePasswordDatabase = false;
    };
    static void setRootsForTesting(const Roots& roots);
};
