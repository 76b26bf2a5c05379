#pragma once

#include <cstdint>
#include <string>

namespace OFX {
struct ImageEffectHostDescription;
}

// What the plug-in knows about the running host: its identity and versions
// (from the host description) and the behaviour flags of one of five built-in
// profiles. A plain value record, copied member-wise. The factory detects it
// at every describe; every effect instance detects it again for itself.
struct HostCapabilities {
    std::string hostName;  // the profile's OFX host name; the host's own for Nuke-family and unlisted hosts
    std::string displayName;  // short name for log lines ("Resolve", ..., an unlisted host's own name)
    int32_t versionMajor = 0;
    int32_t versionMinor = 0;
    int32_t versionMicro = 0;
    std::string versionLabel;
    int32_t apiMajor = 0;
    int32_t apiMinor = 0;
    bool resetOptions = false;               // only logged
    bool pages = false;                      // parameter pages shown as tabs: paged layout
    bool supportsOverlays = false;           // the host description's value once detected
    bool drawSuite = false;                  // only logged
    bool overlayToggle = false;              // the explicit "show_overlays" toggle
    bool cudaReported = false;               // trusted to render with CUDA: describe warms CUDA up
    bool cudaFallback = false;               // instances force CUDA on their own stream, no zero-copy inputs
    bool metalFallback = false;              // only logged
    double accumulationTimeTolerance = 0.0;  // frames a render may lie before the last accumulated time
    bool presetPrePop = false;               // preset menus filled at describe time only
    bool mayCapAuxInputs = false;            // one extra input at most: the aux routing selector

    // The profile of the running host, from the support library's host
    // description; the default profile when the host gave none.
    static HostCapabilities detect();
    // The same from a given description (null: no description); detect's core.
    static HostCapabilities detectFrom(const OFX::ImageEffectHostDescription* description);

    static HostCapabilities makeResolveProfile();
    static HostCapabilities makeFlameProfile();
    static HostCapabilities makeNukeProfile();
    static HostCapabilities makeFusionProfile();
    static HostCapabilities makeDefaultProfile();
};
