/*
 * Loads a plug-in bundle in its constructor: the folder name gives the binary's path, dlopen maps
 * it, and its two exported functions are called to list the plug-ins. Each step that fails throws
 * HostError. The list holds pointers that the library handed out, so they are to be used only
 * while it stays mapped.
 */
#include "ofxhost/Bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "ofxhost/HostError.h"

namespace ofxhost {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "<dir>/velkon_ash.ofx.bundle/" -> "velkon_ash"
std::string bundleName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string suffix = ".ofx.bundle";
    // The strict size test leaves a folder called just ".ofx.bundle" its full name instead of an
    // empty one.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

}  // namespace

Bundle::Bundle(const std::string& bundlePath, Mapping mapping) : path_(bundlePath) {
    if (!isDirectory(bundlePath)) throw HostError("bundle not found: " + bundlePath);
    std::string folder = bundlePath;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string name = bundleName(bundlePath);
    binaryPath_ = folder + "/Contents/Linux-x86-64/" + name + ".ofx";
    if (!isFile(binaryPath_)) throw HostError("bundle binary not found: " + binaryPath_);
    // With RTLD_NODELETE the later dlclose leaves the code and its static data mapped, so pointers
    // into the library outlive the Bundle.
    const int keep = mapping == Mapping::KeepMapped ? RTLD_NODELETE : 0;
    library_ = dlopen(binaryPath_.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
    if (!library_) {
        const char* reason = dlerror();
        throw HostError("cannot load " + binaryPath_ + ": " + (reason ? reason : "unknown error"));
    }
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(dlsym(library_, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxGetPluginFunc>(dlsym(library_, "OfxGetPlugin"));
    const char* missing = !count ? "OfxGetNumberOfPlugins" : !get ? "OfxGetPlugin" : nullptr;
    if (missing) {
        // A constructor that throws gets no destructor call, so the library has to be closed here.
        dlclose(library_);
        library_ = nullptr;
        throw HostError(binaryPath_ + " does not export " + missing);
    }
    const int n = count();
    // Null answers are skipped, so a position in plugins_ can differ from the plug-in's own index.
    for (int i = 0; i < n; ++i)
        if (OfxPlugin* plugin = get(i)) plugins_.push_back(plugin);
}

Bundle::~Bundle() {
    if (library_) dlclose(library_);
}

OfxPlugin* Bundle::find(const std::string& identifier) const {
    for (OfxPlugin* plugin : plugins_)
        if (plugin->pluginIdentifier && identifier == plugin->pluginIdentifier) return plugin;
    return nullptr;
}

}  // namespace ofxhost
