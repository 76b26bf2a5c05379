#pragma once
// A property set as the host keeps it: named, typed, multi-dimensional values
// behind an OfxPropertySetHandle. The host fills sets directly through the
// typed setters (never refused, never recorded); a plug-in reaches them only
// through the property suite (suiteSet/suiteGet), where the host's refusal knob
// and write record apply.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ofxCore.h"

namespace ofxhost {

class Host;

enum class PropType { Int, Double, String, Pointer };

struct Property {
    PropType type = PropType::Int;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<void*> pointers;
    int dimension() const;
};

class PropertySet {
  public:
    // owner: a short name for the write record ("effect descriptor", "param Blend", ...).
    explicit PropertySet(Host* host = nullptr, std::string owner = {});
    PropertySet(const PropertySet&) = delete;
    PropertySet& operator=(const PropertySet&) = delete;

    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    // Null when the handle is null or not a property set of this host library.
    static PropertySet* fromHandle(OfxPropertySetHandle handle);

    Host* host() const { return host_; }
    const std::string& owner() const { return owner_; }
    void setOwner(std::string owner) { owner_ = std::move(owner); }

    // Host-side setters: create or replace the whole property. The first value
    // the host gives a name is its default, which propReset restores.
    void setInts(const std::string& name, std::vector<int> values);
    void setDoubles(const std::string& name, std::vector<double> values);
    void setStrings(const std::string& name, std::vector<std::string> values);
    void setPointers(const std::string& name, std::vector<void*> values);
    void setInt(const std::string& name, int value) { setInts(name, {value}); }
    void setDouble(const std::string& name, double value) { setDoubles(name, {value}); }
    void setString(const std::string& name, const std::string& value) { setStrings(name, {value}); }
    void setPointer(const std::string& name, void* value) { setPointers(name, {value}); }

    // Host-side getters: the fallback when the property or the index is missing.
    int getInt(const std::string& name, int index = 0, int fallback = 0) const;
    double getDouble(const std::string& name, int index = 0, double fallback = 0.0) const;
    std::string getString(const std::string& name, int index = 0, const std::string& fallback = {}) const;
    void* getPointer(const std::string& name, int index = 0) const;
    std::vector<int> getInts(const std::string& name) const;
    std::vector<double> getDoubles(const std::string& name) const;
    std::vector<std::string> getStrings(const std::string& name) const;

    bool has(const std::string& name) const;
    int dimension(const std::string& name) const;  // -1 when missing
    void remove(const std::string& name);
    std::vector<std::string> names() const;
    // Copies every property of other, and its defaults, into this set (replacing same names).
    void copyFrom(const PropertySet& other);

    // Property suite side. index < 0 is a bad index; a set at or past the end
    // grows the property; a set of a name that exists with another type is a
    // value error; a name the host refuses is unknown. Writes are recorded.
    template <typename T>
    OfxStatus suiteSet(const char* name, int index, int count, const T* values);
    template <typename T>
    OfxStatus suiteGet(const char* name, int index, int count, T* values);
    OfxStatus suiteReset(const char* name);
    OfxStatus suiteDimension(const char* name, int* count);

  private:
    static constexpr uint32_t kMagic = 0x50524f50;  // "PROP"
    uint32_t magic_ = kMagic;
    Host* host_;
    std::string owner_;
    mutable std::mutex mutex_;  // guards props_
    std::map<std::string, Property> props_;
    std::map<std::string, Property> defaults_;  // guarded by mutex_
};

}  // namespace ofxhost
