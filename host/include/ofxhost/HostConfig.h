#pragma once
// The knobs of the headless host. Tests set them to pose as a given host and to
// provoke the situations a plug-in must survive; the renderer sets a few from
// its command line.
#include <map>
#include <set>
#include <string>

#include "ofxCore.h"

namespace ofxhost {

enum class ImageMemory {
    Host,    // malloc'd memory
    Device,  // memory of the device runtime (cudaMalloc): device memory to the plug-in
    // Memory of a GPU that no runtime in this process owns, as a real GPU
    // host's device pointers are to the CPU device runtime: mapped without
    // access, so that reading or writing it faults. The host leaves it unfilled.
    ForeignDevice,
};

// What the host's own earlier work writes into an output buffer (see
// HostConfig::uploadsOnRenderStream).
constexpr float kEarlierOutputValue = 0.375f;

struct HostConfig {
    // Host description. describeHost false leaves kOfxPropName out of the host
    // property set, which a plug-in reads as "no host description".
    bool describeHost = true;
    std::string name = "org.ofxhost.headless";
    std::string label = "Headless OFX host";
    int version[3] = {1, 0, 0};
    std::string versionLabel = "1.0.0";
    int apiVersion[2] = {1, 4};
    bool supportsOverlays = true;
    // GPU render support advertised in the host description.
    bool supportsCudaRender = false;
    bool supportsCudaStream = false;
    bool supportsOpenCLRender = false;
    bool supportsMetalRender = false;

    // Property names whose writes (resets included) by the plug-in are refused
    // with kOfxStatErrUnknown. Set once an instance exists, {kOfxParamPropChoiceOption}
    // poses as a host that keeps the menu options describe gave and ignores
    // every change of them at run time.
    std::set<std::string> refusedProperties;

    // GPU flags of the render arguments. cudaStream is passed as is; with
    // createCudaStream the host makes a stream through the device runtime.
    bool cudaEnabled = false;
    void* cudaStream = nullptr;
    bool createCudaStream = false;
    bool openCLEnabled = false;
    bool metalEnabled = false;
    // The host makes its device images and its CUDA stream with the CPU device
    // runtime that the plug-in loads, and says so to that runtime at every
    // action (its testing switch setHostSharesRuntime), so that the plug-in
    // takes them as a GPU host's: a testing switch that no real host can
    // reach. Off, the host poses as a GPU host whose memory and streams that
    // runtime cannot see.
    bool sharesDeviceRuntime = true;
    // Input images in device memory are filled by copies queued on the
    // render's CUDA stream and not waited for, as a GPU host hands over
    // images whose uploads its stream has yet to run; so is an output buffer
    // in device memory before each render, with kEarlierOutputValue in every
    // channel, as a GPU host hands over a buffer that its stream still
    // writes (with cudaEnabled and a stream only).
    bool uploadsOnRenderStream = false;

    // Images handed out by clipGetImage.
    ImageMemory imageMemory = ImageMemory::Host;
    int rowPaddingBytes = 0;                       // extra bytes at the end of every row
    bool negativeRowBytes = false;                 // rows stored top row first, data at the bottom row
    std::map<std::string, OfxPointI> clipOffsets;  // bounds origin per clip name (default 0,0)
    std::set<std::string> failingClips;            // clipGetImage fails for these clips
    int outputBufferCount = 1;                     // output allocations reused round-robin

    // Instance changed caused by a plug-in's paramSetValue: delivered inside the
    // write (true) or after the action that made it returns (false).
    bool reentrantInstanceChanged = false;

    // A config that poses as a named host (name and label; "" keeps the default).
    static HostConfig forHost(const std::string& hostName);
};

}  // namespace ofxhost
