#include "common/HostCapabilities.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ofxsImageEffect.h"

namespace {

struct DetectCase {
    std::optional<std::string> hostName;  // nullopt: the host gives no description
    bool hostOverlays;
    std::string hostNameField;
    std::string displayName;
    bool pages;
    bool overlayToggle;
    bool cudaReported;
    bool cudaFallback;
    bool presetPrePop;
    bool mayCapAuxInputs;
    double tolerance;
    bool supportsOverlays;
};

const DetectCase kDetectCases[] = {
    // name                              ovl  hostName                         display         pages  toggle
    // cuda  fallb  prepop aux   tol   overlays
    {"DaVinciResolve", true, "DaVinciResolve", "Resolve", false, false, true, false, false, true, 15.0, true},
    {"com.autodesk.flame", true, "com.autodesk.flame", "Flame", true, true, false, true, true, false, 0.0,
     true},
    {"uk.co.thefoundry.nuke", true, "uk.co.thefoundry.nuke", "Nuke", false, false, true, false, true, false,
     0.0, true},
    {"com.example.nukeX", true, "com.example.nukeX", "Nuke", false, false, true, false, true, false, 0.0,
     true},
    {"NukeStudio", false, "NukeStudio", "Nuke", false, false, true, false, true, false, 0.0, false},
    {"com.blackmagicdesign.Fusion", true, "com.blackmagicdesign.Fusion", "Fusion", false, false, true, true,
     false, false, 0.0, true},
    // Another letter case is another host.
    {"com.blackmagicdesign.fusion", false, "com.blackmagicdesign.fusion", "com.blackmagicdesign.fusion",
     false, false, false, false, true, false, 0.0, false},
    // An unlisted host keeps its own overlay support although the profile says false.
    {"org.example.host", true, "org.example.host", "org.example.host", false, false, false, false, true,
     false, 0.0, true},
    // No host description: the default profile unchanged.
    {std::nullopt, true, "unknown", "Unknown Host", false, false, false, false, true, false, 0.0, false},
};

TEST(HostCapabilitiesTest, HostNameSelectsProfile) {
    for (const DetectCase& c : kDetectCases) {
        SCOPED_TRACE(c.hostName.value_or("(no description)"));
        OFX::ImageEffectHostDescription description;
        description.hostName = c.hostName.value_or("");
        description.supportsOverlays = c.hostOverlays;
        description.versionMajor = 19;
        description.versionMinor = 1;
        description.versionMicro = 4;
        description.versionLabel = "19.1.4b";
        description.APIVersionMajor = 1;
        description.APIVersionMinor = 4;

        const HostCapabilities caps = HostCapabilities::detectFrom(c.hostName ? &description : nullptr);
        EXPECT_EQ(caps.hostName, c.hostNameField);
        EXPECT_EQ(caps.displayName, c.displayName);
        EXPECT_EQ(caps.pages, c.pages);
        EXPECT_EQ(caps.overlayToggle, c.overlayToggle);
        EXPECT_EQ(caps.cudaReported, c.cudaReported);
        EXPECT_EQ(caps.cudaFallback, c.cudaFallback);
        EXPECT_EQ(caps.presetPrePop, c.presetPrePop);
        EXPECT_EQ(caps.mayCapAuxInputs, c.mayCapAuxInputs);
        EXPECT_EQ(caps.accumulationTimeTolerance, c.tolerance);
        EXPECT_EQ(caps.supportsOverlays, c.supportsOverlays);
        if (c.hostName) {
            EXPECT_EQ(caps.versionMajor, 19);
            EXPECT_EQ(caps.versionMinor, 1);
            EXPECT_EQ(caps.versionMicro, 4);
            EXPECT_EQ(caps.versionLabel, "19.1.4b");
            EXPECT_EQ(caps.apiMajor, 1);
            EXPECT_EQ(caps.apiMinor, 4);
        } else {
            EXPECT_EQ(caps.versionMajor, 0);
            EXPECT_EQ(caps.versionLabel, "");
        }
    }
}

// The flags that only reach the log, pinned per profile.
TEST(HostCapabilitiesTest, LoggedOnlyFlagsPerProfile) {
    struct Row {
        HostCapabilities caps;
        bool resetOptions, drawSuite, metalFallback, profileOverlays;
    };
    const Row rows[] = {
        {HostCapabilities::makeResolveProfile(), true, true, false, true},
        {HostCapabilities::makeFlameProfile(), false, true, true, true},
        {HostCapabilities::makeNukeProfile(), true, false, true, true},
        {HostCapabilities::makeFusionProfile(), true, false, true, true},
        {HostCapabilities::makeDefaultProfile(), false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caps.displayName);
        EXPECT_EQ(r.caps.resetOptions, r.resetOptions);
        EXPECT_EQ(r.caps.drawSuite, r.drawSuite);
        EXPECT_EQ(r.caps.metalFallback, r.metalFallback);
        EXPECT_EQ(r.caps.supportsOverlays, r.profileOverlays);
    }
}

}  // namespace
