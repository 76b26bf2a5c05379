#include "common/HostCapabilities.h"

#include "common/Logger.h"
#include "ofxsImageEffect.h"

namespace {

constexpr const char* kResolveHost = "DaVinciResolve";
constexpr const char* kFlameHost = "com.autodesk.flame";
constexpr const char* kNukeHost = "uk.co.thefoundry.nuke";
constexpr const char* kFusionHost = "com.blackmagicdesign.Fusion";

// Flags in table order: resetOptions, pages, supportsOverlays, drawSuite,
// overlayToggle, cudaReported, cudaFallback, metalFallback, then the
// tolerance, presetPrePop, mayCapAuxInputs.
HostCapabilities makeProfile(const char* hostName, const char* displayName, bool resetOptions, bool pages,
                             bool supportsOverlays, bool drawSuite, bool overlayToggle, bool cudaReported,
                             bool cudaFallback, bool metalFallback, double accumulationTimeTolerance,
                             bool presetPrePop, bool mayCapAuxInputs) {
    HostCapabilities caps;
    caps.hostName = hostName;
    caps.displayName = displayName;
    caps.resetOptions = resetOptions;
    caps.pages = pages;
    caps.supportsOverlays = supportsOverlays;
    caps.drawSuite = drawSuite;
    caps.overlayToggle = overlayToggle;
    caps.cudaReported = cudaReported;
    caps.cudaFallback = cudaFallback;
    caps.metalFallback = metalFallback;
    caps.accumulationTimeTolerance = accumulationTimeTolerance;
    caps.presetPrePop = presetPrePop;
    caps.mayCapAuxInputs = mayCapAuxInputs;
    return caps;
}

}  // namespace

HostCapabilities HostCapabilities::makeResolveProfile() {
    return makeProfile(kResolveHost, "Resolve", true, false, true, true, false, true, false, false, 15.0,
                       false, true);
}

HostCapabilities HostCapabilities::makeFlameProfile() {
    return makeProfile(kFlameHost, "Flame", false, true, true, true, true, false, true, true, 0.0, true,
                       false);
}

HostCapabilities HostCapabilities::makeNukeProfile() {
    return makeProfile(kNukeHost, "Nuke", true, false, true, false, false, true, false, true, 0.0, true,
                       false);
}

HostCapabilities HostCapabilities::makeFusionProfile() {
    return makeProfile(kFusionHost, "Fusion", true, false, true, false, false, true, true, true, 0.0, false,
                       false);
}

HostCapabilities HostCapabilities::makeDefaultProfile() {
    return makeProfile("unknown", "Unknown Host", false, false, false, false, false, false, false, false, 0.0,
                       true, false);
}

HostCapabilities HostCapabilities::detect() {
    return detectFrom(OFX::getImageEffectHostDescription());
}

HostCapabilities HostCapabilities::detectFrom(const OFX::ImageEffectHostDescription* description) {
    Logger* log = Logger::getInstance();
    if (!description) {
        log->logMessage(LOG_ERROR,
                        "HostCapabilities::detect() - no host description available, using default profile");
        return makeDefaultProfile();
    }

    const std::string& name = description->hostName;
    HostCapabilities caps;
    if (name == kResolveHost) {
        caps = makeResolveProfile();
    } else if (name == kFlameHost) {
        caps = makeFlameProfile();
    } else if (name == kNukeHost || name.find("nuke") != std::string::npos ||
               name.find("Nuke") != std::string::npos) {
        caps = makeNukeProfile();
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
