/*
 * Stores named, typed lists of values and offers them through two sets of methods. The host's own
 * setters replace a property outright, type included, and its getters fall back quietly. The suite
 * methods serve the plug-in: they check name, index and type, return an OFX status, and report
 * writes and resets to the host. Both work on props_, with defaults_ remembering what a reset
 * restores, and one mutex guards the two maps. Slot links each C type of the suite calls to a
 * property type and the vector that holds it.
 */
#include "ofxhost/PropertySet.h"

#include <climits>
#include <cstdio>

#include "ofxhost/Host.h"

namespace ofxhost {

namespace {

// Declared without a body, so using a suite method with a type that has no specialization fails to
// compile.
template <typename T>
struct Slot;
template <>
struct Slot<int> {
    static constexpr PropType type = PropType::Int;
    static std::vector<int>& of(Property& p) { return p.ints; }
    static int store(int v) { return v; }
    static int load(int& v) { return v; }
    static std::string text(int v) { return std::to_string(v); }
};
template <>
struct Slot<double> {
    static constexpr PropType type = PropType::Double;
    static std::vector<double>& of(Property& p) { return p.doubles; }
    static double store(double v) { return v; }
    static double load(double& v) { return v; }
    static std::string text(double v) {
        char buffer[32];
        // 17 significant digits let the recorded text be read back as the same double.
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return buffer;
    }
};
// The type for writing strings. It copies the characters, so the plug-in may free its buffer after
// the call, and it turns null into an empty string. It has no load, because reads go through
// char*.
template <>
struct Slot<const char*> {
    static constexpr PropType type = PropType::String;
    static std::vector<std::string>& of(Property& p) { return p.strings; }
    static std::string store(const char* v) { return v ? v : ""; }
    static std::string text(const char* v) { return v ? v : ""; }
};
// The type for reading strings, using the same vector as const char*. It has no store or text, so
// it cannot be used with suiteSet.
template <>
struct Slot<char*> {
    static constexpr PropType type = PropType::String;
    static std::vector<std::string>& of(Property& p) { return p.strings; }
    // The returned pointer stays valid until the property is written again.
    static char* load(std::string& v) { return const_cast<char*>(v.c_str()); }
};
// Only the address is stored. What it points to is neither owned nor read here.
template <>
struct Slot<void*> {
    static constexpr PropType type = PropType::Pointer;
    static std::vector<void*>& of(Property& p) { return p.pointers; }
    static void* store(void* v) { return v; }
    static void* load(void*& v) { return v; }
    static std::string text(void* v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%p", v);
        return buffer;
    }
};

}  // namespace

// Counts only the vector that belongs to the current type; the others play no part.
int Property::dimension() const {
    switch (type) {
        case PropType::Int:
            return static_cast<int>(ints.size());
        case PropType::Double:
            return static_cast<int>(doubles.size());
        case PropType::String:
            return static_cast<int>(strings.size());
        case PropType::Pointer:
            return static_cast<int>(pointers.size());
    }
    // Reached only if type holds none of the listed values.
    return 0;
}

PropertySet::PropertySet(Host* host, std::string owner) : host_(host), owner_(std::move(owner)) {}

// The handle is the set's address, and the magic number tells it from other handle kinds. A
// non-null handle must point to readable memory for the check itself.
PropertySet* PropertySet::fromHandle(OfxPropertySetHandle handle) {
    auto* set = reinterpret_cast<PropertySet*>(handle);
    if (!set || set->magic_ != kMagic) return nullptr;
    return set;
}

// Replaces the property, whatever type or length it had. The first value set under a name also
// becomes its reset default: after {1} and then {2}, a reset gives {1}.
void PropertySet::setInts(const std::string& name, std::vector<int> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    Property p;
    p.type = PropType::Int;
    p.ints = std::move(values);
    // emplace does nothing if the name already has a default. It has to copy p before the next
    // line moves it away.
    defaults_.emplace(name, p);
    props_[name] = std::move(p);
}

void PropertySet::setDoubles(const std::string& name, std::vector<double> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    Property p;
    p.type = PropType::Double;
    p.doubles = std::move(values);
    defaults_.emplace(name, p);
    props_[name] = std::move(p);
}

void PropertySet::setStrings(const std::string& name, std::vector<std::string> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    Property p;
    p.type = PropType::String;
    p.strings = std::move(values);
    defaults_.emplace(name, p);
    props_[name] = std::move(p);
}

void PropertySet::setPointers(const std::string& name, std::vector<void*> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    Property p;
    p.type = PropType::Pointer;
    p.pointers = std::move(values);
    defaults_.emplace(name, p);
    props_[name] = std::move(p);
}

// Reads leniently: a double property is converted by dropping the fraction, so 2.9 gives 2. A
// missing name, a bad index, or a string or pointer property gives the fallback.
int PropertySet::getInt(const std::string& name, int index, int fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end() || index < 0) return fallback;
    const Property& p = it->second;
    if (p.type == PropType::Int && index < static_cast<int>(p.ints.size())) return p.ints[index];
    if (p.type == PropType::Double && index < static_cast<int>(p.doubles.size()))
        return static_cast<int>(p.doubles[index]);
    return fallback;
}

// Accepts an int property too, which converts to double without loss.
double PropertySet::getDouble(const std::string& name, int index, double fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end() || index < 0) return fallback;
    const Property& p = it->second;
    if (p.type == PropType::Double && index < static_cast<int>(p.doubles.size())) return p.doubles[index];
    if (p.type == PropType::Int && index < static_cast<int>(p.ints.size())) return p.ints[index];
    return fallback;
}

// Returns a copy, so the result does not depend on the property staying unchanged once the lock is
// released.
std::string PropertySet::getString(const std::string& name, int index, const std::string& fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end() || index < 0 || it->second.type != PropType::String) return fallback;
    if (index >= static_cast<int>(it->second.strings.size())) return fallback;
    return it->second.strings[index];
}

// A null result can mean a missing property, another type, a bad index or a stored null; use has
// or dimension to tell them apart.
void* PropertySet::getPointer(const std::string& name, int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end() || index < 0 || it->second.type != PropType::Pointer) return nullptr;
    if (index >= static_cast<int>(it->second.pointers.size())) return nullptr;
    return it->second.pointers[index];
}

// Stricter than getInt: a double property gives an empty list here and is not converted.
std::vector<int> PropertySet::getInts(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end() || it->second.type != PropType::Int) return {};
    return it->second.ints;
}

std::vector<double> PropertySet::getDoubles(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end()) return {};
    // Builds the result from the iterator range, converting each int to double.
    if (it->second.type == PropType::Int) return {it->second.ints.begin(), it->second.ints.end()};
    if (it->second.type != PropType::Double) return {};
    return it->second.doubles;
}

std::vector<std::string> PropertySet::getStrings(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end() || it->second.type != PropType::String) return {};
    return it->second.strings;
}

bool PropertySet::has(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return props_.count(name) != 0;
}

// Returns -1 for an unknown name, which keeps it apart from a property that exists but is empty
// and gives 0.
int PropertySet::dimension(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    return it == props_.end() ? -1 : it->second.dimension();
}

// Removes the value but leaves the default. A reset right after fails because the name is gone,
// but if the property is created again, a reset brings the old default back.
void PropertySet::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    props_.erase(name);
}

// Sorted by name, since the properties are kept in a std::map.
std::vector<std::string> PropertySet::names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : props_) out.push_back(entry.first);
    return out;
}

// Merges and does not replace: names found in both sets take the other's values and defaults, and
// names found only here stay.
void PropertySet::copyFrom(const PropertySet& other) {
    // Also avoids needless work when a set is copied onto itself.
    if (&other == this) return;
    std::map<std::string, Property> copy, defaults;
    {
        // The other set's lock is released before this one's is taken. Holding both could deadlock
        // two threads that copy in opposite directions.
        std::lock_guard<std::mutex> lock(other.mutex_);
        copy = other.props_;
        defaults = other.defaults_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : copy) props_[entry.first] = std::move(entry.second);
    for (auto& entry : defaults) defaults_[entry.first] = std::move(entry.second);
}

// The plug-in's write. Values go to index up to index + count - 1, or none are stored if a check
// fails. Failed attempts are recorded as well, with their status; only a null name returns without
// a record.
template <typename T>
OfxStatus PropertySet::suiteSet(const char* name, int index, int count, const T* values) {
    if (!name) return kOfxStatErrUnknown;
    OfxStatus status = kOfxStatOK;
    if (host_ && host_->isRefused(name)) {
        status = kOfxStatErrUnknown;
    } else if (index < 0 || count < 0 || index > INT_MAX - count || (count > 0 && !values)) {
        // The sum is tested by subtraction, since index + count could overflow: INT_MAX with count
        // 1 is caught because INT_MAX > INT_MAX - 1. A null values pointer is accepted only when
        // count is 0.
        status = kOfxStatErrBadIndex;
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = props_.find(name);
        // Writing an unknown name creates the property with the caller's type. It gets no entry in
        // defaults_, so a later reset empties it.
        if (it == props_.end()) {
            Property p;
            p.type = Slot<T>::type;
            it = props_.emplace(name, std::move(p)).first;
        }
        // The type is fixed while the property exists, so a plug-in cannot turn an int property
        // into a string.
        if (it->second.type != Slot<T>::type) {
            status = kOfxStatErrValue;
        } else {
            auto& slot = Slot<T>::of(it->second);
            // Grows as needed but never shrinks. With one value stored, a write of two at index 2
            // resizes to 4 and leaves entry 1 as zero, empty or null; writing one value at index 0
            // keeps the rest.
            if (static_cast<int>(slot.size()) < index + count) slot.resize(index + count);
            for (int i = 0; i < count; ++i) slot[index + i] = Slot<T>::store(values[i]);
        }
    }
    // The lock has been released here, so the host is called without it.
    if (host_) {
        PropertyWrite write;
        write.owner = owner_;
        write.property = name;
        write.index = index;
        // Records the values as passed, even when they were refused. The loop body is skipped for
        // a null pointer or a negative count.
        for (int i = 0; i < count && values; ++i) write.values.push_back(Slot<T>::text(values[i]));
        write.status = status;
        host_->recordPropertyWrite(std::move(write));
    }
    return status;
}

// The plug-in's read, which is not recorded. Unlike getInt and getDouble it converts nothing: a
// type mismatch gives kOfxStatErrValue. The range is checked before copying, so on an error the
// caller's array is untouched.
template <typename T>
OfxStatus PropertySet::suiteGet(const char* name, int index, int count, T* values) {
    if (!name) return kOfxStatErrUnknown;
    if (!values || index < 0 || count < 0) return kOfxStatErrBadIndex;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end()) return kOfxStatErrUnknown;
    if (it->second.type != Slot<T>::type) return kOfxStatErrValue;
    auto& slot = Slot<T>::of(it->second);
    // Added as long long because the sum of two large ints could overflow int.
    if (static_cast<long long>(index) + count > static_cast<long long>(slot.size()))
        return kOfxStatErrBadIndex;
    for (int i = 0; i < count; ++i) values[i] = Slot<T>::load(slot[index + i]);
    return kOfxStatOK;
}

// Puts a property back to its default and records the attempt, whether it succeeded or not. A name
// that is not in props_ is an error, even if a default for it remains.
OfxStatus PropertySet::suiteReset(const char* name) {
    if (!name) return kOfxStatErrUnknown;
    OfxStatus status = kOfxStatOK;
    if (host_ && host_->isRefused(name)) {
        // A reset is a write: a refused property keeps its values.
        status = kOfxStatErrUnknown;
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = props_.find(name);
        if (it == props_.end()) {
            status = kOfxStatErrUnknown;
        } else {
            // The host's default; a property the plug-in made itself has none
            // and becomes empty.
            auto d = defaults_.find(name);
            Property empty;
            // Keeps the type, so later writes of the same type are still accepted.
            empty.type = it->second.type;
            it->second = d != defaults_.end() ? d->second : empty;
        }
    }
    if (host_) {
        PropertyWrite write;
        write.owner = owner_;
        write.property = name;
        write.status = status;
        host_->recordPropertyWrite(std::move(write));
    }
    return status;
}

// An empty property succeeds with a count of 0; only an unknown name or a null argument gives an
// error.
OfxStatus PropertySet::suiteDimension(const char* name, int* count) {
    if (!name || !count) return kOfxStatErrUnknown;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end()) return kOfxStatErrUnknown;
    *count = it->second.dimension();
    return kOfxStatOK;
}

// The template bodies live in this source file, so the versions used elsewhere must be
// instantiated here or they will not link. Strings are written as const char* and read as char*,
// matching their two Slot types.
template OfxStatus PropertySet::suiteSet<int>(const char*, int, int, const int*);
template OfxStatus PropertySet::suiteSet<double>(const char*, int, int, const double*);
template OfxStatus PropertySet::suiteSet<const char*>(const char*, int, int, const char* const*);
template OfxStatus PropertySet::suiteSet<void*>(const char*, int, int, void* const*);
template OfxStatus PropertySet::suiteGet<int>(const char*, int, int, int*);
template OfxStatus PropertySet::suiteGet<double>(const char*, int, int, double*);
template OfxStatus PropertySet::suiteGet<char*>(const char*, int, int, char**);
template OfxStatus PropertySet::suiteGet<void*>(const char*, int, int, void**);

}  // namespace ofxhost
