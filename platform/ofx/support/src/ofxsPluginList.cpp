// The exported entry points OfxGetNumberOfPlugins and OfxGetPlugin, and the
// list of plug-ins that the plug-in's getPluginIDs fills once.
//
// The entry points share this file with findFactory, which every factory's
// main entry reaches through mainEntryStr: a module that links the static
// support library therefore always contains them.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ofxsImageEffect.h"
#include "ofxsImageEffectPrivate.h"

namespace OFX {
namespace Private {

namespace {

struct PluginList {
    std::mutex mutex;  ///< serialises the one-time fill
    // Set (release) once the fields below are final. From then on every
    // entry point reads them without the lock: the list is read on the way
    // to every action, and no lock is held there that a thread forking the
    // host's process could leave held in its child.
    std::atomic<bool> filled{false};
    std::vector<PluginFactory*> factories;  ///< not owned: the plug-in keeps them for the process
    std::vector<OfxPlugin> records;         ///< one per factory; the host keeps pointers into it
};

PluginList& pluginList() {
    static PluginList list;
    return list;
}

void setHost(OfxHost* host) {
    gHost = host;
}

// Fills the list on the first call.  An exception from getPluginIDs leaves
// the list empty: the host then sees zero plug-ins.
PluginList& filledPluginList() {
    PluginList& list = pluginList();
    if (list.filled.load(std::memory_order_acquire)) return list;
    std::lock_guard<std::mutex> lock(list.mutex);
    if (list.filled.load(std::memory_order_relaxed)) return list;
    try {
        PluginFactoryArray factories;
        Plugin::getPluginIDs(factories);
        std::vector<OfxPlugin> records;
        for (PluginFactory* f : factories) {
            if (!f) continue;
            OfxPlugin p{};
            p.pluginApi = kOfxImageEffectPluginApi;
            p.apiVersion = kOfxImageEffectPluginApiVersion;
            p.pluginIdentifier = f->getID().c_str();
            p.pluginVersionMajor = f->getMajorVersion();
            p.pluginVersionMinor = f->getMinorVersion();
            p.setHost = &setHost;
            p.mainEntry = f->getMainEntry();
            records.push_back(p);
            list.factories.push_back(f);
        }
        list.records = std::move(records);
    } catch (...) {
        list.factories.clear();
        list.records.clear();
    }
    list.filled.store(true, std::memory_order_release);
    return list;
}

}  // namespace

PluginFactory* findFactory(const std::string& uid) {
    PluginList& list = filledPluginList();
    for (PluginFactory* f : list.factories)
        if (f->getUID() == uid) return f;
    return nullptr;
}

}  // namespace Private
}  // namespace OFX

OfxExport int OfxGetNumberOfPlugins(void) {
    try {
        return static_cast<int>(OFX::Private::filledPluginList().records.size());
    } catch (...) {
        return 0;
    }
}

OfxExport OfxPlugin* OfxGetPlugin(int nth) {
    try {
        auto& records = OFX::Private::filledPluginList().records;
        if (nth < 0 || static_cast<std::size_t>(nth) >= records.size()) return nullptr;
        return &records[static_cast<std::size_t>(nth)];
    } catch (...) {
        return nullptr;
    }
}
