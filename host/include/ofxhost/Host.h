#pragma once
// The host: its description (the property set a plug-in receives with OfxHost),
// the suites it offers through fetchSuite, its knobs and its records. One Host
// serves any number of bundles and instances; several hosts may live in one
// process (each handle leads back to its own host). A host outlives every
// plug-in and instance driven through it.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ofxCore.h"
#include "ofxhost/HostConfig.h"
#include "ofxhost/HostRecord.h"
#include "ofxhost/PropertySet.h"

namespace ofxhost {

class Host {
  public:
    explicit Host(HostConfig config = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Knobs may change between actions; call refreshDescription after changing
    // the description fields so that the next load sees them.
    HostConfig& config() { return config_; }
    const HostConfig& config() const { return config_; }
    void refreshDescription();

    OfxHost* ofxHost() { return &ofxHost_; }
    PropertySet& properties() { return properties_; }
    const void* fetchSuite(const char* suiteName, int suiteVersion) const;

    bool isRefused(const std::string& property) const;
    // The stream passed in render arguments: config().cudaStream, or one the
    // host created through the device runtime when createCudaStream is set.
    void* renderCudaStream();

    // Records (thread-safe; a plug-in may write from render threads).
    void recordPropertyWrite(PropertyWrite write);
    void recordParamDefinition(ParamDefinition definition);
    void recordMessage(HostMessage message);
    void recordParamEvent(ParamEvent event);
    void recordProgress(const std::string& line);
    std::vector<PropertyWrite> propertyWrites() const;
    std::vector<ParamDefinition> paramDefinitions() const;
    std::vector<HostMessage> messages() const;
    std::vector<ParamEvent> paramEvents() const;
    std::vector<std::string> progress() const;
    void clearRecords();

    // Memory-suite blocks not yet freed.
    std::atomic<long> liveMemoryBlocks{0};

  private:
    static const void* fetchSuiteEntry(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);

    HostConfig config_;
    PropertySet properties_;
    OfxHost ofxHost_;
    std::mutex streamMutex_;     // guards ownStream_
    void* ownStream_ = nullptr;  // created on demand, destroyed with the host

    mutable std::mutex recordMutex_;  // guards the five vectors below
    std::vector<PropertyWrite> propertyWrites_;
    std::vector<ParamDefinition> paramDefinitions_;
    std::vector<HostMessage> messages_;
    std::vector<ParamEvent> paramEvents_;
    std::vector<std::string> progress_;
};

}  // namespace ofxhost
