// The main entry of every plug-in: turns host actions into calls on the
// factory and the effect instance, and every exception into a status.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofxsImageEffect.h"
#include "ofxsImageEffectPrivate.h"

namespace OFX {
namespace Private {

namespace {

// Load count over all plug-ins of the binary: the first load fetches the
// suites and the host description, the last unload forgets them.
int gLoadCount = 0;

// Descriptors made by describe and describe-in-context live until the plug-in
// is unloaded, since the host may hold on to what they defined.
std::mutex gDescriptorMutex;  ///< guards gDescriptors
// Keyed by plug-in identifier, so unloading one plug-in leaves the descriptors of the others
// alone. The unique_ptr elements keep each descriptor at a fixed address while its vector grows,
// which the references from keepDescriptor rely on.
std::map<std::string, std::vector<std::unique_ptr<ImageEffectDescriptor>>> gDescriptors;

// Deduces the suite type from the global it fills. Suites arrive as pointers to const, while most
// of the globals are not const, hence the const_cast.
template <class S>
void fetchInto(S*& out, const char* name, int version, bool optional) {
    out = static_cast<S*>(const_cast<void*>(fetchSuite(name, version, optional)));
}

// Only forgets the pointers; the suites belong to the host. Each suite fetched in loadAction has
// to be reset here as well, or a stale pointer would outlive the last unload.
void clearSuites() {
    gEffectSuite = nullptr;
    gPropSuite = nullptr;
    gParamSuite = nullptr;
    gMemorySuite = nullptr;
    gThreadSuite = nullptr;
    gMessageSuite = nullptr;
    gMessageSuiteV2 = nullptr;
    gProgressSuiteV1 = nullptr;
    gProgressSuiteV2 = nullptr;
    gTimeLineSuite = nullptr;
    gParametricParameterSuite = nullptr;
    gInteractSuite = nullptr;
    gDrawSuite = nullptr;
}

void loadAction() {
    // With two plug-ins in the binary the first load takes the count from 0 to 1 and fetches, and
    // the second takes it to 2 and returns here. The unloads bring it back to 1 and then 0, and
    // only the last one clears.
    if (gLoadCount++ > 0) return;
    try {
        // Property, image effect and parameter suites are indispensable; the
        // others are used where present.
        fetchInto(gPropSuite, kOfxPropertySuite, 1, false);
        fetchInto(gEffectSuite, kOfxImageEffectSuite, 1, false);
        fetchInto(gParamSuite, kOfxParameterSuite, 1, false);
        fetchInto(gMemorySuite, kOfxMemorySuite, 1, true);
        fetchInto(gThreadSuite, kOfxMultiThreadSuite, 1, true);
        fetchInto(gMessageSuite, kOfxMessageSuite, 1, true);
        // Versions 1 and 2 of the message and progress suites are kept side by side, because a
        // host may offer just one of them.
        fetchInto(gMessageSuiteV2, kOfxMessageSuite, 2, true);
        fetchInto(gProgressSuiteV1, kOfxProgressSuite, 1, true);
        fetchInto(gProgressSuiteV2, kOfxProgressSuite, 2, true);
        fetchInto(gTimeLineSuite, kOfxTimeLineSuite, 1, true);
        fetchInto(gParametricParameterSuite, kOfxParametricParameterSuite, 1, true);
        fetchInto(gInteractSuite, kOfxInteractSuite, 1, true);
        // This global points to const, so it is filled directly, without the const_cast in
        // fetchInto.
        gDrawSuite = static_cast<const OfxDrawSuiteV1*>(fetchSuite(kOfxDrawSuite, 1, true));
        fetchHostDescription();
    } catch (...) {
        // Puts everything back as it was before the call, so a later load starts from zero and
        // fetches again instead of returning early with half the suites.
        --gLoadCount;
        clearSuites();
        clearHostDescription();
        throw;
    }
}

// Serves both the unload action and a load that failed in the factory; the two must undo the same
// things.
void unloadAction(const std::string& uid) {
    {
        std::lock_guard<std::mutex> lock(gDescriptorMutex);
        // Destroys the plug-in's descriptors together with the clip descriptors they own, while
        // the suites are still set. An identifier that was never described is simply not found.
        gDescriptors.erase(uid);
    }
    // The first test keeps a surplus unload from taking the count below zero, which would make the
    // next load miscount.
    if (gLoadCount > 0 && --gLoadCount == 0) {
        clearSuites();
        clearHostDescription();
    }
}

// Takes ownership and returns a reference that stays good after the lock is released, until
// unloadAction removes the identifier. Describing again adds another descriptor and leaves the
// earlier ones in place.
ImageEffectDescriptor& keepDescriptor(const std::string& uid, std::unique_ptr<ImageEffectDescriptor> desc) {
    std::lock_guard<std::mutex> lock(gDescriptorMutex);
    auto& list = gDescriptors[uid];
    list.push_back(std::move(desc));
    return *list.back();
}

OfxPointD readRenderScale(const PropertySet& in) {
    // Full scale is the fallback when the host sends fewer than two values; a lone x is not used.
    OfxPointD scale{1.0, 1.0};
    if (in.propGetDimension(kOfxImageEffectPropRenderScale, false) >= 2) {
        scale.x = in.propGetDouble(kOfxImageEffectPropRenderScale, 0);
        scale.y = in.propGetDouble(kOfxImageEffectPropRenderScale, 1);
    }
    return scale;
}

OfxRectI readRenderWindow(const PropertySet& in) {
    // The four values are x1, y1, x2 and y2, in that order. Unlike the render scale they have no
    // fallback, since rendering has no sensible window to assume.
    return OfxRectI{
        in.propGetInt(kOfxImageEffectPropRenderWindow, 0), in.propGetInt(kOfxImageEffectPropRenderWindow, 1),
        in.propGetInt(kOfxImageEffectPropRenderWindow, 2), in.propGetInt(kOfxImageEffectPropRenderWindow, 3)};
}

// A missing field and a name the mapping does not know both become eFieldNone. Only the mapping's
// TypeRequest is caught; other errors still reach the main entry.
FieldEnum readField(const PropertySet& in) {
    const std::string field = in.propGetString(kOfxImageEffectPropFieldToRender, 0, false);
    if (field.empty()) return eFieldNone;
    try {
        return mapStrToFieldEnum(field);
    } catch (const Exception::TypeRequest&) {
        return eFieldNone;
    }
}

bool readOptionalFlag(const PropertySet& in, const char* property) {
    // Any nonzero value counts as set. The false lets a host leave the property out without
    // failing the action.
    return in.propGetInt(property, 0, false) != 0;
}

RenderArguments readRenderArguments(const PropertySet& in) {
    RenderArguments args;
    args.time = in.propGetDouble(kOfxPropTime);
    args.renderScale = readRenderScale(in);
    args.renderWindow = readRenderWindow(in);
    args.fieldToRender = readField(in);
    args.sequentialRenderStatus = readOptionalFlag(in, kOfxImageEffectPropSequentialRenderStatus);
    args.interactiveRenderStatus = readOptionalFlag(in, kOfxImageEffectPropInteractiveRenderStatus);
    args.renderQualityDraft = readOptionalFlag(in, kOfxImageEffectPropRenderQualityDraft);
    // GPU render extension: a queue or stream only counts while its mode is enabled.
    args.isEnabledOpenCLRender = readOptionalFlag(in, kOfxImageEffectPropOpenCLEnabled);
    args.isEnabledCudaRender = readOptionalFlag(in, kOfxImageEffectPropCudaEnabled);
    args.isEnabledMetalRender = readOptionalFlag(in, kOfxImageEffectPropMetalEnabled);
    // When a mode is off, its pointer is not even read and keeps the default from RenderArguments.
    // ImageProcessor::setGPURenderArgs applies the same rule when it copies these values.
    if (args.isEnabledOpenCLRender)
        args.pOpenCLCmdQ = in.propGetPointer(kOfxImageEffectPropOpenCLCommandQueue, 0, false);
    if (args.isEnabledCudaRender)
        args.pCudaStream = in.propGetPointer(kOfxImageEffectPropCudaStream, 0, false);
    if (args.isEnabledMetalRender)
        args.pMetalCmdQ = in.propGetPointer(kOfxImageEffectPropMetalCommandQueue, 0, false);
    return args;
}

// The reason is required: a missing one fails the action, as it decides how the plug-in reads the
// change.
InstanceChangeReason readReason(const PropertySet& in) {
    return mapToInstanceChangedReason(in.propGetString(kOfxPropChangeReason));
}

OfxStatus createInstanceAction(PluginFactory& factory, OfxImageEffectHandle handle) {
    PropertySet props(effectPropertySet(handle));
    const ContextEnum context = mapToContextEnum(props.propGetString(kOfxImageEffectPropContext));
    // Held by the unique_ptr until the host has the pointer: if storing it throws, the instance is
    // deleted and the exception becomes the status.
    std::unique_ptr<ImageEffect> instance(factory.createInstance(handle, context));
    if (!instance) return kOfxStatFailed;
    // Published only once fully constructed, so that a failed construction
    // never leaves a dangling pointer behind in the instance.
    props.propSetPointer(kOfxPropInstanceData, instance.get());
    // Ownership now rests with the host's instance data property; destroyInstanceAction takes it
    // back and deletes.
    instance.release();
    return kOfxStatOK;
}

OfxStatus destroyInstanceAction(OfxImageEffectHandle handle) {
    ImageEffect* instance = retrieveImageEffectPointer(handle);
    // An effect without instance data was never created or is already destroyed, so a second
    // destroy is answered with a bad handle and does not delete twice.
    if (!instance) return kOfxStatErrBadHandle;
    // Cleared before the delete, so that a lookup made while the destructor runs finds no instance
    // instead of one that is half destroyed.
    PropertySet(effectPropertySet(handle)).propSetPointer(kOfxPropInstanceData, nullptr, false);
    delete instance;
    return kOfxStatOK;
}

// Translates one action into one call on the effect: read the in arguments, call, then write the
// answer to the out arguments. kOfxStatOK means the effect gave an answer, and
// kOfxStatReplyDefault leaves the host to its own default. Errors travel as exceptions up to
// mainEntryStr.
OfxStatus instanceAction(ImageEffect& effect, const std::string& action, const PropertySet& in,
                         OfxPropertySetHandle outHandle) {
    PropertySet out(outHandle);
    if (action == kOfxImageEffectActionRender) {
        // render returns nothing; a failed render has to throw to reach the host as an error
        // status.
        effect.render(readRenderArguments(in));
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionIsIdentity) {
        IsIdentityArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        args.fieldToRender = readField(in);
        args.renderWindow = readRenderWindow(in);
        args.renderScale = readRenderScale(in);
        Clip* clip = nullptr;
        // Starts at the requested time, so an effect that only picks a clip passes the same frame
        // through. Asked at time 10, it yields frame 10 of that clip, or frame 9 if it sets
        // identityTime to 9.
        double identityTime = args.time;
        // Returning true without choosing a clip counts as no identity, because the reply needs a
        // clip name.
        if (effect.isIdentity(args, clip, identityTime) && clip) {
            out.propSetString(kOfxPropName, clip->name());
            out.propSetDouble(kOfxPropTime, identityTime);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetClipPreferences) {
        ClipPreferencesSetter setter(outHandle);
        effect.getClipPreferences(setter);
        // The setter writes to the out arguments itself and remembers whether it did; if the
        // effect set nothing, the host applies its default preferences.
        return setter.didSetSomething() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxActionInstanceChanged) {
        InstanceChangedArgs args;
        args.reason = readReason(in);
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readRenderScale(in);
        const std::string type = in.propGetString(kOfxPropType);
        const std::string name = in.propGetString(kOfxPropName);
        // A change to something that is neither a parameter nor a clip is accepted and ignored,
        // still with kOfxStatOK.
        if (type == kOfxTypeParameter)
            effect.changedParam(args, name);
        else if (type == kOfxTypeClip)
            effect.changedClip(args, name);
        return kOfxStatOK;
    }
    if (action == kOfxActionBeginInstanceChanged) {
        effect.beginChanged(readReason(in));
        return kOfxStatOK;
    }
    if (action == kOfxActionEndInstanceChanged) {
        effect.endChanged(readReason(in));
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetRegionOfDefinition) {
        RegionOfDefinitionArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readRenderScale(in);
        OfxRectD rod{0, 0, 0, 0};
        // When the effect declines, the zero rectangle is dropped and the host works out its
        // default region; nothing is written to the out arguments.
        if (!effect.getRegionOfDefinition(args, rod)) return kOfxStatReplyDefault;
        // The host expects the order x1, y1, x2, y2, the same as readRenderWindow reads.
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.x1, 0);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.y1, 1);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.x2, 2);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.y2, 3);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetRegionsOfInterest) {
        RegionsOfInterestArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readRenderScale(in);
        // The region of interest is required, so one missing value fails the action before the
        // effect is asked.
        args.regionOfInterest = OfxRectD{in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 0),
                                         in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 1),
                                         in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 2),
                                         in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 3)};
        RegionOfInterestSetter setter(outHandle);
        effect.getRegionsOfInterest(args, setter);
        return setter.didSetSomething() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetFramesNeeded) {
        FramesNeededArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        FramesNeededSetter setter(outHandle);
        effect.getFramesNeeded(args, setter);
        return setter.didSetSomething() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetTimeDomain) {
        OfxRangeD range{0, 0};
        // As with the region of definition, declining writes nothing, so the placeholder range 0
        // to 0 never reaches the host.
        if (!effect.getTimeDomain(range)) return kOfxStatReplyDefault;
        out.propSetDouble(kOfxImageEffectPropFrameRange, range.min, 0);
        out.propSetDouble(kOfxImageEffectPropFrameRange, range.max, 1);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionBeginSequenceRender) {
        BeginSequenceRenderArguments args;
        // First and last frame are required, while the step below may be absent.
        args.frameRange = OfxRangeD{in.propGetDouble(kOfxImageEffectPropFrameRange, 0),
                                    in.propGetDouble(kOfxImageEffectPropFrameRange, 1)};
        args.frameStep = in.propGetDouble(kOfxImageEffectPropFrameStep, 0, false);
        args.isInteractive = readOptionalFlag(in, kOfxPropIsInteractive);
        args.renderScale = readRenderScale(in);
        args.sequentialRenderStatus = readOptionalFlag(in, kOfxImageEffectPropSequentialRenderStatus);
        args.interactiveRenderStatus = readOptionalFlag(in, kOfxImageEffectPropInteractiveRenderStatus);
        effect.beginSequenceRender(args);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionEndSequenceRender) {
        // Unlike the begin action, no frame range or step is read here.
        EndSequenceRenderArguments args;
        args.isInteractive = readOptionalFlag(in, kOfxPropIsInteractive);
        args.renderScale = readRenderScale(in);
        args.sequentialRenderStatus = readOptionalFlag(in, kOfxImageEffectPropSequentialRenderStatus);
        args.interactiveRenderStatus = readOptionalFlag(in, kOfxImageEffectPropInteractiveRenderStatus);
        effect.endSequenceRender(args);
        return kOfxStatOK;
    }
    if (action == kOfxActionPurgeCaches) {
        effect.purgeCaches();
        return kOfxStatOK;
    }
    if (action == kOfxActionSyncPrivateData) {
        effect.syncPrivateData();
        return kOfxStatOK;
    }
    if (action == kOfxActionBeginInstanceEdit) {
        effect.beginEdit();
        return kOfxStatOK;
    }
    if (action == kOfxActionEndInstanceEdit) {
        effect.endEdit();
        return kOfxStatOK;
    }
    // Reached by actions this function does not know; the default reply keeps a host with newer
    // actions working.
    return kOfxStatReplyDefault;
}

}  // namespace

// Either returns a property set that is not null or throws, so callers wrap the result without a
// check of their own.
OfxPropertySetHandle effectPropertySet(OfxImageEffectHandle handle) {
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(effectSuite().getPropertySet(handle, &props), "getPropertySet of an effect");
    if (!props) throw Exception::Suite(kOfxStatErrBadHandle, "getPropertySet of an effect");
    return props;
}

OfxParamSetHandle effectParamSet(OfxImageEffectHandle handle) {
    // A refusal by the host is thrown. ImageEffectDescriptor calls this to build its
    // ParamSetDescriptor base, so a failure there stops the descriptor from being made.
    OfxParamSetHandle params = nullptr;
    throwSuiteStatusException(effectSuite().getParamSet(handle, &params), "getParamSet of an effect");
    return params;
}

OfxImageEffectSuiteV1& effectSuite() {
    // The pointer is set only between a successful load and the last unload. Outside that span
    // this throws, so the reference returned is not made from a null pointer.
    if (!gEffectSuite) throwHostMissingSuiteException(kOfxImageEffectSuite);
    return *gEffectSuite;
}

// Null means that there is no handle or no instance stored on it; a handle the host rejects throws
// instead. Overlay interacts use this too, to find the effect they belong to.
ImageEffect* retrieveImageEffectPointer(OfxImageEffectHandle handle) {
    if (!handle) return nullptr;
    PropertySet props(effectPropertySet(handle));
    return static_cast<ImageEffect*>(props.propGetPointer(kOfxPropInstanceData, 0, false));
}

// Being noexcept, it must turn every exception into a status here, as one that escaped would end
// the host process. Load, unload, describe, create and destroy are handled first, since they do
// not act on an existing instance; the rest go to instanceAction.
OfxStatus mainEntryStr(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const char* uid) noexcept {
    try {
        // Both strings are tested before use, because building a std::string from a null pointer
        // is undefined.
        if (!action || !uid) return kOfxStatErrBadHandle;
        PluginFactory* factory = findFactory(uid);
        if (!factory) return kOfxStatErrUnknown;
        const std::string act(action);
        // The image effect API passes effect handles for every action but load and unload.
        OfxImageEffectHandle effectHandle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));

        if (act == kOfxActionLoad) {
            // Outside the inner try on purpose: when loadAction itself fails it has already taken
            // back its count, and running unloadAction as well would lower the count twice and
            // could clear suites another plug-in still uses.
            loadAction();
            try {
                factory->load();
            } catch (...) {
                // The host does not unload a plug-in whose load failed.
                unloadAction(uid);
                throw;
            }
            return kOfxStatOK;
        }
        if (act == kOfxActionUnload) {
            // The factory goes first, while the suites and its descriptors are still there for its
            // own cleanup.
            factory->unload();
            unloadAction(uid);
            return kOfxStatOK;
        }
        if (act == kOfxActionDescribe) {
            // Stored before describe runs, so whatever it defines with the host stays backed by a
            // living descriptor, even if describe throws halfway.
            auto& desc = keepDescriptor(uid, std::make_unique<ImageEffectDescriptor>(effectHandle));
            factory->describe(desc);
            return kOfxStatOK;
        }
        if (act == kOfxImageEffectActionDescribeInContext) {
            // The context is read before a descriptor is made, so a missing context fails the
            // action without adding one to the list.
            const ContextEnum context =
                mapToContextEnum(PropertySet(inArgs).propGetString(kOfxImageEffectPropContext));
            auto& desc = keepDescriptor(uid, std::make_unique<ImageEffectDescriptor>(effectHandle));
            factory->describeInContext(desc, context);
            return kOfxStatOK;
        }
        if (act == kOfxActionCreateInstance) return createInstanceAction(*factory, effectHandle);
        if (act == kOfxActionDestroyInstance) return destroyInstanceAction(effectHandle);

        // Everything from here on needs a live instance, so even an action instanceAction does not
        // know gets a bad handle when there is none.
        ImageEffect* effect = retrieveImageEffectPointer(effectHandle);
        if (!effect) return kOfxStatErrBadHandle;
        return instanceAction(*effect, act, PropertySet(inArgs), outArgs);
    } catch (...) {
        return statusOfCurrentException();
    }
}

}  // namespace Private
}  // namespace OFX
