#pragma once
// An OFX bundle opened from its folder: <name>.ofx.bundle/Contents/Linux-x86-64/<name>.ofx,
// dlopen'ed, with its two entry points resolved and its plug-ins listed.
// Closing the bundle dlcloses the binary: unload every plug-in first.
#include <string>
#include <vector>

#include "ofxCore.h"

namespace ofxhost {

class Bundle {
  public:
    // What closing the bundle does to its binary. Like most OFX hosts, this
    // host keeps a binary mapped once it was loaded (RTLD_NODELETE): plug-ins
    // may keep process-lifetime objects (factories, worker state) that are
    // only valid while their code stays mapped. A host that unloads plug-ins
    // lets the system unmap the binary when it is closed.
    enum class Mapping { KeepMapped, UnmapOnClose };

    // Throws HostError: "bundle not found: <path>", "bundle binary not found:
    // <binary>", "cannot load <binary>: <reason>", "<binary> does not export <symbol>".
    explicit Bundle(const std::string& bundlePath, Mapping mapping = Mapping::KeepMapped);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& path() const { return path_; }
    const std::string& binaryPath() const { return binaryPath_; }
    int pluginCount() const { return static_cast<int>(plugins_.size()); }
    OfxPlugin* plugin(int index) const { return plugins_.at(index); }
    // Null when no plug-in has the identifier.
    OfxPlugin* find(const std::string& identifier) const;

  private:
    std::string path_;
    std::string binaryPath_;
    void* library_ = nullptr;
    std::vector<OfxPlugin*> plugins_;
};

}  // namespace ofxhost
