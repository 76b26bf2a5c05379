#pragma once
// An effect instance created by the host: its clips' inputs, the output
// buffers, and the instance actions (render, identity, clip preferences,
// instance changed). Actions run on the calling thread; several threads may
// render one instance at once (each render fetches its own output buffer).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofxCore.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/HostImage.h"
#include "ofxhost/ImageBuffer.h"

namespace ofxhost {

class EffectPlugin;
class Host;

struct IdentityResult {
    OfxStatus status = kOfxStatReplyDefault;
    bool identity = false;  // the plug-in answered kOfxStatOK
    std::string clip;       // the clip to pass through
    double time = 0.0;      // the time to read it at
};

class EffectInstance {
  public:
    EffectInstance(EffectPlugin& plugin, const std::string& context, EffectNode& descriptor);
    ~EffectInstance();  // destroy action when created; frees images left unreleased
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    OfxStatus create();
    OfxStatus destroy();
    // For an instance whose plug-in object a test attached itself, without
    // the create action: from now on the changes the plug-in makes are
    // delivered to it, as to a created instance.
    void markCreated() { created_ = true; }

    EffectNode& node() { return node_; }
    EffectPlugin& plugin() { return plugin_; }
    Host& host() { return host_; }
    const std::string& context() const { return context_; }
    Param* param(const std::string& name) const { return node_.params().find(name); }
    Clip* clip(const std::string& name) const { return node_.clip(name); }

    // Inputs: a picture per clip, the same for every time; it connects the clip.
    // Every fetch of the clip hands out the same image, read-only as OFX
    // inputs are: the picture itself in the plain layout (host memory, no
    // padding, rows bottom-up), else one copy in the knobs' layout made at
    // the first fetch.
    // Throws HostError "unknown clip 'X' (clips: A, B)" for a name the effect lacks.
    void setInput(const std::string& clipName, std::shared_ptr<const HostImage> image);
    Clip& requireClip(const std::string& clipName) const;
    void disconnectInput(const std::string& clipName);
    // The output's size; its origin is the "Output" clip offset knob.
    void setOutputSize(int width, int height);
    OfxRectI outputBounds() const;

    // Actions. render copies the output into *output when given and the render
    // succeeded. Status kOfxStatReplyDefault counts as success everywhere.
    OfxStatus render(double time, HostImage* output = nullptr);
    // A render whose output, when it succeeded, is handed to read while it is
    // still this render's buffer: the output is read where it is, uncopied.
    OfxStatus render(double time, const std::function<void(const ImageBuffer& output)>& read);
    OfxStatus beginSequenceRender(double first, double last);
    OfxStatus endSequenceRender(double first, double last);
    IdentityResult isIdentity(double time);
    OfxStatus getClipPreferences(PropertySet& outArgs);
    OfxStatus beginInstanceChanged(const std::string& reason);
    OfxStatus instanceChanged(const std::string& type, const std::string& name, const std::string& reason,
                              double time);
    OfxStatus endInstanceChanged(const std::string& reason);

    // A user edit: the value is set, then begin / changed / end are delivered.
    OfxStatus userSetValue(const std::string& name, const std::vector<double>& value);
    OfxStatus userSetText(const std::string& name, const std::string& text);
    // The command-line form of a value: numbers ("0.5", vectors "a,b,c"),
    // booleans (true/false/1/0/yes/no/on/off), a choice's index or option text,
    // any text for string kinds. Throws HostError "unknown parameter 'X'",
    // "parameter 'X' is a push button: it is pressed, not set" or "bad value
    // 'V' for parameter 'X' (...)". Numbers outside the parameter's
    // range are clamped to it; *clampNote (when given) then says so.
    OfxStatus setFromText(const std::string& name, const std::string& text, std::string* clampNote = nullptr);
    // Throws what setFromText would throw for the text, against the parameter
    // as it is now (a choice's options may change later), or for a choice
    // against `options` where given, as the options it will have; sets
    // nothing. Returns the numbers the text sets (a choice's option index),
    // none for a string kind.
    std::vector<double> checkText(const std::string& name, const std::string& text,
                                  const std::vector<std::string>* options = nullptr) const;
    // A user press of a push button: begin / changed / end are delivered.
    // Throws HostError "unknown parameter 'X'" or "parameter 'X' is not a
    // push button (it is a K)".
    OfxStatus press(const std::string& name);
    // Throws what press would throw; presses nothing.
    void checkPress(const std::string& name) const;

    double time() const;
    void setTime(double time);
    // The frames a run renders, as the clips' frame range and the effect's duration.
    void setFrameRange(double first, double last);
    // The bounds the time line suite reports; (0, 0) until set.
    OfxRangeD timeLineBounds() const;
    void setTimeLineBounds(double first, double last);
    // The render scale of the render and identity actions and of the images
    // they fetch; (1, 1) until set. The pictures keep the sizes that setInput
    // and setOutputSize give them: a proxy render sets the scaled sizes too.
    OfxPointD renderScale() const;
    void setRenderScale(OfxPointD scale);

    // Observations for tests.
    int unreleasedImages() const;
    std::vector<void*> outputBufferPointers() const;  // data pointers of the output ring

    // Called by the suites. The output clip gives the buffer of the render
    // running on the calling thread; on any other thread (a plug-in's worker)
    // the most recent render's buffer.
    OfxStatus fetchImage(Clip& clip, double time, OfxPropertySetHandle* image);
    static OfxStatus releaseImage(OfxPropertySetHandle image);
    OfxStatus regionOfDefinition(Clip& clip, double time, OfxRectD* bounds);
    void paramChangedByPlugin(Param& param);

    // Runs an action on this instance; parameter changes the plug-in queued
    // meanwhile are delivered once the outermost action of the thread returns.
    OfxStatus action(const char* name, PropertySet* inArgs, PropertySet* outArgs);
    // The same bookkeeping around any call into the plug-in (interact actions).
    OfxStatus asAction(const std::function<OfxStatus()>& call);

  private:
    // What a command-line text sets a parameter to: a text, or numbers
    // (clamped, with the note that says so).
    struct TextValue {
        bool isText = false;
        std::string text;
        std::vector<double> numbers;
        std::string clampNote;
    };
    TextValue readText(const std::string& name, const std::string& text,
                       const std::vector<std::string>* options = nullptr) const;
    OfxStatus sequenceRenderAction(const char* name, double first, double last);

    struct LiveImage {
        std::unique_ptr<PropertySet> properties;
        std::shared_ptr<ImageBuffer> buffer;
    };
    // The output buffer of a render starting on the calling thread, registered
    // as that thread's output.
    std::shared_ptr<ImageBuffer> nextOutputBuffer();
    std::shared_ptr<ImageBuffer> currentOutputBuffer();
    OfxRectI inputBounds(const std::string& clipName, const HostImage& image) const;
    std::shared_ptr<ImageBuffer> inputBuffer(const std::string& clipName,
                                             const std::shared_ptr<const HostImage>& source);
    void deliverPendingChanges();
    OfxStatus deliverChange(const std::string& name, const std::string& reason);
    void fillRenderArgs(PropertySet& args, double time);
    void setConnected(Clip& clip, bool connected);

    EffectPlugin& plugin_;
    Host& host_;
    std::string context_;
    EffectNode node_;
    bool created_ = false;

    mutable std::mutex mutex_;  // guards everything below
    std::map<std::string, std::shared_ptr<const HostImage>> inputs_;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    double time_ = 0.0;
    OfxRangeD timeLine_{0.0, 0.0};
    OfxPointD renderScale_{1.0, 1.0};
    std::vector<std::shared_ptr<ImageBuffer>> outputRing_;
    size_t ringNext_ = 0;
    std::map<std::thread::id, std::shared_ptr<ImageBuffer>>
        renderOutputs_;  // output of each rendering thread
    std::shared_ptr<ImageBuffer> lastOutput_;
    std::map<PropertySet*, LiveImage> liveImages_;
    // The image each input clip is handed out in, and the picture it shows.
    struct InputBuffer {
        std::shared_ptr<const HostImage> source;
        std::shared_ptr<ImageBuffer> buffer;
    };
    std::mutex inputBufferMutex_;  // guards inputBuffers_; held while one is made
    std::map<std::string, InputBuffer> inputBuffers_;
    std::vector<std::string> pendingChanges_;
    unsigned long imageCounter_ = 0;
};

}  // namespace ofxhost
