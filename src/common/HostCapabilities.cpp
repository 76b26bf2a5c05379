/*
 * Builds the record of host identity and behaviour flags that the rest of the plug-in consults.
 * Detection takes the OFX support library's host description, matches its name against the known
 * hosts and starts from that host's fixed profile, then overwrites the overlay flag and the
 * version fields with what the host itself reports. The outcome is logged and returned by value;
 * nothing is cached here, so each call repeats the match and the log lines.
 */
#include "common/HostCapabilities.h"

#include "common/Logger.h"
#include "ofxsImageEffect.h"

namespace {

// These names serve twice: as the hostName of a built-in profile and as the text detectFrom
// compares with, exactly and case-sensitively.
constexpr const char* kResolveHost = "DaVinciResolve";
constexpr const char* kFlameHost = "com.autodesk.flame";
constexpr const char* kNukeHost = "uk.co.thefoundry.nuke";
constexpr const char* kFusionHost = "com.blackmagicdesign.Fusion";

// The identity of a profile. Every builder then sets every flag by name, so
// that no profile leans on the record's defaults.
HostCapabilities named(const char* hostName, const char* displayName) {
    // The version fields stay at zero and versionLabel stays empty here; only detectFrom fills
    // them, and only from a description that is not null.
    HostCapabilities caps;
    caps.hostName = hostName;
    caps.displayName = displayName;
    return caps;
}

}  // namespace

// The only profile with a non-zero accumulation tolerance and with mayCapAuxInputs set. With 15.0,
// a render at frame 90 after an accumulation at frame 100 lies 10 frames back, within the
// tolerance; the other profiles allow no step back.
HostCapabilities HostCapabilities::makeResolveProfile() {
    HostCapabilities caps = named(kResolveHost, "Resolve");
    caps.resetOptions = true;
    caps.pages = false;
    caps.supportsOverlays = true;
    caps.drawSuite = true;
    caps.overlayToggle = false;
    caps.cudaReported = true;
    caps.cudaFallback = false;
    caps.metalFallback = false;
    caps.accumulationTimeTolerance = 15.0;
    caps.presetPrePop = false;
    caps.mayCapAuxInputs = true;
    return caps;
}

// The only profile with pages and the overlay toggle. cudaReported and cudaFallback are
// independent flags: here the first is off while the second is on.
HostCapabilities HostCapabilities::makeFlameProfile() {
    HostCapabilities caps = named(kFlameHost, "Flame");
    caps.resetOptions = false;
    caps.pages = true;
    caps.supportsOverlays = true;
    caps.drawSuite = true;
    caps.overlayToggle = true;
    caps.cudaReported = false;
    caps.cudaFallback = true;
    caps.metalFallback = true;
    caps.accumulationTimeTolerance = 0.0;
    caps.presetPrePop = true;
    caps.mayCapAuxInputs = false;
    return caps;
}

// Shared by the whole Nuke family, so detectFrom replaces hostName afterwards.
HostCapabilities HostCapabilities::makeNukeProfile() {
    HostCapabilities caps = named(kNukeHost, "Nuke");
    caps.resetOptions = true;
    caps.pages = false;
    caps.supportsOverlays = true;
    caps.drawSuite = false;
    caps.overlayToggle = false;
    caps.cudaReported = true;
    caps.cudaFallback = false;
    caps.metalFallback = true;
    caps.accumulationTimeTolerance = 0.0;
    caps.presetPrePop = true;
    caps.mayCapAuxInputs = false;
    return caps;
}

// The only profile with both cudaReported and cudaFallback set.
HostCapabilities HostCapabilities::makeFusionProfile() {
    HostCapabilities caps = named(kFusionHost, "Fusion");
    caps.resetOptions = true;
    caps.pages = false;
    caps.supportsOverlays = true;
    caps.drawSuite = false;
    caps.overlayToggle = false;
    caps.cudaReported = true;
    caps.cudaFallback = true;
    caps.metalFallback = true;
    caps.accumulationTimeTolerance = 0.0;
    caps.presetPrePop = false;
    caps.mayCapAuxInputs = false;
    return caps;
}

// The texts "unknown" and "Unknown Host" survive detection only when there was no description; for
// an unlisted host detectFrom overwrites both.
HostCapabilities HostCapabilities::makeDefaultProfile() {
    HostCapabilities caps = named("unknown", "Unknown Host");
    caps.resetOptions = false;
    caps.pages = false;
    caps.supportsOverlays = false;
    caps.drawSuite = false;
    caps.overlayToggle = false;
    caps.cudaReported = false;
    caps.cudaFallback = false;
    caps.metalFallback = false;
    caps.accumulationTimeTolerance = 0.0;
    caps.presetPrePop = true;
    caps.mayCapAuxInputs = false;
    return caps;
}

HostCapabilities HostCapabilities::detect() {
    return detectFrom(OFX::getImageEffectHostDescription());
}

HostCapabilities HostCapabilities::detectFrom(const OFX::ImageEffectHostDescription* description) {
    Logger* log = Logger::getInstance();
    if (!description) {
        // Logged as an error, so it passes every log level, while the lines below need at least
        // LOG_INFO.
        log->logMessage(LOG_ERROR,
                        "HostCapabilities::detect() - no host description available, using default profile");
        return makeDefaultProfile();
    }

    const std::string& name = description->hostName;
    HostCapabilities caps;
    // A substring match covers Nuke variants: "uk.co.thefoundry.nukex" contains "nuke" and gets
    // the Nuke profile, but "NUKE" matches neither spelling and falls through to the default.
    if (name == kResolveHost) {
        caps = makeResolveProfile();
    } else if (name == kFlameHost) {
        caps = makeFlameProfile();
    } else if (name == kNukeHost || name.find("nuke") != std::string::npos ||
               name.find("Nuke") != std::string::npos) {
        caps = makeNukeProfile();
        // Keeps the variant's exact name, while displayName stays "Nuke".
        caps.hostName = name;
    } else if (name == kFusionHost) {
        caps = makeFusionProfile();
    } else {
        caps = makeDefaultProfile();
        caps.hostName = name;
        caps.displayName = name;
        log->logMessage(LOG_INFO, "HostCapabilities: Unknown host '%s' — using conservative default profile",
                        name.c_str());
    }

    // Must follow the choice of profile, because each branch assigns the whole record and would
    // wipe these fields. The profile's own supportsOverlays therefore never survives when a
    // description exists.
    caps.supportsOverlays = description->supportsOverlays;
    caps.versionMajor = description->versionMajor;
    caps.versionMinor = description->versionMinor;
    caps.versionMicro = description->versionMicro;
    caps.versionLabel = description->versionLabel;
    caps.apiMajor = description->APIVersionMajor;
    caps.apiMinor = description->APIVersionMinor;

    log->logMessage(
        LOG_INFO,
        "HostCapabilities: Host identity — name='%s', label='%s', version=%d.%d.%d ('%s'), API=%d.%d",
        name.c_str(), description->hostLabel.c_str(), caps.versionMajor, caps.versionMinor, caps.versionMicro,
        caps.versionLabel.c_str(), caps.apiMajor, caps.apiMinor);
    // These raw GPU flags are only logged, not copied into the record; the CUDA and Metal flags in
    // the next message come from the profile and may differ from them.
    log->logMessage(LOG_INFO,
                    "HostCapabilities: RAW OFX host desc — supportsCudaRender=%d, supportsCudaStream=%d, "
                    "supportsOpenCLRender=%d, supportsMetalRender=%d",
                    description->supportsCudaRender ? 1 : 0, description->supportsCudaStream ? 1 : 0,
                    description->supportsOpenCLRender ? 1 : 0, description->supportsMetalRender ? 1 : 0);
    log->logMessage(LOG_INFO,
                    "HostCapabilities: Profile '%s' — pages=%d, resetOptions=%d, presetPrePop=%d, "
                    "cudaReported=%d, cudaFallback=%d, metalFallback=%d, drawSuite=%d, mayCapAuxInputs=%d",
                    caps.displayName.c_str(), caps.pages ? 1 : 0, caps.resetOptions ? 1 : 0,
                    caps.presetPrePop ? 1 : 0, caps.cudaReported ? 1 : 0, caps.cudaFallback ? 1 : 0,
                    caps.metalFallback ? 1 : 0, caps.drawSuite ? 1 : 0, caps.mayCapAuxInputs ? 1 : 0);
    return caps;
}
