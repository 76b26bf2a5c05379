#pragma once

#include <cstddef>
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

    // The largest preset file read or written, 16 MiB: a preset holds a few
    // hundred values, and the reader runs on the host's parameter-change
    // thread, which a huge file would hold up for as long as it reads.
    static constexpr std::size_t kMaxPresetFileBytes = 16u << 20;

    // Writes the values as a preset file at filePath, creating its folder.
    // The file is written to a temporary file in the same folder and renamed
    // over filePath, so a failed save leaves an existing preset intact.
    // Characters of string values that XML cannot hold are dropped (a
    // WARNING line names the parameter). Logs and returns false on failure,
    // and then reason (when given) receives why, for the user: the folder or
    // file with the system's error text, or the size of a document above the
    // limit.
    static bool savePreset(const std::string& filePath, const std::string& effectName,
                           const std::string& version, const ValueMap& values,
                           const XMLEffectDefinition& definition, std::string* reason = nullptr);

    // Reads the preset file at filePath. effectName and version receive the
    // texts of the file's meta block (left as they were when the file has
    // none). Returns the values read; empty on failure (logged). When the
    // map is empty, reason (when given) receives why, for the user: the path
    // followed by what is wrong with it (unreadable, not a regular file,
    // above the size limit, not well-formed XML, no <preset> root, no values).
    static ValueMap loadPreset(const std::string& filePath, std::string& effectName, std::string& version,
                               std::string* reason = nullptr);

    // <home>/.config/razuverare/presets/<effectName>; creates nothing.
    static std::string getUserPresetDirectory(const std::string& effectName);
    // /usr/OFX/Plugins/<bundleName>.ofx.bundle/Contents/Resources/presets
    static std::string getFactoryPresetDirectory(const std::string& bundleName);

    // Copies the bundle's preset files that the user folder lacks into it.
    static void installFactoryPresets(const std::string& bundlePath, const std::string& effectName);

    // Entry names of a folder except "." and "..", in the order the directory
    // yields them; empty when the folder cannot be opened.
    static std::vector<std::string> listDirectory(const std::string& path);
    // The preset names of a folder: its regular files (or links to them)
    // whose names end in ".xml" (case-sensitive), without those four
    // characters, in ascending byte order; empty when the folder cannot be
    // opened. A folder or FIFO named like a preset is no preset.
    static std::vector<std::string> listPresetNames(const std::string& folder);
    // The same for entries already listed from that folder.
    static std::vector<std::string> presetNamesOf(const std::string& folder,
                                                  const std::vector<std::string>& entries);
    // Whether a preset never carries a value of this name unless the
    // definition declares it: "Blend", "show_overlays", the preset controls
    // and the audio file and status.
    static bool isSkippedName(const std::string& name);

    static bool endsWith(const std::string& text, const std::string& suffix);
    // mkdir (mode 0755 before the umask) of every level of path; true when the
    // whole path exists afterwards. On false, errno tells why (the first
    // level that could not be made).
    static bool createDirectoryRecursive(const std::string& path);
    static bool fileExists(const std::string& path);
    static bool copyFile(const std::string& sourcePath, const std::string& destinationPath);
    // Pieces between delimiters as std::getline cuts them: a trailing
    // delimiter adds no empty piece, and the empty text gives none.
    static std::vector<std::string> splitString(const std::string& text, char delimiter);
    // The preset type word of a definition type word: its type's preset
    // word, an unknown word unchanged.
    static std::string getTypeString(const std::string& definitionType);
    // A real number as the preset file writes it: %.10g in the classic locale.
    static std::string formatNumber(double value);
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
