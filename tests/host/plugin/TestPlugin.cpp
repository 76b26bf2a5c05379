// A small effect of the host tests' own, written on the OFX support library as
// a real plug-in is. It reports what it observes through the message suite
// (log messages), so the tests read its view of the host from the host's record:
//   "render threads=N memory=host|device" after each render, then
//   "gpu cuda=C stream=S opencl=O metal=M out=P time=T scale=X,Y image=U,V"
//   (flags 0/1, S 1 when a stream was given, P the output's data pointer, T
//   the time line's time, X,Y the render scale, U,V the output image's),
//   "changed <name> <reason>" / "changed <name> done" around each change,
//   "key <symbol>", "focus",
//   "host <name> <label> <major>.<minor>.<micro> overlays=<0|1>" or "host none"
//   when an instance is created.
#include <cuda_runtime.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ofxsImageEffect.h"
#include "ofxsInteract.h"
#include "ofxsParam.h"
#include "ofxsProcessing.h"

namespace {

// A gain and invert effect that can also be told to fail, wait or hold on to images, so that a
// host's handling of each can be observed. The library obtains TestFactory through getPluginIDs,
// has it describe the clips and parameters, and then asks it for a TestEffect per instance.
// TestEffect::render looks at where the output's memory lies and goes either through GainProcessor
// on the CPU or through renderOnDevice. TestOverlay edits the "center" parameter of the same
// effect, with one edit block spanning pen down to pen up.
const char* const kPluginId = "org.ofxhost.test.HostTestEffect";

// Asks the CUDA runtime about the pointer itself instead of relying on the host's flags. A failed
// query, as on a machine without a device, counts as host memory.
bool isDeviceMemory(const void* p) {
    cudaPointerAttributes attributes;
    if (cudaPointerGetAttributes(&attributes, p) != cudaSuccess) return false;
    return attributes.type == cudaMemoryTypeDevice;
}

// dst = src * gain (colour only), inverted when asked; pixels outside the
// source bounds become transparent black.
class GainProcessor : public OFX::ImageProcessor {
  public:
    // The source is borrowed and may be null, which stands for an unconnected clip. It has to
    // outlive process().
    GainProcessor(OFX::ImageEffect& effect, const OFX::Image* src, double gain, bool invert)
        : OFX::ImageProcessor(effect), src_(src), gain_(gain), invert_(invert) {}

    // process() splits the render window and calls this for each piece, possibly on several
    // threads at once. The pieces don't overlap, so pixels are written without a lock.
    void multiThreadProcessImages(OfxRectI window) override {
        {
            // The set of thread ids is the only state the pieces change in common. The lock ends
            // with this block, so the pixel loops still run in parallel.
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.insert(std::this_thread::get_id());
        }
        for (int y = window.y1; y < window.y2; ++y) {
            for (int x = window.x1; x < window.x2; ++x) {
                // The address lookup yields null outside an image's bounds. Such output pixels are
                // skipped, while a null source pixel still has its output written as zeros.
                auto* d = static_cast<float*>(_dstImg->getPixelAddress(x, y));
                if (!d) continue;
                const auto* s = src_ ? static_cast<const float*>(src_->getPixelAddress(x, y)) : nullptr;
                for (int c = 0; c < 4; ++c) {
                    float v = s ? s[c] : 0.0f;
                    // The product is formed in double and rounded to float once; the concurrency
                    // test repeats exactly this and compares for equality.
                    if (c < 3 && s) v = static_cast<float>(v * gain_);
                    // Inversion comes after the gain: 0.2 with gain 2 becomes 0.4 and then 0.6.
                    // Without the test on s, pixels outside the source would turn white instead of
                    // staying black.
                    if (c < 3 && invert_ && s) v = 1.0f - v;
                    d[c] = v;
                }
            }
        }
    }
    // Reads without the lock, so call it only after process() has returned. It counts distinct
    // threads, not pieces: a thread that ran two pieces counts once.
    size_t threadCount() const { return threads_.size(); }

  private:
    const OFX::Image* src_;
    double gain_;
    bool invert_;
    std::mutex mutex_;
    std::set<std::thread::id> threads_;
};

// The clips and parameters are fetched once in the constructor and belong to the base class, so
// the raw pointers are never deleted here.
class TestEffect : public OFX::ImageEffect {
  public:
    // Each name and type fetched here has to match a definition in TestFactory::describeInContext
    // for the context in use.
    explicit TestEffect(OfxImageEffectHandle handle) : OFX::ImageEffect(handle) {
        // A transition reads its "from" side where a filter reads its source.
        source_ = fetchClip(getContext() == OFX::eContextTransition ? "SourceFrom" : "Source");
        output_ = fetchClip("Output");
        gain_ = fetchDoubleParam("gain");
        invert_ = fetchBooleanParam("invert");
        fail_ = fetchIntParam("fail");
        leak_ = fetchBooleanParam("leak");
        delay_ = fetchIntParam("delay");
        bumpCount_ = fetchIntParam("bumpCount");
        const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
        sendMessage(OFX::Message::eMessageLog, "host",
                    host ? "host " + host->hostName + " " + host->hostLabel + " " +
                               std::to_string(host->versionMajor) + "." + std::to_string(host->versionMinor) +
                               "." + std::to_string(host->versionMicro) +
                               " overlays=" + std::to_string(host->supportsOverlays)
                         : std::string("host none"));
    }

    // Works in a fixed order: the requested failure, the delay, the fetches, the processing, then
    // the report. A failure asked for through "fail" therefore happens before any image is held.
    void render(const OFX::RenderArguments& args) override {
        // The three cases throw different kinds of exception, so each takes its own way through
        // the library's translation into a status code. Other values, including 4 and 5 that
        // changedParam handles, render normally.
        switch (fail_->getValue()) {
            case 1:
                throw std::bad_alloc();
            case 2:
                throw OFX::Exception::Suite(kOfxStatErrValue);
            case 3:
                throw std::runtime_error("asked to fail");
            default:
                break;
        }
        if (const int ms = delay_->getValue()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // The fetched image is owned here and goes back to the host when the pointer is destroyed.
        // That also covers the throws below: if the source can't be fetched, the output is still
        // released.
        std::unique_ptr<OFX::Image> dst(output_->fetchImage(args.time));
        if (!dst) throw std::runtime_error("no output image");
        std::unique_ptr<OFX::Image> src;
        // An unconnected source is not an error: src stays null and the output becomes transparent
        // black. Only a connected clip that gives no image fails the render.
        if (source_->isConnected()) {
            src.reset(source_->fetchImage(args.time));
            if (!src) throw std::runtime_error("no source image");
        }
        // The output's address alone selects the path, so the source has to lie in the same kind
        // of memory.
        const bool device = isDeviceMemory(dst->getPixelData());
        if (device) {
            renderOnDevice(*dst, src.get(), args.time);
        } else {
            // Both parameters are read here, at the render's time, and passed on as plain values,
            // so the worker threads make no parameter calls.
            GainProcessor processor(*this, src.get(), gain_->getValueAtTime(args.time),
                                    invert_->getValueAtTime(args.time));
            // The output image and the window have to be set before process(), which uses both to
            // divide the work.
            processor.setDstImg(dst.get());
            processor.setRenderWindow(args.renderWindow);
            processor.process();
            sendMessage(OFX::Message::eMessageLog, "render",
                        "render threads=" + std::to_string(processor.threadCount()) + " memory=host");
        }
        char gpu[200];
        // %g drops trailing zeros, so a scale of 1.0 is written as "1" and 0.25 as "0.25"; the
        // tests search for exactly that form.
        std::snprintf(gpu, sizeof gpu,
                      "gpu cuda=%d stream=%d opencl=%d metal=%d out=%p time=%g scale=%g,%g image=%g,%g",
                      args.isEnabledCudaRender, args.pCudaStream != nullptr, args.isEnabledOpenCLRender,
                      args.isEnabledMetalRender, dst->getPixelData(), timeLineGetTime(), args.renderScale.x,
                      args.renderScale.y, dst->getRenderScale().x, dst->getRenderScale().y);
        sendMessage(OFX::Message::eMessageLog, "render", gpu);
        // Kept unreleased until the instance is destroyed, for the host to count.
        if (leak_->getValue() && src) kept_.push_back(std::move(src));
    }

    // A gain of exactly 1 without inversion would copy the source, so the host is pointed to the
    // source clip at the same time instead. Both values are read at the requested time, so an
    // animated gain can be an identity on some frames only.
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& clip, double& time) override {
        if (gain_->getValueAtTime(args.time) == 1.0 && !invert_->getValueAtTime(args.time)) {
            clip = source_;
            time = args.time;
            return true;
        }
        return false;
    }

    void getClipPreferences(OFX::ClipPreferencesSetter& preferences) override {
        // Declares that frames differ even when no parameter is animated, so a host that honours
        // this does not reuse one frame's result for another.
        preferences.setOutputFrameVarying(true);
    }

    // Posts one line before acting and one after. A change that throws leaves the first line
    // without its "done", which tells a failed change from a completed one.
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override {
        const char* reason = args.reason == OFX::eChangeUserEdit     ? "user"
                             : args.reason == OFX::eChangePluginEdit ? "plugin"
                                                                     : "time";
        sendMessage(OFX::Message::eMessageLog, "changed", "changed " + name + " " + reason);
        // Only the change of "fail" itself to 4 throws; later changes to other parameters go
        // through while it stays 4.
        if (name == "fail" && fail_->getValue() == 4) {
            sendMessage(OFX::Message::eMessageError, "fail", "asked to fail on change");
            throw OFX::Exception::Suite(kOfxStatFailed);
        }
        // A press that fails the way an action the user took fails: an
        // error posted, the action itself answered normally.
        if (name == "bump" && fail_->getValue() == 5)
            sendMessage(OFX::Message::eMessageError, "fail", "asked to fail on press");
        // The count goes up even when the press has just posted an error. If the host reports this
        // change back during the call, its two lines fall between those of "bump".
        if (name == "bump") bumpCount_->setValue(bumpCount_->getValue() + 1);
        sendMessage(OFX::Message::eMessageLog, "changed", "changed " + name + " done");
    }

  private:
    // Device images: rows are copied down, processed on the CPU and copied back.
    void renderOnDevice(OFX::Image& dst, OFX::Image* src, double time) {
        // Covers the whole bounds of the output rather than the render window, which fits an
        // effect that declares no tile support.
        const OfxRectI b = dst.getBounds();
        const int w = b.x2 - b.x1;
        std::vector<float> row(static_cast<size_t>(w) * 4);
        const double gain = gain_->getValueAtTime(time);
        for (int y = b.y1; y < b.y2; ++y) {
            // The buffer is reused for each row, so it has to be cleared: a row without source
            // pixels would otherwise repeat the one before it.
            std::fill(row.begin(), row.end(), 0.0f);
            if (src && src->getPixelAddress(b.x1, y)) {
                // The row's address is looked up for each y, so padding and bottom-up storage need
                // no handling here.
                cudaMemcpyAsync(row.data(), src->getPixelAddress(b.x1, y), row.size() * sizeof(float),
                                cudaMemcpyDeviceToHost, nullptr);
                // The copy may still be running when the call returns, so the row must not be read
                // before this wait.
                cudaStreamSynchronize(nullptr);
                // Every fourth float is alpha and stays as it is: index 7 has remainder 3 and is
                // the second pixel's alpha.
                for (size_t i = 0; i < row.size(); ++i)
                    if (i % 4 != 3) row[i] = static_cast<float>(row[i] * gain);
            }
            cudaMemcpyAsync(dst.getPixelAddress(b.x1, y), row.data(), row.size() * sizeof(float),
                            cudaMemcpyHostToDevice, nullptr);
            // Waits again, because the next pass clears the buffer this copy reads from.
            cudaStreamSynchronize(nullptr);
        }
        sendMessage(OFX::Message::eMessageLog, "render", "render threads=1 memory=device");
    }

    OFX::Clip* source_;
    OFX::Clip* output_;
    OFX::DoubleParam* gain_;
    OFX::BooleanParam* invert_;
    OFX::IntParam* fail_;
    OFX::BooleanParam* leak_;
    OFX::IntParam* delay_;
    OFX::IntParam* bumpCount_;
    // Source images kept back by "leak"; destroying the instance releases them. render appends
    // without a lock, which relies on the host running one render at a time per instance.
    std::vector<std::unique_ptr<OFX::Image>> kept_;
};

// A crosshair at "center" (normalised, times the output size); dragging it is
// one edit block "Drag center".
class TestOverlay : public OFX::OverlayInteract {
  public:
    // The effect is borrowed, not owned, and has to outlive the overlay.
    TestOverlay(OfxInteractHandle handle, OFX::ImageEffect* effect) : OFX::OverlayInteract(handle) {
        center_ = effect->fetchDouble2DParam("center");
        effect_ = effect;
    }

    bool draw(const OFX::DrawArgs& args) override {
        OFX::DrawContext context(args);
        // A host without draw support gives no valid context; false then reports that nothing was
        // drawn.
        if (!context.isValid()) return false;
        const OfxPointD p = position(args.time);
        context.setColour(0.0f, 1.0f, 0.0f, 1.0f);
        context.setLineWidth(2.0f);
        // The points are taken in pairs, one line each. A centre at 50,25 gives a line from 40,25
        // to 60,25 and another from 50,15 to 50,35.
        const OfxPointD lines[4] = {{p.x - 10, p.y}, {p.x + 10, p.y}, {p.x, p.y - 10}, {p.x, p.y + 10}};
        context.draw(kOfxDrawPrimitiveLines, lines, 4);
        context.drawText("center", p, kOfxDrawTextAlignmentLeft);
        return true;
    }

    // The grab area is a square reaching 10 units to each side, edges included: with the centre at
    // 50,25 a pen at 60,25 grabs it and one at 61,25 does not. A miss returns false and leaves the
    // event to the host.
    bool penDown(const OFX::PenArgs& args) override {
        const OfxPointD p = position(args.time);
        if (std::abs(args.penPosition.x - p.x) > 10 || std::abs(args.penPosition.y - p.y) > 10) return false;
        dragging_ = true;
        effect_->beginEditBlock("Drag center");
        return true;
    }

    // Inverts position(): a pen at 75,10 sets the centre to 0.75,0.2. The centre jumps to the pen,
    // as no distance from the grab point is kept, and it may leave the 0 to 1 range.
    bool penMotion(const OFX::PenArgs& args) override {
        if (!dragging_) return false;
        center_->setValue(args.penPosition.x / kWidth, args.penPosition.y / kHeight);
        return true;
    }

    // The dragging flag pairs this with penDown, so a pen released without a grab never closes an
    // edit block that was not opened.
    bool penUp(const OFX::PenArgs&) override {
        if (!dragging_) return false;
        dragging_ = false;
        effect_->endEditBlock();
        return true;
    }

    // Every key is logged, but only "a" is claimed as handled.
    bool keyDown(const OFX::KeyArgs& args) override {
        effect_->sendMessage(OFX::Message::eMessageLog, "key", "key " + std::to_string(args.keySymbol));
        return args.keyString == "a";
    }

    void gainFocus(const OFX::FocusArgs&) override {
        effect_->sendMessage(OFX::Message::eMessageLog, "focus", "focus");
        requestRedraw();
    }

    // Fixed values, not read from the effect, so the crosshair fits the picture only when the
    // output is 100 by 50.
    static constexpr double kWidth = 100.0;
    static constexpr double kHeight = 50.0;

  private:
    OfxPointD position(double time) const {
        const OfxPointD c = center_->getValueAtTime(time);
        return {c.x * kWidth, c.y * kHeight};
    }

    OFX::Double2DParam* center_;
    OFX::ImageEffect* effect_;
    bool dragging_ = false;
};

class TestOverlayDescriptor : public OFX::DefaultEffectOverlayDescriptor<TestOverlayDescriptor, TestOverlay> {
};

class TestFactory : public OFX::PluginFactoryHelper<TestFactory> {
  public:
    TestFactory() : OFX::PluginFactoryHelper<TestFactory>(kPluginId, 1, 2) {}

    void describe(OFX::ImageEffectDescriptor& desc) override {
        desc.setLabels("Host Test Effect", "Host Test", "Host Test Effect");
        desc.setPluginGrouping("Tests");
        desc.addSupportedContext(OFX::eContextFilter);
        desc.addSupportedContext(OFX::eContextGeneral);
        desc.addSupportedContext(OFX::eContextTransition);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        // The host then has to supply whole images, which renderOnDevice depends on.
        desc.setSupportsTiles(false);
        // Allows renders of different instances to overlap, but not two of the same one; kept_ has
        // no lock of its own.
        desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);
        desc.setSupportsCudaRender(true);
        desc.setSupportsCudaStream(true);
        desc.setOverlayInteractDescriptor(new TestOverlayDescriptor);
    }

    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override {
        // The OFX standard fixes the clip names of a transition and its "Transition" parameter, so
        // this context can't use "Source".
        if (context == OFX::eContextTransition) {
            for (const char* name : {"SourceFrom", "SourceTo"})
                desc.defineClip(name)->addSupportedComponent(OFX::ePixelComponentRGBA);
            OFX::DoubleParamDescriptor* transition = desc.defineDoubleParam("Transition");
            transition->setLabel("Transition");
            transition->setRange(0.0, 1.0);
        } else {
            desc.defineClip("Source")->addSupportedComponent(OFX::ePixelComponentRGBA);
        }
        OFX::ClipDescriptor* output = desc.defineClip("Output");
        output->addSupportedComponent(OFX::ePixelComponentRGBA);
        if (context == OFX::eContextGeneral) {
            // Offered in the general context only, and optional, so a host may leave it
            // unconnected. TestEffect never fetches it.
            OFX::ClipDescriptor* matte = desc.defineClip("Matte");
            matte->addSupportedComponent(OFX::ePixelComponentRGBA);
            matte->setOptional(true);
            matte->setIsMask(true);
        }

        // Page and group are separate structures: addChild places a parameter on the page,
        // setParent puts it in the group. Gain is in both, invert only in the group.
        OFX::PageParamDescriptor* page = desc.definePageParam("Main");
        OFX::GroupParamDescriptor* group = desc.defineGroupParam("look");
        group->setLabel("Look");
        page->addChild(*group);

        OFX::DoubleParamDescriptor* gain = desc.defineDoubleParam("gain");
        gain->setLabel("Gain");
        // With this default and invert off, an untouched instance is an identity.
        gain->setDefault(1.0);
        gain->setRange(0.0, 4.0);
        gain->setDisplayRange(0.0, 2.0);
        gain->setParent(*group);
        page->addChild(*gain);

        OFX::BooleanParamDescriptor* invert = desc.defineBooleanParam("invert");
        invert->setLabel("Invert");
        invert->setParent(*group);

        // Count, mode, tint, fill, offset3, label and curve are not read by the effect, so
        // changing them produces log lines but no different picture.
        OFX::IntParamDescriptor* count = desc.defineIntParam("count");
        count->setLabel("Count");
        count->setDefault(3);
        count->setRange(0, 10);

        OFX::ChoiceParamDescriptor* mode = desc.defineChoiceParam("mode");
        mode->setLabel("Mode");
        mode->appendOption("Multiply");
        mode->appendOption("Add");
        // Options are numbered from zero, so this selects "Add".
        mode->setDefault(1);

        OFX::RGBParamDescriptor* tint = desc.defineRGBParam("tint");
        tint->setLabel("Tint");
        tint->setDefault(1.0, 0.5, 0.25);
        OFX::RGBAParamDescriptor* fill = desc.defineRGBAParam("fill");
        fill->setLabel("Fill");
        fill->setDefault(0.0, 0.0, 0.0, 1.0);
        OFX::Double2DParamDescriptor* center = desc.defineDouble2DParam("center");
        center->setLabel("Center");
        center->setDefault(0.5, 0.5);
        OFX::Double3DParamDescriptor* offset = desc.defineDouble3DParam("offset3");
        offset->setLabel("Offset");
        offset->setDefault(1.0, 2.0, 3.0);
        OFX::StringParamDescriptor* label = desc.defineStringParam("label");
        label->setLabel("Label");
        label->setDefault("hello");
        OFX::PushButtonParamDescriptor* bump = desc.definePushButtonParam("bump");
        bump->setLabel("Bump");
        OFX::ParametricParamDescriptor* curve = desc.defineParametricParam("curve");
        curve->setLabel("Curve");
        // One dimension means one curve, whose only index is 0, the one made an identity next.
        curve->setDimension(1);
        curve->setIdentity(0);

        // A parameter rather than a member, so the host can see the effect of a press and the
        // plug-in's own edit.
        OFX::IntParamDescriptor* bumpCount = desc.defineIntParam("bumpCount");
        bumpCount->setLabel("Bump count");
        bumpCount->setIsSecret(true);
        OFX::IntParamDescriptor* fail = desc.defineIntParam("fail");
        fail->setLabel("Fail");
        fail->setIsSecret(true);
        OFX::BooleanParamDescriptor* leak = desc.defineBooleanParam("leak");
        leak->setLabel("Leak");
        // Not valid UTF-8, as a label made from a file name can be.
        leak->setHint("keeps source images \xff");
        leak->setIsSecret(true);
        OFX::IntParamDescriptor* delay = desc.defineIntParam("delay");
        delay->setLabel("Delay");
        delay->setHint("milliseconds each render waits before its work");
        delay->setIsSecret(true);
    }

    // The library takes over the new instance and deletes it when the host destroys the effect.
    // The context is not passed on because TestEffect asks for it itself.
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return new TestEffect(handle);
    }
};

}  // namespace

namespace OFX {
namespace Plugin {

void getPluginIDs(OFX::PluginFactoryArray& ids) {
    // Static because the library keeps the pointer after this function returns; a local object
    // would leave it dangling.
    static TestFactory factory;
    ids.push_back(&factory);
}

}  // namespace Plugin
}  // namespace OFX
