#include "ofxhost/RenderCli.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "common/FrameworkKeys.h"
#include "ofxMessage.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/DeviceRuntime.h"
#include "ofxhost/EffectDescription.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostError.h"
#include "ofxhost/ImageBuffer.h"
#include "ofxhost/ImageIO.h"

namespace ofxhost {

namespace {

const char* const kUsage =
    "usage: ofx-render --help\n"
    "       ofx-render list <bundle>\n"
    "       ofx-render describe <bundle> [--context filter|general|transition] [--host NAME] [--plugin ID] "
    "[--json]\n"
    "       ofx-render render <bundle> --output FILE [--input CLIP=FILE]... [--frames A-B] [--set "
    "NAME=VALUE]...\n"
    "                         [--press NAME]... [--host NAME] [--plugin ID] [--cuda] [--context C]\n"
    "                         [--width W --height H]\n";

struct UsageError : HostError {
    using HostError::HostError;
};

struct Options {
    bool help = false;
    std::string command;
    std::string bundle;
    std::string context;
    std::string host;
    std::string plugin;
    bool json = false;
    bool cuda = false;
    std::vector<std::pair<std::string, std::string>> inputs;
    // --set NAME=VALUE and --press NAME in command-line order; a press has no value.
    struct Edit {
        std::string name;
        std::string value;
        bool press = false;
    };
    std::vector<Edit> edits;
    std::string output;
    std::string frames;
    int width = 0;
    int height = 0;
};

std::pair<std::string, std::string> splitAssignment(const std::string& option, const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError("option '" + option + "' expects NAME=VALUE, got '" + text + "'");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// --frames takes frame numbers of up to seven digits.
constexpr int kFrameDigits = 7;
constexpr int kLastFrame = 9999999;

// A whole number of at most maxDigits digits with an optional leading '-'.
bool parseWhole(const std::string& text, int maxDigits, int* value) {
    const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t digits = text.size() - start;
    if (digits == 0 || digits > static_cast<size_t>(maxDigits)) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    *value = std::stoi(text);
    return true;
}

int positiveInt(const std::string& option, const std::string& text) {
    int value = 0;
    if (!parseWhole(text, 6, &value) || value <= 0)
        throw UsageError("option '" + option + "' expects a positive whole number, got '" + text + "'");
    return value;
}

Options parse(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) throw UsageError("no command");
    if (args[0] == "--help") {
        o.help = true;
        return o;
    }
    o.command = args[0];
    if (o.command != "list" && o.command != "describe" && o.command != "render")
        throw UsageError("unknown command '" + o.command + "'");
    std::set<std::string> given;  // options that take one value
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            if (!o.bundle.empty()) throw UsageError("unexpected argument '" + a + "'");
            o.bundle = a;
            continue;
        }
        if (a == "--help") {
            o.help = true;
            return o;
        }
        const bool isFlag = a == "--json" || a == "--cuda";
        if (isFlag) {
            if (o.command == "list" || (a == "--json" && o.command != "describe") ||
                (a == "--cuda" && o.command != "render"))
                throw UsageError("unknown option '" + a + "'");
            (a == "--json" ? o.json : o.cuda) = true;
            continue;
        }
        static const std::vector<std::string> common{"--context", "--host", "--plugin"};
        static const std::vector<std::string> renderOnly{"--input", "--output", "--frames", "--set",
                                                         "--press", "--width",  "--height"};
        const bool known =
            (o.command != "list" && std::find(common.begin(), common.end(), a) != common.end()) ||
            (o.command == "render" && std::find(renderOnly.begin(), renderOnly.end(), a) != renderOnly.end());
        if (!known) throw UsageError("unknown option '" + a + "'");
        if (i + 1 >= args.size()) throw UsageError("option '" + a + "' needs a value");
        if (a != "--input" && a != "--set" && a != "--press" && !given.insert(a).second)
            throw UsageError("option '" + a + "' is given twice");
        const std::string& v = args[++i];
        if (a == "--context")
            o.context = v;
        else if (a == "--host")
            o.host = v;
        else if (a == "--plugin")
            o.plugin = v;
        else if (a == "--input")
            o.inputs.push_back(splitAssignment(a, v));
        else if (a == "--set") {
            const auto assignment = splitAssignment(a, v);
            o.edits.push_back({assignment.first, assignment.second, false});
        } else if (a == "--press") {
            if (v.empty()) throw UsageError("option '--press' expects a parameter name");
            o.edits.push_back({v, "", true});
        } else if (a == "--output")
            o.output = v;
        else if (a == "--frames")
            o.frames = v;
        else if (a == "--width")
            o.width = positiveInt(a, v);
        else if (a == "--height")
            o.height = positiveInt(a, v);
    }
    if (o.bundle.empty()) throw UsageError("no bundle given");
    if (o.command == "render" && o.output.empty()) throw UsageError("no --output given");
    if ((o.width == 0) != (o.height == 0)) throw UsageError("options '--width' and '--height' go together");
    if (!o.context.empty() && contextFromShortName(o.context).empty())
        throw UsageError("unknown context '" + o.context + "' (use filter, general or transition)");
    return o;
}

std::pair<int, int> parseFrames(const std::string& text) {
    if (text.empty()) return {0, 0};
    // "N" or "A-B"; either number may be negative ("-5--2").
    const size_t dash = text.find('-', 1);
    int first = 0, last = 0;
    const bool valid = dash == std::string::npos ? parseWhole(text, kFrameDigits, &first)
                                                 : parseWhole(text.substr(0, dash), kFrameDigits, &first) &&
                                                       parseWhole(text.substr(dash + 1), kFrameDigits, &last);
    if (!valid) throw UsageError("bad frame range '" + text + "' (use A-B or N)");
    if (dash == std::string::npos) last = first;
    if (last < first) throw UsageError("bad frame range '" + text + "' (the last frame is before the first)");
    return {first, last};
}

// The plug-in's errors and warnings posted since the last call.
void printPluginMessages(const Host& host, std::ostream& err, size_t& seen) {
    const auto messages = host.messages();
    for (size_t i = seen; i < messages.size(); ++i) {
        const HostMessage& m = messages[i];
        if (m.type == kOfxMessageError || m.type == kOfxMessageFatal || m.type == kOfxMessageWarning)
            err << "ofx-render: plug-in " << (m.type == kOfxMessageWarning ? "warning" : "error") << ": "
                << m.text << "\n";
    }
    seen = messages.size();
}

// Whether the plug-in posted an error since message `from` was recorded: the
// plug-in's way of saying that an edit failed.
bool postedError(const Host& host, size_t from) {
    const auto messages = host.messages();
    for (size_t i = from; i < messages.size(); ++i)
        if (messages[i].type == kOfxMessageError || messages[i].type == kOfxMessageFatal) return true;
    return false;
}

bool ok(OfxStatus s) {
    return s == kOfxStatOK || s == kOfxStatReplyDefault;
}

OfxPlugin* pickPlugin(const Bundle& bundle, const std::string& id) {
    if (bundle.pluginCount() == 0) throw HostError("bundle " + bundle.path() + " offers no plug-in");
    if (id.empty()) return bundle.plugin(0);
    OfxPlugin* p = bundle.find(id);
    if (!p) throw HostError("bundle " + bundle.path() + " has no plug-in '" + id + "'");
    return p;
}

// Loads and describes; returns the chosen context (its OFX name).
std::string describedContext(EffectPlugin& plugin, const std::string& requested) {
    OfxStatus s = plugin.load();
    if (!ok(s)) throw HostError("load action failed: " + statusName(s));
    s = plugin.describe();
    if (!ok(s)) throw HostError("describe action failed: " + statusName(s));
    const auto supported = plugin.descriptor()->properties().getStrings(kOfxImageEffectPropSupportedContexts);
    std::vector<std::string> names;
    for (const auto& c : supported) names.push_back(shortContextName(c));
    std::string context;
    if (!requested.empty()) {
        context = contextFromShortName(requested);
        if (std::find(supported.begin(), supported.end(), context) == supported.end()) {
            std::string list;
            for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
            throw HostError("context '" + requested + "' is not supported by " + plugin.identifier() +
                            " (supported: " + list + ")");
        }
    } else {
        for (const char* preferred :
             {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral, kOfxImageEffectContextTransition})
            if (context.empty() &&
                std::find(supported.begin(), supported.end(), preferred) != supported.end())
                context = preferred;
        if (context.empty() && !supported.empty()) context = supported.front();
        if (context.empty()) throw HostError(plugin.identifier() + " declares no context");
    }
    if (!plugin.contextDescriptor(context)) {
        s = plugin.describeInContext(context);
        if (!ok(s)) throw HostError("describe in context failed: " + statusName(s));
    }
    return context;
}

int list(Host& host, const Options& o, std::ostream& out) {
    Bundle bundle(o.bundle);
    for (int i = 0; i < bundle.pluginCount(); ++i) {
        OfxPlugin* ofx = bundle.plugin(i);
        EffectPlugin plugin(host, ofx, o.bundle);
        out << plugin.identifier() << " " << ofx->pluginVersionMajor << "." << ofx->pluginVersionMinor;
        if (ok(plugin.load()) && ok(plugin.describe())) {
            std::string contexts;
            for (const auto& c :
                 plugin.descriptor()->properties().getStrings(kOfxImageEffectPropSupportedContexts))
                contexts += (contexts.empty() ? "" : ", ") + shortContextName(c);
            out << " \"" << plugin.descriptor()->properties().getString(kOfxPropLabel) << "\" (" << contexts
                << ")";
        }
        out << "\n";
    }
    return 0;
}

HostConfig configFor(const Options& o) {
    HostConfig config = HostConfig::forHost(o.host);
    if (o.cuda) {
        if (!device::available()) throw HostError("--cuda needs the device runtime, which this build lacks");
        config.supportsCudaRender = true;
        config.supportsCudaStream = true;
        config.cudaEnabled = true;
        config.createCudaStream = true;
        config.imageMemory = ImageMemory::Device;
    }
    return config;
}

int describe(Host& host, const Options& o, std::ostream& out) {
    Bundle bundle(o.bundle);
    EffectPlugin plugin(host, pickPlugin(bundle, o.plugin), o.bundle);
    const std::string context = describedContext(plugin, o.context);
    const EffectNode& node = *plugin.contextDescriptor(context);
    out << (o.json ? describeAsJson(plugin, *plugin.descriptor(), node, context)
                   : describeAsText(plugin, *plugin.descriptor(), node, context));
    return 0;
}

// Every input names a clip of the effect other than the output, once; every
// clip that is not optional has an input.
void checkInputClips(EffectInstance& instance, const Options& o) {
    std::set<std::string> given;
    for (const auto& input : o.inputs) {
        instance.requireClip(input.first);
        if (input.first == kOfxImageEffectOutputClipName)
            throw UsageError("clip '" + input.first + "' is the output: it takes no --input");
        if (!given.insert(input.first).second)
            throw UsageError("clip '" + input.first + "' has two --input options");
    }
    for (Clip* clip : instance.node().clips())
        if (clip->name() != kOfxImageEffectOutputClipName && !given.count(clip->name()) &&
            !clip->properties().getInt(kOfxImageClipPropOptional))
            throw UsageError("clip '" + clip->name() + "' needs an input: give --input " + clip->name() +
                             "=FILE");
}

// Throws what the edit would throw at its turn, against the effect as it is
// now, a menu's value against `options` where given; a push button is
// clicked with --press only, so --set refuses one whatever its value. Returns
// the numbers a --set sets (a menu's option index).
std::vector<double> checkEdit(const EffectInstance& instance, const Options::Edit& edit,
                              const std::vector<std::string>* options) {
    if (edit.press) {
        instance.checkPress(edit.name);
        return {};
    }
    const Param* p = instance.param(edit.name);
    if (p && p->type() == kOfxParamTypePushButton)
        throw HostError("parameter '" + edit.name +
                        "' is a push button: --set takes none; press it with --press " + edit.name);
    return instance.checkText(edit.name, edit.value, options);
}

// The user preset menu's options, and the preset it is on, as the edits
// checked so far leave them, for the check of the values that follow a
// delete. The plug-in's delete (--press delete_preset) deletes the user
// preset the menu is on (an option from kFirstUserPresetOption on), unless a
// factory preset is chosen, then rebuilds the menu from the presets' folder:
// the deleted preset is no longer an option, and the menu is on its first.
// The menu is put on a preset by a --set of it, and by a save, on the preset
// it saves (its name given, less a ".xml"); a factory preset chosen puts it
// on its first option, and a user preset loaded (chosen, or pressed for)
// puts the factory menu on its first. A save's new preset is no option here:
// it cannot be chosen after the save.
class PresetMenuAhead {
  public:
    explicit PresetMenuAhead(const EffectInstance& instance) {
        const double time = instance.time();
        const Param* menu = instance.param(FrameworkKeys::kPresetList);
        if (!menu || menu->type() != kOfxParamTypeChoice) return;
        options_ = menu->properties().getStrings(kOfxParamPropChoiceOption);
        on_ = userPresetAt(menu->value(time));
        const Param* name = instance.param(FrameworkKeys::kPresetName);
        if (name && name->isText()) saveName_ = name->text(time);
        const Param* factory = instance.param(FrameworkKeys::kFactoryPresetList);
        factoryChosen_ = factory && factory->type() == kOfxParamTypeChoice && !factory->value(time).empty() &&
                         factory->value(time)[0] >= FrameworkKeys::kFirstFactoryPresetOption;
    }

    // The options a value of the named menu is checked against, once a
    // delete has changed them.
    const std::vector<std::string>* optionsOf(const std::string& menu) const {
        return changed_ && menu == FrameworkKeys::kPresetList ? &options_ : nullptr;
    }

    // Follows an edit, with the numbers its check found (none where its
    // value is left to a later check).
    void follow(const Options::Edit& edit, const std::vector<double>& value) {
        if (edit.press) {
            if (edit.name == FrameworkKeys::kSavePreset) {
                on_ = saveName_;
                const std::string extension = FrameworkKeys::kPresetFileExtension;
                if (on_.size() >= extension.size() &&
                    on_.compare(on_.size() - extension.size(), extension.size(), extension) == 0)
                    on_.erase(on_.size() - extension.size());
                factoryChosen_ = false;
            } else if (edit.name == FrameworkKeys::kLoadPreset) {
                factoryChosen_ = false;
            } else if (edit.name == FrameworkKeys::kDeletePreset) {
                if (!factoryChosen_ && !on_.empty()) {
                    const auto first =
                        options_.begin() +
                        std::min<size_t>(options_.size(), FrameworkKeys::kFirstUserPresetOption);
                    const auto deleted = std::find(first, options_.end(), on_);
                    if (deleted != options_.end()) {
                        options_.erase(deleted);
                        changed_ = true;
                    }
                }
                on_.clear();
            }
            return;
        }
        if (edit.name == FrameworkKeys::kPresetName) {
            saveName_ = edit.value;
        } else if (edit.name == FrameworkKeys::kPresetList && !value.empty()) {
            on_ = userPresetAt(value);
            // A user preset chosen is loaded; "Load Defaults" resets both menus.
            if (value[0] >= 1) factoryChosen_ = false;
        } else if (edit.name == FrameworkKeys::kFactoryPresetList && !value.empty()) {
            factoryChosen_ = value[0] >= FrameworkKeys::kFirstFactoryPresetOption;
            if (factoryChosen_) on_.clear();
        }
    }

  private:
    // The user preset at the option index, or "".
    std::string userPresetAt(const std::vector<double>& value) const {
        if (value.empty() || value[0] < FrameworkKeys::kFirstUserPresetOption) return {};
        const size_t index = static_cast<size_t>(value[0]);
        return index < options_.size() ? options_[index] : std::string();
    }

    std::vector<std::string> options_;
    bool changed_ = false;
    std::string on_;        // the user preset the menu is on, or ""
    std::string saveName_;  // the name a save takes
    bool factoryChosen_ = false;
};

// Whether the edit `earlier` may change the options of the menu `menu`: an
// edit that loads an analysis brings its stems, which become the options of
// every stem menu. Setting the audio file loads one, and so does the browse
// button, whose file dialog sets the audio file. No other edit is waited
// for: a preset that a press of the same run saves, for one, cannot be
// chosen after it, and an analysis that a press asks the audio tool for is
// loaded by a render, after every edit.
bool mayChangeOptions(const Options::Edit& earlier, const std::string& menu) {
    static const std::string stemMenu = std::string(FrameworkKeys::kAudioStem) + "_";
    const bool loadsAnalysis =
        earlier.name == (earlier.press ? FrameworkKeys::kBrowseAudioFile : FrameworkKeys::kAudioFile);
    return loadsAnalysis && menu.rfind(stemMenu, 0) == 0;
}

// Checks the edits from `first` on, none of which has acted yet, against the
// effect as the edits before `first` left it, so that a mistake stops the run
// before anything is set, or before the press at `first` acts, with the
// message and the status its turn would give. The checks follow the presses
// in order: a value of the user preset menu after a delete is checked
// against the options the delete leaves, so that one naming the deleted
// preset is refused as at its turn. A menu value that fits none of the
// menu's options yet is left to a later check only when an edit from `first`
// up to it may give the menu that option.
void checkEdits(const EffectInstance& instance, const std::vector<Options::Edit>& edits, size_t first) {
    PresetMenuAhead presets(instance);
    for (size_t i = first; i < edits.size(); ++i) {
        std::vector<double> value;
        try {
            value = checkEdit(instance, edits[i], presets.optionsOf(edits[i].name));
        } catch (const HostError&) {
            const Param* p = instance.param(edits[i].name);
            const bool menuValue = !edits[i].press && p && p->type() == kOfxParamTypeChoice;
            auto mayGiveTheOption = [&](const Options::Edit& earlier) {
                return mayChangeOptions(earlier, edits[i].name);
            };
            if (!menuValue || std::none_of(edits.begin() + first, edits.begin() + i, mayGiveTheOption)) throw;
        }
        presets.follow(edits[i], value);
    }
}

// No frame's output may replace an input: the same path, or once the output
// exists, the same file (device and inode). An output the write would refuse
// (an existing one that is not a regular file or that the write could not
// replace, or one whose folder is missing, takes no temporary file that the
// write could remove again or has no free block for it) is refused before
// anything acts, with the write's message. Every frame is checked: a frame's
// name may be a link into another folder, and each existing file may hold
// its own obstacle.
void checkOutputs(const Options& o, std::pair<int, int> frames) {
    struct Input {
        const std::string& path;
        bool exists;
        struct stat info;
    };
    std::vector<Input> inputs;
    for (const auto& input : o.inputs) {
        Input in{input.second, false, {}};
        in.exists = stat(in.path.c_str(), &in.info) == 0;
        inputs.push_back(in);
    }
    const bool numbered = frameNumberAt(o.output) != std::string::npos;
    OutputFileCheck checkFile;
    for (int frame = frames.first; frame <= frames.second; ++frame) {
        const std::string path = framePath(o.output, frame);
        struct stat info;
        const bool exists = stat(path.c_str(), &info) == 0;
        for (const Input& in : inputs)
            if (in.path == path ||
                (exists && in.exists && in.info.st_dev == info.st_dev && in.info.st_ino == info.st_ino))
                throw HostError("output '" + path + "' is the same file as input '" + in.path + "'");
        checkFile(path);
        if (!numbered) break;
    }
}

std::string memoryAmount(unsigned long long bytes) {
    char text[32];
    const double mib = double(bytes) / (1024.0 * 1024.0);
    if (mib >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f MiB", mib);
    return text;
}

// The plug-in's own buffers, in frames of the output: the shipped effect
// holds its input's texture, its pass output, its effect and pipeline output
// buffers and a final-processing array, and one more for a blend source.
constexpr unsigned long long kPluginFrames = 6;

// The memory the render needs: the decoded inputs (and their copies in
// device memory) with what reading each holds, the output and the plug-in's
// own buffers. A render that needs more than the machine has available is
// refused before any picture is decoded.
void checkMemory(const RenderEnvironment& environment, const std::vector<ImageFile>& inputs, bool inputCopies,
                 int width, int height) {
    auto frameBytes = [](int w, int h) { return 16ull * unsigned(w) * unsigned(h); };
    unsigned long long need = frameBytes(width, height) * (1 + kPluginFrames);
    for (const ImageFile& input : inputs)
        need += frameBytes(input.width, input.height) * (inputCopies ? 2 : 1) + input.decodeBytes;
    const long long available = environment.availableMemory ? environment.availableMemory() : -1;
    if (available >= 0 && need > static_cast<unsigned long long>(available))
        throw HostError("not enough memory: a " + std::to_string(width) + " x " + std::to_string(height) +
                        " render needs about " + memoryAmount(need) + " and the machine has " +
                        memoryAmount(static_cast<unsigned long long>(available)) + " available");
}

// While it lives, prints "<label>: still rendering after N s" once the
// environment's slow-frame time has passed, and again each time five times
// as long has passed since.
class SlowFrameNotice {
  public:
    SlowFrameNotice(std::ostream& out, std::chrono::milliseconds after, std::string label)
        : out_(out), after_(after), label_(std::move(label)), thread_([this] { watch(); }) {}
    ~SlowFrameNotice() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    SlowFrameNotice(const SlowFrameNotice&) = delete;
    SlowFrameNotice& operator=(const SlowFrameNotice&) = delete;

    bool printed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return printed_;
    }

  private:
    void watch() {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        for (auto wait = after_; !wake_.wait_for(lock, wait, [this] { return done_; }); wait = after_ * 5) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
            out_ << label_ << ": still rendering after " << seconds.count() << " s" << std::endl;
            printed_ = true;
        }
    }

    std::ostream& out_;
    const std::chrono::milliseconds after_;
    const std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool printed_ = false;
    std::thread thread_;  // last: started once the rest is set
};

int render(Host& host, const Options& o, const RenderEnvironment& environment, std::ostream& out,
           std::ostream& err, size_t& messagesSeen) {
    const auto frames = parseFrames(o.frames);
    const bool range = frames.second > frames.first;
    if (range && frameNumberAt(o.output) == std::string::npos)
        throw UsageError("output '" + o.output +
                         "' needs a # frame-number pattern (e.g. out_####.png) for a range");
    checkImageFormat(o.output);
    Bundle bundle(o.bundle);
    EffectPlugin plugin(host, pickPlugin(bundle, o.plugin), o.bundle);
    const std::string context = describedContext(plugin, o.context);
    std::unique_ptr<EffectInstance> instance = plugin.createInstance(context);
    instance->setFrameRange(frames.first, frames.second);
    // Frame N lies N frames into the time line whichever frames the run
    // renders, so a frame that depends on its time alone renders the same in
    // any run. It reaches the last frame --frames can name; a negative frame
    // lies before its start.
    instance->setTimeLineBounds(0, kLastFrame);
    // Clips are checked before any image is read, so a misspelt clip is named as such.
    checkInputClips(*instance, o);
    checkEdits(*instance, o.edits, 0);
    checkOutputs(o, frames);
    std::vector<ImageFile> files;
    for (const auto& input : o.inputs) files.push_back(openImage(input.second));
    int width = o.width, height = o.height;
    if (width == 0 && height == 0 && !files.empty()) {
        width = files.front().width;
        height = files.front().height;
    }
    if (width == 0 || height == 0) throw UsageError("no input image: give --width and --height");
    const HostConfig& config = host.config();
    checkMemory(
        environment, files,
        config.imageMemory != ImageMemory::Host || config.rowPaddingBytes != 0 || config.negativeRowBytes,
        width, height);
    for (size_t i = 0; i < files.size(); ++i)
        instance->setInput(o.inputs[i].first, std::make_shared<HostImage>(decodeImage(std::move(files[i]))));
    instance->setOutputSize(width, height);
    for (size_t i = 0; i < o.edits.size(); ++i) {
        const Options::Edit& edit = o.edits[i];
        // A press may save or delete files: the edits from it on are checked first.
        if (edit.press) checkEdits(*instance, o.edits, i);
        std::string clampNote;
        const size_t before = host.messages().size();
        const OfxStatus s = edit.press ? instance->press(edit.name)
                                       : instance->setFromText(edit.name, edit.value, &clampNote);
        const std::string action = (edit.press ? "pressing '" : "setting '") + edit.name + "' failed: ";
        if (!ok(s)) throw HostError(action + statusName(s));
        // A plug-in reports an action that failed for the user (a preset not
        // saved) by posting an error while it handles the change.
        if (postedError(host, before)) throw HostError(action + "the plug-in posted an error");
        if (!clampNote.empty()) err << "ofx-render: warning: " << clampNote << "\n";
    }
    printPluginMessages(host, err, messagesSeen);
    instance->beginSequenceRender(frames.first, frames.second);
    const int total = frames.second - frames.first + 1;
    for (int frame = frames.first; frame <= frames.second; ++frame) {
        instance->setTime(frame);
        const std::string path = framePath(o.output, frame);
        const std::string label = "frame " + std::to_string(frame) + " (" +
                                  std::to_string(frame - frames.first + 1) + "/" + std::to_string(total) +
                                  ")";
        // The output is written from the plug-in's buffer, while the render holds it.
        auto write = [&path](const ImageBuffer& output) {
            PictureRows rows;
            rows.width = output.width();
            rows.height = output.height();
            rows.read = [&output](int row, float* rgba) { output.readRow(row, rgba); };
            writeImage(path, rows);
        };
        OfxStatus s;
        bool slow = false;
        {
            SlowFrameNotice notice(out, environment.slowFrame, label);
            s = instance->render(frame, write);
            slow = notice.printed();
        }
        if (!ok(s)) throw HostError("render failed at frame " + std::to_string(frame) + ": " + statusName(s));
        printPluginMessages(host, err, messagesSeen);
        if (range || slow) out << label << " -> " << path << "\n";
    }
    instance->endSequenceRender(frames.first, frames.second);
    if (const int left = instance->unreleasedImages())
        err << "ofx-render: warning: the plug-in left " << left << " image(s) unreleased\n";
    return 0;
}

}  // namespace

size_t frameNumberAt(const std::string& pattern) {
    const size_t slash = pattern.find_last_of('/');
    return pattern.find('#', slash == std::string::npos ? 0 : slash + 1);
}

std::string framePath(const std::string& pattern, int frame) {
    const size_t start = frameNumberAt(pattern);
    if (start == std::string::npos) return pattern;
    size_t end = start;
    while (end < pattern.size() && pattern[end] == '#') ++end;
    std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
    const size_t width = end - start;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (frame < 0) digits.insert(0, 1, '-');
    return pattern.substr(0, start) + digits + pattern.substr(end);
}

RenderEnvironment RenderEnvironment::machine() {
    RenderEnvironment environment;
    environment.availableMemory = [] {
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        long long kib = 0;
        while (meminfo >> key) {
            if (key == "MemAvailable:" && meminfo >> kib) return kib * 1024;
            meminfo.ignore(4096, '\n');
        }
        return -1LL;
    };
    return environment;
}

int runRenderCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const RenderEnvironment& environment) {
    // The host outlives the commands, so that the messages the plug-in posted
    // before a failure are printed with it.
    std::unique_ptr<Host> host;
    size_t messagesSeen = 0;
    auto fail = [&](const char* what) {
        err << "ofx-render: " << what << "\n";
        if (host) printPluginMessages(*host, err, messagesSeen);
    };
    try {
        const Options o = parse(args);
        if (o.help) {
            out << kUsage;
            return 0;
        }
        host = std::make_unique<Host>(o.command == "list" ? HostConfig{} : configFor(o));
        if (o.command == "list") return list(*host, o, out);
        if (o.command == "describe") return describe(*host, o, out);
        return render(*host, o, environment, out, err, messagesSeen);
    } catch (const UsageError& e) {
        fail(e.what());
        err << kUsage;
        return 2;
    } catch (const std::exception& e) {
        fail(e.what());
        return 1;
    }
}

int runRenderCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return runRenderCli(args, out, err);
}

}  // namespace ofxhost
