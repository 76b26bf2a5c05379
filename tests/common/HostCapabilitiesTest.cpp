/*
 * Checks how a host's description is turned into a set of behaviour flags. Detection picks a
 * profile by the host's name and then takes identity, version and overlay support from the
 * description, or returns the default profile when there is none. The tests build a description
 * with describedHost, run detectFrom and hold the result against the expected builder through
 * expectFlagsOf. That comparison alone would not notice a changed builder, so further tests hold
 * the logged flags and the time tolerance against fixed values.
 */
#include "common/HostCapabilities.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "LogCapture.h"
#include "ofxsImageEffect.h"

namespace {

using Builder = HostCapabilities (*)();

// Builds a description with fixed versions, so that only the name and the overlay support vary.
// The label "19.1.4b" differs from the numbers 19, 1 and 4, which shows whether it was copied or
// put together from them.
OFX::ImageEffectHostDescription describedHost(const std::string& name, bool overlays) {
    OFX::ImageEffectHostDescription description;
    description.hostName = name;
    description.hostLabel = "Label";
    description.supportsOverlays = overlays;
    description.versionMajor = 19;
    description.versionMinor = 1;
    description.versionMicro = 4;
    description.versionLabel = "19.1.4b";
    description.APIVersionMajor = 1;
    description.APIVersionMinor = 4;
    return description;
}

// The behaviour flags of a detected profile are those of the builder it
// came from (supportsOverlays is the host's and is checked apart).
void expectFlagsOf(const HostCapabilities& caps, const HostCapabilities& profile) {
    // These checks do not stop at the first difference, so one run names each flag that is off. A
    // flag added to the profiles needs a line here too, or the detection tests will not compare
    // it.
    EXPECT_EQ(caps.resetOptions, profile.resetOptions);
    EXPECT_EQ(caps.pages, profile.pages);
    EXPECT_EQ(caps.drawSuite, profile.drawSuite);
    EXPECT_EQ(caps.overlayToggle, profile.overlayToggle);
    EXPECT_EQ(caps.cudaReported, profile.cudaReported);
    EXPECT_EQ(caps.cudaFallback, profile.cudaFallback);
    EXPECT_EQ(caps.metalFallback, profile.metalFallback);
    EXPECT_EQ(caps.accumulationTimeTolerance, profile.accumulationTimeTolerance);
    EXPECT_EQ(caps.presetPrePop, profile.presetPrePop);
    EXPECT_EQ(caps.mayCapAuxInputs, profile.mayCapAuxInputs);
}

TEST(HostCapabilitiesTest, HostNameSelectsProfile) {
    const struct {
        const char* hostName;
        bool hostOverlays;
        // A pointer to the builder, called anew for each case to give the profile to compare with.
        Builder profile;
        const char* expectedHostName;
        // A listed host gets a short name; one that falls to the default profile is shown under
        // its own host name.
        const char* displayName;
    } cases[] = {
        {"DaVinciResolve", true, &HostCapabilities::makeResolveProfile, "DaVinciResolve", "Resolve"},
        {"com.autodesk.flame", false, &HostCapabilities::makeFlameProfile, "com.autodesk.flame", "Flame"},
        {"uk.co.thefoundry.nuke", true, &HostCapabilities::makeNukeProfile, "uk.co.thefoundry.nuke", "Nuke"},
        // Any name holding "nuke" or "Nuke" is Nuke, under its own name.
        {"com.example.nukeX", true, &HostCapabilities::makeNukeProfile, "com.example.nukeX", "Nuke"},
        {"NukeStudio", false, &HostCapabilities::makeNukeProfile, "NukeStudio", "Nuke"},
        {"com.blackmagicdesign.Fusion", true, &HostCapabilities::makeFusionProfile,
         "com.blackmagicdesign.Fusion", "Fusion"},
        // Another letter case is another host.
        {"com.blackmagicdesign.fusion", false, &HostCapabilities::makeDefaultProfile,
         "com.blackmagicdesign.fusion", "com.blackmagicdesign.fusion"},
        // An unlisted host keeps its own overlay support although the profile says false.
        {"org.example.host", true, &HostCapabilities::makeDefaultProfile, "org.example.host",
         "org.example.host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        const OFX::ImageEffectHostDescription description = describedHost(c.hostName, c.hostOverlays);
        const HostCapabilities caps = HostCapabilities::detectFrom(&description);
        expectFlagsOf(caps, c.profile());
        EXPECT_EQ(caps.hostName, c.expectedHostName);
        EXPECT_EQ(caps.displayName, c.displayName);
        // The two cases "com.example.nukeX" and "NukeStudio" share a builder but expect true and
        // false, so the value can only come from the description.
        EXPECT_EQ(caps.supportsOverlays, c.hostOverlays);
        EXPECT_EQ(caps.versionMajor, 19);
        EXPECT_EQ(caps.versionMinor, 1);
        EXPECT_EQ(caps.versionMicro, 4);
        EXPECT_EQ(caps.versionLabel, "19.1.4b");
        EXPECT_EQ(caps.apiMajor, 1);
        EXPECT_EQ(caps.apiMinor, 4);
    }
}

TEST(HostCapabilitiesTest, NoDescriptionGivesTheDefaultProfileUnchanged) {
    LogCapture log;
    const HostCapabilities caps = HostCapabilities::detectFrom(nullptr);
    expectFlagsOf(caps, HostCapabilities::makeDefaultProfile());
    // With no description there is no identity to copy, so the names, the zero version and the
    // empty label are those of the default profile.
    EXPECT_EQ(caps.hostName, "unknown");
    EXPECT_EQ(caps.displayName, "Unknown Host");
    EXPECT_FALSE(caps.supportsOverlays);
    EXPECT_EQ(caps.versionMajor, 0);
    EXPECT_EQ(caps.versionLabel, "");
    EXPECT_TRUE(
        log.contains("HostCapabilities::detect() - no host description available, using default profile"));
    // This path logs its own line instead of the profile line that a described host gets.
    EXPECT_FALSE(log.contains("HostCapabilities: Profile"));
}

// The flags that drive nothing but the profile line reach the log as 0 or 1;
// the flags that drive the description are checked where they act.
TEST(HostCapabilitiesTest, ProfileLinePerHost) {
    // The lines are written out in full and not made from the builders, so changing one of these
    // flags in a builder fails here. The dash is a character outside ASCII and has to match byte
    // for byte.
    const struct {
        const char* hostName;
        const char* line;
    } cases[] = {
        {"DaVinciResolve",
         "HostCapabilities: Profile 'Resolve' — pages=0, resetOptions=1, presetPrePop=0, cudaReported=1, "
         "cudaFallback=0, metalFallback=0, drawSuite=1, mayCapAuxInputs=1"},
        {"com.autodesk.flame",
         "HostCapabilities: Profile 'Flame' — pages=1, resetOptions=0, presetPrePop=1, cudaReported=0, "
         "cudaFallback=1, metalFallback=1, drawSuite=1, mayCapAuxInputs=0"},
        {"uk.co.thefoundry.nuke",
         "HostCapabilities: Profile 'Nuke' — pages=0, resetOptions=1, presetPrePop=1, cudaReported=1, "
         "cudaFallback=0, metalFallback=1, drawSuite=0, mayCapAuxInputs=0"},
        {"com.blackmagicdesign.Fusion",
         "HostCapabilities: Profile 'Fusion' — pages=0, resetOptions=1, presetPrePop=0, cudaReported=1, "
         "cudaFallback=1, metalFallback=1, drawSuite=0, mayCapAuxInputs=0"},
        {"org.example.host",
         "HostCapabilities: Profile 'org.example.host' — pages=0, resetOptions=0, presetPrePop=1, "
         "cudaReported=0, cudaFallback=0, metalFallback=0, drawSuite=0, mayCapAuxInputs=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        // Made anew for each host, so the line of an earlier one cannot satisfy the check.
        LogCapture log;
        const OFX::ImageEffectHostDescription description = describedHost(c.hostName, true);
        // The result is dropped on purpose; this test looks only at what detection logs.
        HostCapabilities::detectFrom(&description);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        // The version appears twice, as numbers joined by dots and as the host's own label in
        // brackets, followed by the API version: 19.1.4, '19.1.4b' and 1.4 from describedHost.
        EXPECT_TRUE(log.contains(std::string("HostCapabilities: Host identity — name='") + c.hostName +
                                 "', label='Label', version=19.1.4 ('19.1.4b'), API=1.4"));
    }
}

// Only Resolve lets a render lie before the last accumulated time.
TEST(HostCapabilitiesTest, AccumulationToleranceIsResolvesAlone) {
    for (Builder profile : {&HostCapabilities::makeFlameProfile, &HostCapabilities::makeNukeProfile,
                            &HostCapabilities::makeFusionProfile, &HostCapabilities::makeDefaultProfile})
        EXPECT_EQ(profile().accumulationTimeTolerance, 0.0) << profile().displayName;
    // Comparing for equality is sound here, because 0.0 and 15.0 are both exact in binary floating
    // point.
    EXPECT_EQ(HostCapabilities::makeResolveProfile().accumulationTimeTolerance, 15.0);
}

}  // namespace
