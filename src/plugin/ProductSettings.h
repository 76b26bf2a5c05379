#pragma once

// The fixed values of this build of the plug-in.
namespace ProductSettings {

// Names the log file and the bundle. A build system may hand it over with its
// double quotes still around it; the plug-in hook strips them.
inline constexpr const char* kProductIdentifier = "velkon_ash";

// The definition's path inside the installed bundle. Never opened (the
// definition is embedded): it only yields the plug-in identifier and the
// bundle name that locates the factory presets.
inline constexpr const char* kDefinitionPath =
    "/usr/OFX/Plugins/velkon_ash.ofx.bundle/Contents/effects/velkon_ash.xml";

// Reverse-domain prefix of the plug-in identifier.
inline constexpr const char* kIdentifierPrefix = "com.korvanevfx";

inline constexpr unsigned int kVersionMajor = 1;
inline constexpr unsigned int kVersionMinor = 0;

}  // namespace ProductSettings
