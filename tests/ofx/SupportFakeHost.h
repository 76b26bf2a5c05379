/*
 * Implements the host side of the OFX C suites over plain records in memory. Suite calls carry
 * opaque handles, which are cast back to Props, FakeEffect or FakeClip records; the test must keep
 * those records alive while a handle is in use. Property calls pass through setValue, getValue and
 * getString, which check a type tag before touching a value. The suite functions have no host
 * argument, so those that need host state find it through currentHost(), set by the FakeHost
 * constructor and cleared by its destructor. Build the host first, then install it, and uninstall
 * it before it is destroyed.
 */
#ifndef TESTS_OFX_SUPPORT_FAKE_HOST_H
#define TESTS_OFX_SUPPORT_FAKE_HOST_H

// A small in-process host for the unit tests of the support library's core:
// typed property sets (with refusable properties), effects with clips and
// images, a multithread suite on std::thread and a recording message suite.
// Handles are pointers to the records below.  The host is reached only
// through the C suites, exactly as a real host would be; a test installs it
// with OfxPlugin::setHost and the load action, or directly into the suite
// pointers.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ofxsCore.h"

namespace supporttest {

/** One property set.  A property keeps the type of its first write. */
struct Props {
    // One property, with a vector for each value type. The type tag says which vector counts.
    struct Prop {
        char type = 0;  // 'p', 's', 'd' or 'i'
        std::vector<void*> p;
        std::vector<std::string> s;
        std::vector<double> d;
        std::vector<int> i;
        // An unwritten property has type 0 and falls to the default branch, where the empty int
        // vector gives 0.
        int size() const {
            switch (type) {
                case 'p':
                    return int(p.size());
                case 's':
                    return int(s.size());
                case 'd':
                    return int(d.size());
                default:
                    return int(i.size());
            }
        }
    };
    std::map<std::string, Prop> values;
    std::set<std::string> refused;  ///< writes answer kOfxStatErrUnknown
    std::set<std::string> illegal;  ///< writes answer kOfxStatErrValue

    bool has(const std::string& name) const { return values.count(name) != 0; }
    // The readers from here to pointer() are for test code. They use at(), so a missing name, a
    // bad index or a property of another type, whose vector is empty, throws std::out_of_range
    // instead of returning a default.
    std::string str(const std::string& name, int idx = 0) const { return values.at(name).s.at(idx); }
    int integer(const std::string& name, int idx = 0) const { return values.at(name).i.at(idx); }
    void* pointer(const std::string& name, int idx = 0) const { return values.at(name).p.at(idx); }
    // The four vector setters are for preparing records. They replace the whole value and may
    // change its type, and they skip the refused and illegal sets, which act on suite writes
    // alone.
    void setStr(const std::string& name, std::vector<std::string> v) {
        values[name].type = 's';
        values[name].s = std::move(v);
    }
    void setInt(const std::string& name, std::vector<int> v) {
        values[name].type = 'i';
        values[name].i = std::move(v);
    }
    void setDouble(const std::string& name, std::vector<double> v) {
        values[name].type = 'd';
        values[name].d = std::move(v);
    }
    void setPointer(const std::string& name, std::vector<void*> v) {
        values[name].type = 'p';
        values[name].p = std::move(v);
    }
};

// P and H are inverse casts between a record and its handle. Nothing checks that a handle really
// came from a Props.
inline Props* P(OfxPropertySetHandle h) {
    return reinterpret_cast<Props*>(h);
}
inline OfxPropertySetHandle H(Props* p) {
    return reinterpret_cast<OfxPropertySetHandle>(p);
}

// Shared body of the four suite setters. The caller passes a tag and a member pointer that must
// belong together, such as 'i' with &Prop::i, because the tag is what later reads are checked
// against.
template <class T>
OfxStatus setValue(OfxPropertySetHandle h, const char* name, int idx, char type,
                   std::vector<T> Props::Prop::*field, T value) {
    Props* props = P(h);
    if (!props || idx < 0) return kOfxStatErrBadHandle;
    // Tested before the map is touched, so a refused or illegal write leaves no entry behind and
    // has() stays false. A name in both sets answers as refused.
    if (props->refused.count(name)) return kOfxStatErrUnknown;
    if (props->illegal.count(name)) return kOfxStatErrValue;
    Props::Prop& prop = props->values[name];
    // A type of 0 means the entry was just created, so this write decides the type.
    if (prop.type && prop.type != type) return kOfxStatErrValue;
    prop.type = type;
    auto& vec = prop.*field;
    // Writing past the end fills the gap with default values: index 2 on an empty int property
    // gives {0, 0, v}.
    if (std::size_t(idx) >= vec.size()) vec.resize(std::size_t(idx) + 1);
    vec[std::size_t(idx)] = value;
    return kOfxStatOK;
}

// Shared body of the typed getters. An unknown name, a wrong type and a bad index each have their
// own status, and out is written only on success.
template <class T>
OfxStatus getValue(OfxPropertySetHandle h, const char* name, int idx, char type,
                   std::vector<T> Props::Prop::*field, T* out) {
    Props* props = P(h);
    if (!props) return kOfxStatErrBadHandle;
    auto it = props->values.find(name);
    if (it == props->values.end()) return kOfxStatErrUnknown;
    if (it->second.type != type) return kOfxStatErrValue;
    const auto& vec = it->second.*field;
    if (idx < 0 || std::size_t(idx) >= vec.size()) return kOfxStatErrBadIndex;
    *out = vec[std::size_t(idx)];
    return kOfxStatOK;
}

// Strings are handed out as pointers into the host's own storage, as hosts do.
inline OfxStatus getString(OfxPropertySetHandle h, const char* name, int idx, char** out) {
    Props* props = P(h);
    if (!props) return kOfxStatErrBadHandle;
    auto it = props->values.find(name);
    if (it == props->values.end()) return kOfxStatErrUnknown;
    if (it->second.type != 's') return kOfxStatErrValue;
    // The pointer handed out below is the string's own buffer, so it is good only until that
    // property is rewritten or reset, or its record is destroyed.
    if (idx < 0 || std::size_t(idx) >= it->second.s.size()) return kOfxStatErrBadIndex;
    *out = const_cast<char*>(it->second.s[std::size_t(idx)].c_str());
    return kOfxStatOK;
}

// Builds the suite table from lambdas without captures, which convert to the plain function
// pointers the C struct needs. The table starts zeroed, so entries not assigned here stay null and
// can't be called.
inline OfxPropertySuiteV1 makePropertySuite() {
    OfxPropertySuiteV1 s{};
    s.propSetPointer = [](OfxPropertySetHandle h, const char* n, int i, void* v) {
        return setValue<void*>(h, n, i, 'p', &Props::Prop::p, v);
    };
    s.propSetString = [](OfxPropertySetHandle h, const char* n, int i, const char* v) {
        // A null string is stored as an empty one, since std::string can't be built from a null
        // pointer.
        return setValue<std::string>(h, n, i, 's', &Props::Prop::s, v ? v : "");
    };
    s.propSetDouble = [](OfxPropertySetHandle h, const char* n, int i, double v) {
        return setValue<double>(h, n, i, 'd', &Props::Prop::d, v);
    };
    s.propSetInt = [](OfxPropertySetHandle h, const char* n, int i, int v) {
        return setValue<int>(h, n, i, 'i', &Props::Prop::i, v);
    };
    s.propGetPointer = [](OfxPropertySetHandle h, const char* n, int i, void** v) {
        return getValue<void*>(h, n, i, 'p', &Props::Prop::p, v);
    };
    s.propGetString = &getString;
    s.propGetDouble = [](OfxPropertySetHandle h, const char* n, int i, double* v) {
        return getValue<double>(h, n, i, 'd', &Props::Prop::d, v);
    };
    s.propGetInt = [](OfxPropertySetHandle h, const char* n, int i, int* v) {
        return getValue<int>(h, n, i, 'i', &Props::Prop::i, v);
    };
    // Removes the property altogether instead of restoring a default, so its type is forgotten and
    // the next write may choose another.
    s.propReset = [](OfxPropertySetHandle h, const char* n) {
        return P(h)->values.erase(n) ? kOfxStatOK : kOfxStatErrUnknown;
    };
    s.propGetDimension = [](OfxPropertySetHandle h, const char* n, int* count) {
        auto it = P(h)->values.find(n);
        // A property that was never written is unknown; it does not report a count of 0.
        if (it == P(h)->values.end()) return kOfxStatErrUnknown;
        *count = it->second.size();
        return kOfxStatOK;
    };
    return s;
}

/** An image the host hands out: its properties and the pixels they point at. */
struct FakeImage {
    // The data pointer stored in props points into pixels, so resizing that vector would leave the
    // property dangling.
    Props props;
    std::vector<unsigned char> pixels;
};

struct FakeClip {
    Props props;
    // The clip keeps ownership: clipGetImage passes out only a handle to the image's properties.
    std::unique_ptr<FakeImage> image;  ///< handed out by clipGetImage; null: kOfxStatFailed
};

struct FakeEffect {
    Props props;
    std::map<std::string, std::unique_ptr<FakeClip>> clips;
    std::set<std::string> refusedClips;  ///< clipDefine answers kOfxStatErrExists
};

struct FakeHost;
// Declared ahead of their definitions because the FakeHost constructor uses both functions.
inline FakeHost*& currentHost();
inline OfxStatus recordMessage(void*, const char* type, const char* id, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/** The host.  One at a time is current: the suites are plain C functions. */
struct FakeHost {
    Props hostProps;
    OfxHost record{};
    OfxPropertySuiteV1 propSuite = makePropertySuite();
    OfxImageEffectSuiteV1 effectSuite{};
    // Stays zeroed: the suite can be fetched, but it has no functions to call.
    OfxParameterSuiteV1 paramSuite{};
    OfxMultiThreadSuiteV1 threadSuite{};
    OfxMessageSuiteV1 messageSuite{};
    // Names for which fetchSuite answers null. Fill it before the load action or install, since
    // both read it at that moment.
    std::set<std::string> missingSuites;
    std::atomic<int> imagesReleased{0};
    // Atomic because the worker threads of multiThread increment it themselves.
    std::atomic<int> threadsRun{0};
    unsigned int numCPUs = 4;
    std::vector<std::string> messages;  ///< "type|id|text"

    FakeHost() {
        // A newly built host takes over as the current one, so two hosts should not be alive
        // together.
        currentHost() = this;
        record.host = H(&hostProps);
        record.fetchSuite = [](OfxPropertySetHandle, const char* name, int version) -> const void* {
            FakeHost* self = currentHost();
            const std::string n(name);
            // Tested before the names below, so a test can withdraw a suite that the host
            // otherwise offers. Any version other than 1 also yields null.
            if (self->missingSuites.count(n)) return nullptr;
            if (n == kOfxPropertySuite && version == 1) return &self->propSuite;
            if (n == kOfxImageEffectSuite && version == 1) return &self->effectSuite;
            if (n == kOfxParameterSuite && version == 1) return &self->paramSuite;
            if (n == kOfxMultiThreadSuite && version == 1) return &self->threadSuite;
            if (n == kOfxMessageSuite && version == 1) return &self->messageSuite;
            return nullptr;
        };
        effectSuite.getPropertySet = [](OfxImageEffectHandle e, OfxPropertySetHandle* out) {
            *out = H(&effect(e)->props);
            return kOfxStatOK;
        };
        // The effect's own address doubles as its parameter set handle.
        effectSuite.getParamSet = [](OfxImageEffectHandle e, OfxParamSetHandle* out) {
            *out = reinterpret_cast<OfxParamSetHandle>(effect(e));
            return kOfxStatOK;
        };
        effectSuite.clipDefine = [](OfxImageEffectHandle e, const char* name, OfxPropertySetHandle* out) {
            FakeEffect* fx = effect(e);
            if (fx->refusedClips.count(name)) return kOfxStatErrExists;
            auto& clip = fx->clips[name];
            // Defining a name again replaces the clip, which destroys the old record and
            // invalidates handles to it.
            clip = std::make_unique<FakeClip>();
            *out = H(&clip->props);
            return kOfxStatOK;
        };
        effectSuite.clipGetHandle = [](OfxImageEffectHandle e, const char* name, OfxImageClipHandle* clip,
                                       OfxPropertySetHandle* props) {
            auto it = effect(e)->clips.find(name);
            if (it == effect(e)->clips.end()) return kOfxStatErrUnknown;
            *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
            // The caller may pass null when it wants only the clip handle.
            if (props) *props = H(&it->second->props);
            return kOfxStatOK;
        };
        // Ignores time and region: each call for a clip gives the same image.
        effectSuite.clipGetImage = [](OfxImageClipHandle c, OfxTime, const OfxRectD*,
                                      OfxPropertySetHandle* out) {
            FakeClip* clip = reinterpret_cast<FakeClip*>(c);
            if (!clip->image) return kOfxStatFailed;
            *out = H(&clip->image->props);
            return kOfxStatOK;
        };
        // Only counts. The image stays with its clip, so a test can check that each fetched image
        // was released.
        effectSuite.clipReleaseImage = [](OfxPropertySetHandle) {
            ++currentHost()->imagesReleased;
            return kOfxStatOK;
        };
        effectSuite.abort = [](OfxImageEffectHandle) { return 0; };
        threadSuite.multiThread = [](OfxThreadFunctionV1 func, unsigned int n, void* arg) {
            std::vector<std::thread> threads;
            // Starts exactly n threads, whatever numCPUs says. The copy capture gives each its own
            // index: n = 3 runs func with 0, 1 and 2 and adds 3 to threadsRun.
            for (unsigned int i = 0; i < n; ++i)
                threads.emplace_back([=] {
                    ++currentHost()->threadsRun;
                    func(i, n, arg);
                });
            // Joining before the return keeps the caller's arg valid for as long as the workers
            // use it.
            for (auto& t : threads) t.join();
            return kOfxStatOK;
        };
        threadSuite.multiThreadNumCPUs = [](unsigned int* n) {
            *n = currentHost()->numCPUs;
            return kOfxStatOK;
        };
        messageSuite.message = &recordMessage;
    }
    ~FakeHost() { currentHost() = nullptr; }
    // A copy would be wrong because record.host points at this object's own hostProps.
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    static FakeEffect* effect(OfxImageEffectHandle e) { return reinterpret_cast<FakeEffect*>(e); }
    static OfxImageEffectHandle handle(FakeEffect& e) { return reinterpret_cast<OfxImageEffectHandle>(&e); }

    /** Points the support library's suite pointers straight at this host (no load action). */
    void install() {
        OFX::Private::gHost = &record;
        OFX::Private::gPropSuite = &propSuite;
        OFX::Private::gEffectSuite = &effectSuite;
        // Since install bypasses fetchSuite, the multithread suite is the only one for which
        // missingSuites counts here.
        OFX::Private::gThreadSuite = missingSuites.count(kOfxMultiThreadSuite) ? nullptr : &threadSuite;
        OFX::Private::gMessageSuite = &messageSuite;
    }
    /** Clears the suite pointers that install set. */
    static void uninstall() {
        // Touches only the library's pointers, so it works without a live host.
        OFX::Private::gHost = nullptr;
        OFX::Private::gPropSuite = nullptr;
        OFX::Private::gEffectSuite = nullptr;
        OFX::Private::gThreadSuite = nullptr;
        OFX::Private::gMessageSuite = nullptr;
    }

    /** An effect instance record with the context property set. */
    static std::unique_ptr<FakeEffect> makeInstance(const char* context) {
        auto fx = std::make_unique<FakeEffect>();
        fx->props.setStr(kOfxImageEffectPropContext, {context});
        return fx;
    }

    /** A clip of an instance, connected, 32-bit float RGBA. */
    static FakeClip& addClip(FakeEffect& fx, const std::string& name) {
        // Reusing a name replaces the earlier clip. The new one has no image, so clipGetImage
        // fails until a test assigns one.
        auto& clip = fx.clips[name];
        clip = std::make_unique<FakeClip>();
        clip->props.setStr(kOfxImageEffectPropPixelDepth, {kOfxBitDepthFloat});
        clip->props.setStr(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
        clip->props.setInt(kOfxImageClipPropConnected, {1});
        return *clip;
    }

    /** Float RGBA image with the given bounds and row bytes (0: packed).  With
     * negative row bytes the data pointer addresses the first row, which lies at
     * the end of the buffer. */
    static std::unique_ptr<FakeImage> makeImage(OfxRectI bounds, int rowBytes = 0) {
        auto img = std::make_unique<FakeImage>();
        const int width = bounds.x2 - bounds.x1;
        const int height = bounds.y2 - bounds.y1;
        // Four float components of 4 bytes make 16 bytes a pixel, so a width of 10 gives 160.
        if (rowBytes == 0) rowBytes = width * 16;
        const int stride = rowBytes < 0 ? -rowBytes : rowBytes;
        // The extra byte keeps the buffer non-empty, so the data pointer can be valid even for
        // empty bounds. A negative height counts as 0.
        img->pixels.assign(std::size_t(stride) * std::size_t(height > 0 ? height : 0) + 1, 0);
        unsigned char* data = img->pixels.data();
        // With 4 rows and rowBytes -160, data starts at byte 480, and adding rowBytes for each
        // further row ends at byte 0.
        if (rowBytes < 0 && height > 0) data += std::size_t(stride) * std::size_t(height - 1);
        img->props.setPointer(kOfxImagePropData, {data});
        img->props.setInt(kOfxImagePropBounds, {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
        img->props.setInt(kOfxImagePropRowBytes, {rowBytes});
        img->props.setStr(kOfxImageEffectPropPixelDepth, {kOfxBitDepthFloat});
        img->props.setStr(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
        return img;
    }
};

inline FakeHost*& currentHost() {
    // A static local of an inline function is one object for the whole program, so all source
    // files that include this header share the same current host.
    static FakeHost* host = nullptr;
    return host;
}

inline OfxStatus recordMessage(void*, const char* type, const char* id, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Text longer than 511 characters is cut to fit the buffer with its terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A null id is recorded as empty, so type "t" with text "x" gives "t||x".
    currentHost()->messages.push_back(std::string(type) + "|" + (id ? id : "") + "|" + text);
    return kOfxStatOK;
}

}  // namespace supporttest

#endif  // TESTS_OFX_SUPPORT_FAKE_HOST_H
