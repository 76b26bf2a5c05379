#ifndef OFXS_IMAGE_EFFECT_H
#define OFXS_IMAGE_EFFECT_H

// Image effect classes of the support library: the plug-in factories and the
// plug-in list, the host description, effect and clip descriptors, the effect
// instance with its clips and images, and the argument records of the actions.

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofxsCore.h"
#include "ofxsMessage.h"
#include "ofxsParam.h"

namespace OFX {

class ImageEffect;
class ImageEffectDescriptor;
class EffectOverlayDescriptor;
class OverlayInteract;

/** A factory of one plug-in.  The plug-in creates its factories in
 * Plugin::getPluginIDs; they live until the process ends.  Virtual slot order:
 * load, unload, describe, describeInContext, createInstance, getID, getUID,
 * getMajorVersion, getMinorVersion, getMainEntry, destructor. */
class PluginFactory {
  public:
    virtual void load() {}
    virtual void unload() {}
    virtual void describe(ImageEffectDescriptor& desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string& getID() const = 0;
    virtual const std::string& getUID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
    virtual ~PluginFactory() = default;
};

typedef std::vector<PluginFactory*> PluginFactoryArray;

namespace Plugin {
/** Defined by the plug-in: appends its factories.  Called once, on the first
 * OfxGetNumberOfPlugins or OfxGetPlugin; an exception leaves zero plug-ins. */
void getPluginIDs(PluginFactoryArray& ids);
}  // namespace Plugin

namespace Private {
/** The main entry shared by all factories: runs one action for the plug-in
 * whose unique identifier is uid.  Never throws. */
OfxStatus mainEntryStr(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const char* uid) noexcept;

/** The effect instance stored in the instance's kOfxPropInstanceData, or null. */
ImageEffect* retrieveImageEffectPointer(OfxImageEffectHandle handle);
}  // namespace Private

/** Gives each factory class its own static main entry, keyed by the factory's
 * unique identifier (identifier followed by major and minor version).  One
 * factory object per class and process. */
template <class FACTORY>
class FactoryMainEntryHelper {
  protected:
    FactoryMainEntryHelper(const std::string& id, unsigned int verMaj, unsigned int verMin)
        : _id(id), _verMaj(verMaj), _verMin(verMin) {
        _uid = id + std::to_string(verMaj) + std::to_string(verMin);
    }
    virtual ~FactoryMainEntryHelper() = default;

    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                               OfxPropertySetHandle out) {
        return Private::mainEntryStr(action, handle, in, out, _uid.c_str());
    }

    std::string _id;
    unsigned int _verMaj;
    unsigned int _verMin;
    static std::string _uid;
};

template <class FACTORY>
std::string FactoryMainEntryHelper<FACTORY>::_uid;

/** Base of a plug-in's factory: supplies identifiers, versions and the main entry. */
template <class FACTORY>
class PluginFactoryHelper : public FactoryMainEntryHelper<FACTORY>, public PluginFactory {
  public:
    PluginFactoryHelper(const std::string& id, unsigned int verMaj, unsigned int verMin)
        : FactoryMainEntryHelper<FACTORY>(id, verMaj, verMin) {}

    const std::string& getID() const override { return this->_id; }
    const std::string& getUID() const override { return FactoryMainEntryHelper<FACTORY>::_uid; }
    unsigned int getMajorVersion() const override { return this->_verMaj; }
    unsigned int getMinorVersion() const override { return this->_verMin; }
    OfxPluginEntryPoint* getMainEntry() override { return &FactoryMainEntryHelper<FACTORY>::mainEntry; }
};

/** What the host says about itself, read once at the first load. */
struct ImageEffectHostDescription {
    int APIVersionMajor = 1;
    int APIVersionMinor = 0;
    std::string hostName;
    std::string hostLabel;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionMicro = 0;
    std::string versionLabel;
    bool hostIsBackground = false;
    bool supportsOverlays = false;
    bool supportsMultiResolution = false;
    bool supportsTiles = false;
    bool temporalClipAccess = false;
    bool supportsMultipleClipDepths = false;
    bool supportsMultipleClipPARs = false;
    bool supportsSetableFrameRate = false;
    bool supportsSetableFielding = false;
    bool supportsStringAnimation = false;
    bool supportsCustomInteract = false;
    bool supportsChoiceAnimation = false;
    bool supportsBooleanAnimation = false;
    bool supportsCustomAnimation = false;
    bool supportsParametricAnimation = false;
    bool supportsParametricParameter = false;  ///< the host offers the parametric parameter suite
    bool supportsRenderQualityDraft = false;
    bool supportsProgressSuite = false;
    bool supportsTimeLineSuite = false;
    bool supportsDrawSuite = false;
    bool supportsOpenGLRender = false;
    bool supportsCudaRender = false;
    bool supportsCudaStream = false;
    bool supportsMetalRender = false;
    bool supportsOpenCLRender = false;
    NativeOriginEnum nativeOrigin = eNativeOriginBottomLeft;
    int maxParameters = -1;
    int maxPages = 0;
    int pageRowCount = 0;
    int pageColumnCount = 0;
    std::vector<ContextEnum> supportedContexts;
    std::vector<BitDepthEnum> supportedPixelDepths;
    std::vector<PixelComponentEnum> supportedComponents;

    bool supportsContext(ContextEnum context) const;
    bool supportsBitDepth(BitDepthEnum depth) const;
    bool supportsPixelComponent(PixelComponentEnum component) const;
};

/** The host's description, or null when the host gave none (no host property
 * set or no kOfxPropName on it) or before the first load. */
ImageEffectHostDescription* getImageEffectHostDescription();

/** A clip being described (describe-in-context). */
class ClipDescriptor {
  public:
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props);

    const std::string& getName() const { return _clipName; }
    PropertySet& getPropertySet() { return _clipProps; }

    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setLabel(const std::string& label);
    void addSupportedComponent(PixelComponentEnum component);
    void addSupportedComponent(const std::string& component);
    void setTemporalClipAccess(bool v);
    void setOptional(bool v);
    void setFieldExtraction(FieldExtractionEnum v);
    void setIsMask(bool v);
    void setSupportsTiles(bool v);

  private:
    std::string _clipName;
    PropertySet _clipProps;
};

/** An effect being described (describe and describe-in-context).  Owns the
 * clip descriptors it defines and the overlay descriptor attached to it. */
class ImageEffectDescriptor : public ParamSetDescriptor {
  public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
    ~ImageEffectDescriptor() override;

    OfxImageEffectHandle getHandle() const { return _effectHandle; }
    PropertySet& getPropertySet() { return _effectProps; }

    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setLabel(const std::string& label);
    void setShortLabel(const std::string& label);
    void setLongLabel(const std::string& label);
    void setPluginGrouping(const std::string& group);
    /** Optional property: a host that refuses it is ignored. */
    void setPluginDescription(const std::string& description);

    void addSupportedContext(ContextEnum context);
    void addSupportedBitDepth(BitDepthEnum depth);
    void setSingleInstance(bool v);
    void setHostFrameThreading(bool v);
    void setSupportsMultiResolution(bool v);
    void setSupportsTiles(bool v);
    void setTemporalClipAccess(bool v);
    void setRenderTwiceAlways(bool v);
    void setSupportsMultipleClipDepths(bool v);
    void setSupportsMultipleClipPARs(bool v);
    void setRenderThreadSafety(RenderSafetyEnum v);
    /** Throws when the host refuses the property (it is not an extension). */
    void setNoSpatialAwareness(bool v);

    // GPU render extension: the "...Supported" strings "true" or "false"; a
    // host that refuses them is ignored.
    void setSupportsOpenCLRender(bool v);
    void setSupportsCudaRender(bool v);
    void setSupportsCudaStream(bool v);
    void setSupportsMetalRender(bool v);

    /** Defines a clip; throws Exception::Suite when the host refuses it. */
    ClipDescriptor* defineClip(const std::string& name);

    /** Attaches an overlay interact descriptor and takes ownership of it.
     * Defined with the interact classes. */
    void setOverlayInteractDescriptor(EffectOverlayDescriptor* desc);

  protected:
    OfxImageEffectHandle _effectHandle;
    PropertySet _effectProps;
    std::map<std::string, std::unique_ptr<ClipDescriptor>> _definedClips;
    /** Owned overlay descriptor; the deleter is supplied by setOverlayInteractDescriptor,
     * where the descriptor type is complete. */
    std::unique_ptr<EffectOverlayDescriptor, void (*)(EffectOverlayDescriptor*)> _overlayDescriptor{nullptr,
                                                                                                    nullptr};
};

/** An image fetched from a clip.  Owns the host image: the destructor releases
 * it (clipReleaseImage).  Bounds are in pixels, x2 and y2 exclusive; rows run
 * bottom-up from bounds.y1; row bytes may be negative or padded. */
class Image {
  public:
    /** Reads the image properties; throws Exception::Suite(kOfxStatErrImageFormat)
     * for inconsistent ones (inverted bounds, rows shorter than a pixel row), after
     * releasing the handle. */
    explicit Image(OfxPropertySetHandle props);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    PropertySet& getPropertySet() { return _imageProps; }
    OfxPropertySetHandle getHandle() const { return _imageProps.propSetHandle(); }

    void* getPixelData() const { return _pixelData; }
    int getRowBytes() const { return _rowBytes; }
    const OfxRectI& getBounds() const { return _bounds; }
    const OfxRectI& getRegionOfDefinition() const { return _regionOfDefinition; }
    BitDepthEnum getPixelDepth() const { return _pixelDepth; }
    PixelComponentEnum getPixelComponents() const { return _pixelComponents; }
    int getPixelComponentCount() const { return _pixelComponentCount; }
    /** Bytes of one pixel; 0 for a depth or component layout the library does not know. */
    int getPixelBytes() const { return _pixelBytes; }
    PreMultiplicationEnum getPreMultiplication() const { return _preMultiplication; }
    double getPixelAspectRatio() const { return _pixelAspectRatio; }
    const OfxPointD& getRenderScale() const { return _renderScale; }
    FieldEnum getField() const { return _field; }
    const std::string& getUniqueIdentifier() const { return _uniqueID; }

    /** Address of pixel (x, y), or null when (x, y) lies outside the bounds, the
     * image has no data or its pixel size is unknown. */
    void* getPixelAddress(int x, int y);
    const void* getPixelAddress(int x, int y) const;

  private:
    PropertySet _imageProps;
    void* _pixelData = nullptr;
    int _rowBytes = 0;
    OfxRectI _bounds{0, 0, 0, 0};
    OfxRectI _regionOfDefinition{0, 0, 0, 0};
    BitDepthEnum _pixelDepth = eBitDepthNone;
    PixelComponentEnum _pixelComponents = ePixelComponentNone;
    int _pixelComponentCount = 0;
    int _pixelBytes = 0;
    PreMultiplicationEnum _preMultiplication = eImageOpaque;
    double _pixelAspectRatio = 1.0;
    OfxPointD _renderScale{1.0, 1.0};
    FieldEnum _field = eFieldNone;
    std::string _uniqueID;
};

/** A clip of an effect instance.  Borrowed from the instance that fetched it. */
class Clip {
  public:
    Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props);

    const std::string& name() const { return _clipName; }
    OfxImageClipHandle getHandle() const { return _clipHandle; }
    PropertySet& getPropertySet() { return _clipProps; }

    PixelComponentEnum getPixelComponents() const;
    std::string getPixelComponentsProperty() const;
    BitDepthEnum getPixelDepth() const;
    PixelComponentEnum getUnmappedPixelComponents() const;
    BitDepthEnum getUnmappedPixelDepth() const;
    PreMultiplicationEnum getPreMultiplication() const;
    bool isConnected() const;
    bool hasContinuousSamples() const;
    double getPixelAspectRatio() const;
    double getFrameRate() const;
    OfxRangeD getFrameRange() const;
    OfxRectD getRegionOfDefinition(double t) const;

    /** The image at time t, owned by the caller; null when the host has none
     * (kOfxStatFailed).  Other failures throw. */
    Image* fetchImage(double t);
    Image* fetchImage(double t, const OfxRectD& bounds);

  private:
    ImageEffect* _effect;
    std::string _clipName;
    OfxImageClipHandle _clipHandle;
    PropertySet _clipProps;
};

struct RenderArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};
    FieldEnum fieldToRender = eFieldNone;
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
    bool renderQualityDraft = false;
    bool isEnabledOpenCLRender = false;
    bool isEnabledCudaRender = false;
    bool isEnabledMetalRender = false;
    void* pOpenCLCmdQ = nullptr;
    void* pCudaStream = nullptr;  ///< the host's cudaStream_t; null means the default stream
    void* pMetalCmdQ = nullptr;
};

struct BeginSequenceRenderArguments {
    OfxRangeD frameRange{0.0, 0.0};
    double frameStep = 1.0;
    bool isInteractive = false;
    OfxPointD renderScale{1.0, 1.0};
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
};

struct EndSequenceRenderArguments {
    bool isInteractive = false;
    OfxPointD renderScale{1.0, 1.0};
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
};

struct IsIdentityArguments {
    double time = 0.0;
    FieldEnum fieldToRender = eFieldNone;
    OfxRectI renderWindow{0, 0, 0, 0};
    OfxPointD renderScale{1.0, 1.0};
};

struct RegionOfDefinitionArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

struct RegionsOfInterestArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectD regionOfInterest{0, 0, 0, 0};
};

struct FramesNeededArguments {
    double time = 0.0;
};

struct InstanceChangedArgs {
    InstanceChangeReason reason = eChangeUserEdit;
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

struct InterpolateCustomArgs {
    double time = 0.0;
    std::string value1;
    std::string value2;
    double keyTime1 = 0.0;
    double keyTime2 = 0.0;
    double amount = 0.0;
};

/** Sets the region of interest of input clips (get-regions-of-interest action). */
class RegionOfInterestSetter {
  public:
    explicit RegionOfInterestSetter(OfxPropertySetHandle outArgs) : _outArgs(outArgs) {}
    void setRegionOfInterest(const Clip& clip, const OfxRectD& roi);
    bool didSetSomething() const { return _didSomething; }

  private:
    PropertySet _outArgs;
    bool _didSomething = false;
};

/** Sets the frames an input clip needs (get-frames-needed action). */
class FramesNeededSetter {
  public:
    explicit FramesNeededSetter(OfxPropertySetHandle outArgs) : _outArgs(outArgs) {}
    void setFramesNeeded(const Clip& clip, const OfxRangeD& range);
    bool didSetSomething() const { return _didSomething; }

  private:
    PropertySet _outArgs;
    bool _didSomething = false;
};

/** Output of the get-clip-preferences action. */
class ClipPreferencesSetter {
  public:
    explicit ClipPreferencesSetter(OfxPropertySetHandle outArgs) : _outArgs(outArgs) {}
    void setOutputFrameVarying(bool v);
    void setOutputPremultiplication(PreMultiplicationEnum v);
    bool didSetSomething() const { return _didSomething; }

  private:
    PropertySet _outArgs;
    bool _didSomething = false;
};

/** An effect instance.  The support library creates it through the factory at
 * create-instance and deletes it at destroy-instance.  Virtual slot order:
 * destructor, purgeCaches, syncPrivateData, render, beginSequenceRender,
 * endSequenceRender, isIdentity, getRegionOfDefinition, getRegionsOfInterest,
 * getFramesNeeded, getClipPreferences, beginEdit, endEdit, beginChanged,
 * changedParam, changedClip, endChanged, interpolateCustomParam, getTimeDomain. */
class ImageEffect : public ParamSet {
  public:
    explicit ImageEffect(OfxImageEffectHandle handle);
    ~ImageEffect() override;

    virtual void purgeCaches() {}
    virtual void syncPrivateData() {}
    virtual void render(const RenderArguments& args) = 0;
    virtual void beginSequenceRender(const BeginSequenceRenderArguments& args);
    virtual void endSequenceRender(const EndSequenceRenderArguments& args);
    /** True to pass identityClip through at identityTime; a null clip is reported as no identity. */
    virtual bool isIdentity(const IsIdentityArguments& args, Clip*& identityClip, double& identityTime);
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments& args, OfxRectD& rod);
    virtual void getRegionsOfInterest(const RegionsOfInterestArguments& args, RegionOfInterestSetter& rois);
    virtual void getFramesNeeded(const FramesNeededArguments& args, FramesNeededSetter& frames);
    virtual void getClipPreferences(ClipPreferencesSetter& clipPreferences);
    virtual void beginEdit() {}
    virtual void endEdit() {}
    virtual void beginChanged(InstanceChangeReason reason);
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName);
    virtual void changedClip(const InstanceChangedArgs& args, const std::string& clipName);
    virtual void endChanged(InstanceChangeReason reason);
    /** Custom parameters are not offered by this library, so the host never asks for this. */
    virtual void interpolateCustomParam(const InterpolateCustomArgs& args, std::string& interpolatedValue);
    virtual bool getTimeDomain(OfxRangeD& range);

    OfxImageEffectHandle getHandle() const { return _effectHandle; }
    PropertySet& getPropertySet() { return _effectProps; }
    ContextEnum getContext() const { return _context; }

    /** The clip of that name, cached; safe from any thread.  Throws
     * Exception::Suite when the host has no such clip. */
    Clip* fetchClip(const std::string& name);

    bool isInteractive() const;
    double getFrameRate() const;
    double getEffectDuration() const;
    OfxPointD getProjectSize() const;
    OfxPointD getProjectOffset() const;
    OfxPointD getProjectExtent() const;
    double getProjectPixelAspectRatio() const;
    void setSequentialRender(bool v);
    /** The host wants the render aborted. */
    bool abort() const;

    // Message suite helpers; a host without the suite yields eMessageReplyFailed.
    Message::MessageReplyEnum sendMessage(Message::MessageTypeEnum type, const std::string& id,
                                          const std::string& msg);
    Message::MessageReplyEnum setPersistentMessage(Message::MessageTypeEnum type, const std::string& id,
                                                   const std::string& msg);
    Message::MessageReplyEnum clearPersistentMessage();

    // Progress and time line helpers; silent on hosts without the suites.
    void progressStart(const std::string& message, const std::string& messageId = std::string());
    bool progressUpdate(double t);
    void progressEnd();
    double timeLineGetTime();
    void timeLineGotoTime(double t);
    void timeLineGetBounds(double& t1, double& t2);

    // Overlay interacts of this instance register here (not owned); the
    // destructor detaches those still registered (OverlayInteract::detachEffect).
    void addOverlayInteract(OverlayInteract* interact);
    void removeOverlayInteract(OverlayInteract* interact);

  protected:
    OfxImageEffectHandle _effectHandle;
    PropertySet _effectProps;
    ContextEnum _context;

  private:
    std::mutex _clipMutex;  ///< guards _fetchedClips
    std::map<std::string, std::unique_ptr<Clip>> _fetchedClips;
    std::mutex _overlayMutex;  ///< guards _overlayInteracts
    std::list<OverlayInteract*> _overlayInteracts;
    bool _progressStarted = false;
};

}  // namespace OFX

#endif  // OFXS_IMAGE_EFFECT_H
