#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The web pages that the help buttons open in the user's browser, the
// desktop program that hands an address to the browser, and the desktop's
// file chooser.
//
// Each is a setting: the constant below is the default, and the environment
// variable named next to it replaces it for the process when it is set. A
// page variable set to the empty text turns that button off (an empty
// address opens nothing); an empty opener variable keeps the default opener.
namespace DesktopLinks {

inline constexpr const char* kHelpPageUrl = "https://korvanevfx.com/velkon-ash/help";
inline constexpr const char* kHelpPageUrlVariable = "VELKON_ASH_HELP_URL";

inline constexpr const char* kAudioToolDownloadUrl = "https://korvanevfx.com/korvane-audio/download";
inline constexpr const char* kAudioToolDownloadUrlVariable = "VELKON_ASH_AUDIO_TOOL_URL";

// Looked up in PATH; started with the address as its only argument.
inline constexpr const char* kUrlOpener = "xdg-open";
inline constexpr const char* kUrlOpenerVariable = "VELKON_ASH_URL_OPENER";
// How long a press waits for the opener. A desktop's opener may not return
// before the browser it started ends; one still running after this is left
// to itself, so that the host's thread is not held.
inline constexpr std::chrono::milliseconds kUrlOpenerPatience{2000};

// Looked up in PATH; spoken to with zenity's command line:
//   <chooser> --file-selection --title=TITLE --file-filter=DESCRIPTION | PATTERN...
// It prints the chosen path on its standard output and exits with 0, or
// exits with 1 when the user cancels.
inline constexpr const char* kFileChooser = "zenity";
inline constexpr const char* kFileChooserVariable = "VELKON_ASH_FILE_CHOOSER";

// The settings as they stand now (the environment is read at every call).
std::string helpPageUrl();
std::string audioToolDownloadUrl();
std::string urlOpener();
std::string fileChooser();

// Runs the opener with url as its one argument, byte for byte, no shell in
// between, and waits for it on the calling thread at most kUrlOpenerPatience.
// INFO "Opening URL: %s"; an opener that is missing, cannot start or ends
// within that time with a non-zero status gives ERROR "Failed to open URL
// '%s': %s" (address, reason) and false, with the reason in *reason when it
// is given. An opener still running then counts as a success.
bool openUrl(const std::string& url, std::string* reason = nullptr);

// Asks the user for one existing file through the chooser, on the calling
// thread, which it blocks until the dialog closes. The title, description and
// patterns reach the chooser as arguments, no shell in between. The chosen
// path without its final newline; nothing when the user cancelled, or after
// ERROR "File chooser failed: %s" when the chooser is missing, cannot start
// or fails otherwise.
std::optional<std::string> chooseFile(const std::string& title, const std::string& description,
                                      const std::vector<std::string>& patterns);

}  // namespace DesktopLinks
