// The property suite: every call lands on the PropertySet behind the handle.
#include "Suites.h"
#include "ofxhost/PropertySet.h"

namespace ofxhost {

namespace {

// Treats the single value as an array of one: the address of this function's own parameter goes to
// suiteSet with the caller's index and a count of 1. That address is valid only until the call
// returns.
template <typename T>
OfxStatus setOne(OfxPropertySetHandle h, const char* name, int index, T value) {
    return guarded([&] {
        PropertySet* set = PropertySet::fromHandle(h);
        // A handle that fromHandle turns into null ends here with the bad-handle status, before
        // the name, index or value is used.
        return set ? set->suiteSet<T>(name, index, 1, &value) : kOfxStatErrBadHandle;
    });
}

// Writes from index 0, so a count of 3 addresses elements 0 to 2. The count and the pointer reach
// suiteSet as the caller gave them.
template <typename T>
OfxStatus setMany(OfxPropertySetHandle h, const char* name, int count, const T* values) {
    return guarded([&] {
        PropertySet* set = PropertySet::fromHandle(h);
        return set ? set->suiteSet<T>(name, 0, count, values) : kOfxStatErrBadHandle;
    });
}

// The caller's pointer serves as a one-element destination, so the result goes straight to the
// caller and the return value carries only the status.
template <typename T>
OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, T* value) {
    return guarded([&] {
        PropertySet* set = PropertySet::fromHandle(h);
        return set ? set->suiteGet<T>(name, index, 1, value) : kOfxStatErrBadHandle;
    });
}

// The int means something different here than in getOne: 2 becomes suiteGet(name, 0, 2, values),
// where getOne would pass (name, 2, 1, value).
template <typename T>
OfxStatus getMany(OfxPropertySetHandle h, const char* name, int count, T* values) {
    return guarded([&] {
        PropertySet* set = PropertySet::fromHandle(h);
        return set ? set->suiteGet<T>(name, 0, count, values) : kOfxStatErrBadHandle;
    });
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    return setOne<void*>(h, n, i, v);
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    return setOne<const char*>(h, n, i, v);
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
    return setOne<double>(h, n, i, v);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
    return setOne<int>(h, n, i, v);
}
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    return setMany<void*>(h, n, c, v);
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    return setMany<const char*>(h, n, c, v);
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    return setMany<double>(h, n, c, v);
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    return setMany<int>(h, n, c, v);
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
    return getOne<void*>(h, n, i, v);
}
// Strings are read as char* but set as const char*, following the suite's signatures, so
// PropertySet needs suiteGet for the one type and suiteSet for the other.
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
    return getOne<char*>(h, n, i, v);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
    return getOne<double>(h, n, i, v);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
    return getOne<int>(h, n, i, v);
}
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
    return getMany<void*>(h, n, c, v);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
    return getMany<char*>(h, n, c, v);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
    return getMany<double>(h, n, c, v);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
    return getMany<int>(h, n, c, v);
}

// Takes no index: the reset is asked for the property as a whole.
OfxStatus propReset(OfxPropertySetHandle h, const char* n) {
    return guarded([&] {
        PropertySet* set = PropertySet::fromHandle(h);
        return set ? set->suiteReset(n) : kOfxStatErrBadHandle;
    });
}

OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* count) {
    return guarded([&] {
        PropertySet* set = PropertySet::fromHandle(h);
        return set ? set->suiteDimension(n, count) : kOfxStatErrBadHandle;
    });
}

// The entries are matched to the struct's fields by position, so their order must be that of
// OfxPropertySuiteV1. The compiler can't catch every swap: propGetInt and propGetIntN, for one,
// have the same signature, though one int is an index and the other a count.
const OfxPropertySuiteV1 kSuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,    propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,   propReset,       propGetDimension,
};

}  // namespace

// Every caller gets the same constant table, which has static storage: the pointer stays valid
// while the host's code is loaded and must not be freed.
const OfxPropertySuiteV1* propertySuite() {
    return &kSuite;
}

}  // namespace ofxhost
