// The two parse entries, the root element and the inputs, resources and
// parameters sections.

#include "common/Logger.h"
#include "common/NumberText.h"
#include "definition/XMLEffectDefinition.h"
#include "definition/XMLEffectDefinitionImpl.h"

#include <cstring>
#include <exception>
#include <stdexcept>

using namespace xml_reading;

namespace {

// Cuts text at every ',' and keeps empty pieces: "1,,0" gives "1", "", "0".
std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = text.find(',', start);
        // The loop leaves when no comma is left, with start just behind the last one found, so the
        // rest of the text is still to be added after the loop.
        if (comma == std::string::npos) break;
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    // The piece behind the last comma is added even when it is empty, so the result has one piece
    // more than the text has commas: "1,2," gives "1", "2", "", and an empty text gives one empty
    // piece, not none.
    pieces.push_back(text.substr(start));
    return pieces;
}

// The numbers of a packed list attribute ("0,0.5,1"); an empty text gives an
// empty list. Every piece must begin with a number: a malformed one throws
// std::invalid_argument or std::out_of_range with the text "stod".
std::vector<double> packedNumbers(const std::string& text) {
    std::vector<double> numbers;
    // Needed because splitAtCommas turns an empty text into one empty piece, which stodClassic
    // cannot convert. With this return a min or max that is not written counts as a list without
    // pieces.
    if (text.empty()) return numbers;
    for (const std::string& piece : splitAtCommas(text)) numbers.push_back(stodClassic(piece));
    return numbers;
}

// Component names of the packed form of a vector type.
std::vector<const char*> packedComponentNames(ParameterType type) {
    if (type == ParameterType::Color) return {"r", "g", "b"};
    if (type == ParameterType::Vec2) return {"x", "y"};
    if (type == ParameterType::Vec3) return {"x", "y", "z"};
    // Reached by every type not tested above. parseParameterDef sends five types to
    // parseVectorComponents, so here that means Vec4 and ColorRGBA; a further vector type would
    // get these four names unless it has its own line above.
    return {"r", "g", "b", "a"};  // vec4, color_rgba
}

}  // namespace

// Reads the definition from a file. parseXML reports its failures by throwing; they are logged
// here and passed on, so a caller that gets an object has one whose parsing ran to the end.
// parseFromEmbeddedXML answers with a return value instead.
XMLEffectDefinition::XMLEffectDefinition(const std::string& path) : impl(std::make_unique<Impl>()) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "XMLEffectDefinition constructor called with file: %s", path.c_str());
    try {
        parseXML(path);
        log->logMessage(LOG_INFO, "XMLEffectDefinition parseXML completed successfully");
        log->logMessage(LOG_INFO, "Debug level from XML: %s", debugLevel.c_str());
    } catch (const std::exception& e) {
        log->logMessage(LOG_ERROR, "XMLEffectDefinition constructor failed: %s", e.what());
        // The bare throw passes on the same exception object, so the caller still sees its real
        // type, such as std::invalid_argument for a malformed number.
        throw;
    }
}

// Fills the object from a text in memory and turns a failure into a log line and false. Sections
// are appended to the members as they are read, so after false the object can hold part of a
// definition, and a second call adds to the lists of the first. Of the processing sections this
// entry takes <pipeline> alone, read as a list of <process> elements; the other forms belong to
// parseXML.
bool XMLEffectDefinition::parseFromEmbeddedXML(const char* xmlText) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Parsing XML from embedded string");
    if (!xmlText) {
        log->logMessage(LOG_ERROR, "Embedded XML content is null");
        return false;
    }
    // The document keeps its own copy of the text, so xmlText need not outlive this call. The
    // nodes used below are light handles into that document and hold nothing themselves.
    const pugi::xml_parse_result result = impl->document.load_string(xmlText);
    if (!result) {
        log->logMessage(LOG_ERROR, "Failed to parse embedded XML: %s", result.description());
        return false;
    }
    const pugi::xml_node effect = impl->document.child("effect");
    if (!effect) {
        log->logMessage(LOG_ERROR, "Embedded XML does not contain an effect element");
        return false;
    }
    try {
        parseCommonSections(effect);
        const pugi::xml_node pipeline = effect.child("pipeline");
        // Thrown inside the try, so a missing section takes the same way out as any parsing error:
        // the catch below logs it and returns false. The test comes after the common sections, so
        // an error in those is reported first.
        if (!pipeline)
            throw std::runtime_error("Effect must have a <pipeline> section with <process> children");
        parsePipelines(pipeline);
        log->logMessage(LOG_INFO, "Parsed %zu processes from <pipeline> section", pipelines.size());
        if (const pugi::xml_node section = effect.child("identity_conditions"))
            parseIdentityConditions(section);
        if (const pugi::xml_node section = effect.child("overlays")) parseOverlays(section);
        log->logMessage(LOG_INFO, "Embedded XML parsed successfully: effect '%s'", name.c_str());
        log->logMessage(LOG_INFO, "Debug level from embedded XML: %s", debugLevel.c_str());
        return true;
    } catch (const std::exception& e) {
        log->logMessage(LOG_ERROR, "Failed to parse embedded XML: %s", e.what());
        return false;
    }
}

// Loads a file and picks the reader for the form of its processing section. A file that cannot be
// opened and one with broken XML both give a false result, told apart by pugixml's description in
// the message.
void XMLEffectDefinition::parseXML(const std::string& path) {
    const pugi::xml_parse_result result = impl->document.load_file(path.c_str());
    if (!result) throw std::runtime_error(std::string("Failed to load XML file: ") + result.description());
    const pugi::xml_node effect = impl->document.child("effect");
    if (!effect) throw std::runtime_error("XML file does not contain an effect element");

    parseCommonSections(effect);
    // The forms are tried in this order and the first one present wins: a file with both
    // <pipelines> and <kernels> has its <kernels> ignored. <pipeline> means a list of <step>
    // elements here, but a list of <process> elements in parseFromEmbeddedXML. A file with none of
    // the three is accepted and leaves these lists empty.
    if (const pugi::xml_node section = effect.child("pipelines")) {
        parsePipelines(section);
        Logger::getInstance()->logMessage(LOG_INFO, "Parsed %zu pipelines (new multipipeline architecture)",
                                          pipelines.size());
    } else if (const pugi::xml_node steps = effect.child("pipeline")) {
        parsePipeline(steps);
    } else if (const pugi::xml_node flat = effect.child("kernels")) {
        parseKernels(flat);
    }
    // Has to follow parseCommonSections, since each condition is looked up among the parameters
    // read there.
    if (const pugi::xml_node section = effect.child("identity_conditions")) parseIdentityConditions(section);
    if (const pugi::xml_node section = effect.child("overlays")) parseOverlays(section);
}

void XMLEffectDefinition::parseCommonSections(const pugi::xml_node& effect) {
    // The order matters: references are resolved against what was read before
    // (parameters before ui, identity conditions and audio targets; ui before pages).
    parseEffectMetadata(effect);
    // Each section is optional, and child() gives the first element of that name, so a second
    // <inputs> in the same effect is not read.
    if (const pugi::xml_node section = effect.child("inputs")) parseInputs(section);
    if (const pugi::xml_node section = effect.child("resources")) parseResources(section);
    if (const pugi::xml_node section = effect.child("parameters")) parseParameters(section);
    if (const pugi::xml_node section = effect.child("ui")) parseUI(section);
    if (const pugi::xml_node section = effect.child("pages")) parsePages(section);
    if (const pugi::xml_node section = effect.child("accumulation_buffers"))
        parseAccumulationBuffers(section);
    if (const pugi::xml_node section = effect.child("device_buffers")) parseDeviceBuffers(section);
    if (const pugi::xml_node section = effect.child("audio_reactive")) parseAudioReactive(section);
}

// Only name and category are required; an empty value counts as missing and throws. This runs
// before the other sections, so nothing else has been read when it fails.
void XMLEffectDefinition::parseEffectMetadata(const pugi::xml_node& effect) {
    name = stringAttribute(effect, "name");
    if (name.empty()) throw std::runtime_error("Effect must have a name attribute");
    category = stringAttribute(effect, "category");
    if (category.empty()) throw std::runtime_error("Effect must have a category attribute");
    debugLevel = stringAttribute(effect, "debug_level", "none");
    version = stringAttribute(effect, "version");
    releaseDate = stringAttribute(effect, "release_date");
    author = stringAttribute(effect, "author");
    copyright = stringAttribute(effect, "copyright");
    // What an absent attribute means differs: timeline and matte support are off, frame varying is
    // on. An effect that does not change from frame to frame therefore has to say
    // frame_varying="false".
    timelineSupported = effect.attribute("supports_timeline").as_bool(false);
    matteSupported = effect.attribute("supports_matte").as_bool(false);
    frameVarying = effect.attribute("frame_varying").as_bool(true);

    if (const pugi::xml_node element = effect.child("description")) description = element.child_value();

    if (const pugi::xml_node element = effect.child("context")) {
        Logger* log = Logger::getInstance();
        context = element.child_value();
        // An empty element and an unknown word both end as "filter", but only the unknown word is
        // logged as invalid. Without a <context> element this block is skipped and context keeps
        // the value it had.
        if (context.empty()) context = "filter";
        if (context != "filter" && context != "transition") {
            log->logMessage(LOG_INFO, "Invalid context '%s', defaulting to 'filter'", context.c_str());
            context = "filter";
        }
        log->logMessage(LOG_INFO, "Effect context: %s", context.c_str());
    }
}

// Appends one InputDef per <source>, in document order. A record is stored only after its name has
// been checked, so a throw leaves the earlier inputs in the list but not the bad one.
void XMLEffectDefinition::parseInputs(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    for (const pugi::xml_node source : section.children("source")) {
        InputDef input;
        input.name = stringAttribute(source, "name");
        input.label = stringAttribute(source, "label");
        input.borderMode = stringAttribute(source, "border_mode", "clamp");
        input.route = stringAttribute(source, "route");

        // noinput and optional imply each other when only one is given.
        log->logMessage(LOG_INFO, "Parsing noinput for input: %s", input.name.c_str());
        const pugi::xml_attribute noInput = source.attribute("noinput");
        const pugi::xml_attribute optional = source.attribute("optional");
        // A written noinput is taken as it stands, whatever the word. Without it, optional="true"
        // gives "white", and both optional="false" and no optional at all give "error".
        if (noInput) {
            input.noInputMode = noInput.value();
            log->logMessage(LOG_INFO, "Found noinput attribute: '%s'", input.noInputMode.c_str());
        } else if (optional && optional.as_bool()) {
            input.noInputMode = "white";
            log->logMessage(LOG_INFO, "No noinput attribute, but optional=true, using 'white'");
        } else {
            input.noInputMode = "error";
            log->logMessage(LOG_INFO, "No noinput attribute and not optional, using 'error'");
        }
        // A written optional wins even against noinput: noinput="error" optional="true" gives an
        // optional input whose mode is still "error". When it is absent the flag follows the mode,
        // so noinput="white" alone makes the input optional. The mode must therefore be settled
        // before this step.
        if (optional) {
            input.optional = optional.as_bool();
            log->logMessage(LOG_INFO, "Input '%s': optional explicitly set to %d", input.name.c_str(),
                            input.optional ? 1 : 0);
        } else {
            input.optional = input.noInputMode != "error";
            log->logMessage(LOG_INFO, "Input '%s': optional inferred as %d from noinput='%s'",
                            input.name.c_str(), input.optional ? 1 : 0, input.noInputMode.c_str());
        }
        // Assigned only when the attribute is written, so otherwise the initial value from
        // InputDef stands.
        if (const pugi::xml_attribute isMask = source.attribute("is_mask")) input.isMask = isMask.as_bool();

        if (input.name.empty()) throw std::runtime_error("Input source must have a name attribute");
        // Relies on the check just above: with the name known to be filled, the label cannot end
        // up empty.
        if (input.label.empty()) input.label = input.name;
        log->logMessage(LOG_INFO, "Input parsed - name: %s, noInputMode: %s", input.name.c_str(),
                        input.noInputMode.c_str());
        inputs.push_back(input);
    }
}

// A missing name or file throws, while a bad sampler, wrap or channel count is logged and replaced
// by its default. Each stored record therefore has one of the words tested here and a channel
// count from 1 to 4, which readers of the list can count on.
void XMLEffectDefinition::parseResources(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    for (const pugi::xml_node texture : section.children("texture")) {
        ResourceDef resource;
        resource.name = stringAttribute(texture, "name");
        if (resource.name.empty()) throw std::runtime_error("Resource texture must have a name attribute");
        resource.file = stringAttribute(texture, "file");
        if (resource.file.empty()) throw std::runtime_error("Resource texture must have a file attribute");

        resource.sampler = stringAttribute(texture, "sampler", "linear");
        if (resource.sampler != "linear" && resource.sampler != "nearest") {
            log->logMessage(LOG_INFO, "Resource '%s': invalid sampler '%s', using 'linear'",
                            resource.name.c_str(), resource.sampler.c_str());
            resource.sampler = "linear";
        }
        resource.wrap = stringAttribute(texture, "wrap", "mirror");
        if (resource.wrap != "clamp" && resource.wrap != "repeat" && resource.wrap != "mirror") {
            log->logMessage(LOG_INFO, "Resource '%s': invalid wrap '%s', using 'mirror'",
                            resource.name.c_str(), resource.wrap.c_str());
            resource.wrap = "mirror";
        }
        resource.channels = texture.attribute("channels").as_int(4);
        // An absent attribute gives 4 at once. Text that is not a number gives 0 from as_int, so
        // channels="rgba" ends at 4 through this test, as channels="5" does.
        if (resource.channels < 1 || resource.channels > 4) {
            log->logMessage(LOG_INFO, "Resource '%s': invalid channels %d, using 4", resource.name.c_str(),
                            resource.channels);
            resource.channels = 4;
        }
        log->logMessage(LOG_INFO, "Resource parsed - name: %s, file: %s, channels: %d, sampler: %s, wrap: %s",
                        resource.name.c_str(), resource.file.c_str(), resource.channels,
                        resource.sampler.c_str(), resource.wrap.c_str());
        resources.push_back(resource);
    }
    log->logMessage(LOG_INFO, "Parsed %zu bundled resources", resources.size());
}

void XMLEffectDefinition::parseParameters(const pugi::xml_node& section) {
    for (const pugi::xml_node element : section.children("parameter")) {
        ParameterDef param;
        // The record is filled before it is stored, so a throw from here leaves neither a
        // half-read parameter nor an index entry for it.
        parseParameterDef(element, param);
        // Must come before the index entry, which is taken from the new size: the third parameter
        // is stored at position 2. A position stays right however the list grows.
        parameters.push_back(param);
        // A key given twice keeps both records; references resolve to the later one.
        parameterIndex[param.name] = parameters.size() - 1;
    }
}

// Fills one record. The type decides which further attributes are read, so a min on a bool or an
// <option> under a float is passed over, and members that do not belong to the type keep their
// initial values.
void XMLEffectDefinition::parseParameterDef(const pugi::xml_node& element, ParameterDef& param) {
    param.name = stringAttribute(element, "name");
    if (param.name.empty()) throw std::runtime_error("Parameter must have a name attribute");
    param.typeWord = stringAttribute(element, "type");
    if (param.typeWord.empty()) throw std::runtime_error("Parameter must have a type attribute");
    param.type = parameterTypeFromWord(param.typeWord);
    param.label = stringAttribute(element, "label");
    if (param.label.empty()) param.label = param.name;
    param.hint = stringAttribute(element, "hint");
    param.resDependent = stringAttribute(element, "res_dependent", "none");

    switch (param.type) {
        case ParameterType::Double:
        case ParameterType::Float:
        case ParameterType::Int:
            // The three number types share these fallbacks: an int with nothing written also gets
            // the range 0 to 1 and an increment of 0.1.
            param.defaultValue = realAttribute(element, "default", 0.0);
            param.minValue = realAttribute(element, "min", 0.0);
            param.maxValue = realAttribute(element, "max", 1.0);
            // The display range falls back to the range itself, so minValue and maxValue must be
            // read first: min="0" max="10" displayMax="5" gives displayMin 0 and displayMax 5.
            param.displayMin = realAttribute(element, "displayMin", param.minValue);
            param.displayMax = realAttribute(element, "displayMax", param.maxValue);
            param.increment = realAttribute(element, "inc", 0.1);
            break;
        case ParameterType::Bool:
            param.boolDefault = element.attribute("default").as_bool(false);
            break;
        case ParameterType::String:
            param.stringDefault = stringAttribute(element, "default");
            break;
        case ParameterType::FilePath:
            param.stringDefault = stringAttribute(element, "default");
            param.mustExist = element.attribute("mustexist").as_bool(false);
            break;
        case ParameterType::Curve:
            param.defaultShape = stringAttribute(element, "default_shape", "linear");
            param.curveBackground = element.attribute("curve_background").as_int(0);
            break;
        case ParameterType::Choice:
            param.defaultValue = realAttribute(element, "default", 0.0);
            // Options keep their document order. The value stays text, while the default above is
            // read as a number; an option without a label shows its value as the label.
            for (const pugi::xml_node optionElement : element.children("option")) {
                ParameterOptionDef option;
                option.value = stringAttribute(optionElement, "value");
                if (option.value.empty()) throw std::runtime_error("Option must have a value attribute");
                option.label = stringAttribute(optionElement, "label");
                if (option.label.empty()) option.label = option.value;
                param.options.push_back(option);
            }
            break;
        case ParameterType::Color:
        case ParameterType::ColorRGBA:
        case ParameterType::Vec2:
        case ParameterType::Vec3:
        case ParameterType::Vec4:
            parseVectorComponents(element, param);
            break;
        // These two need nothing beyond the common attributes read above. As the switch has no
        // default label, a compiler can warn when a new ParameterType has no case here.
        case ParameterType::PushButton:
        case ParameterType::Unsupported:
            break;
    }
}

// Accepts two ways of writing a vector. If there is a <component> child, the children alone count
// and the packed attributes on the parameter are ignored; names and number of components then come
// from the file, not from the type. With neither children nor a default attribute, components
// stays empty even when min or max is written.
void XMLEffectDefinition::parseVectorComponents(const pugi::xml_node& element, ParameterDef& param) {
    if (element.child("component")) {
        for (const pugi::xml_node componentElement : element.children("component")) {
            ParameterComponentDef component;
            component.name = stringAttribute(componentElement, "name");
            if (component.name.empty()) throw std::runtime_error("Component must have a name attribute");
            component.defaultValue = realAttribute(componentElement, "default", 0.0);
            component.minValue = realAttribute(componentElement, "min", 0.0);
            component.maxValue = realAttribute(componentElement, "max", 1.0);
            component.increment = realAttribute(componentElement, "inc", 0.01);
            param.components.push_back(component);
        }
        return;
    }
    const pugi::xml_attribute defaultAttribute = element.attribute("default");
    if (!defaultAttribute) return;

    // Packed form: default="0.1,0.2,0.3" min="0,0" max="1,1,1". Every min and
    // max piece is converted, but only as many default pieces as there are
    // component names.
    const std::vector<const char*> names = packedComponentNames(param.type);
    // Left as text so that surplus pieces are never converted: for a vec2, default="1,2,x" gives
    // two components and no error, while max="1,1,x" throws in packedNumbers.
    const std::vector<std::string> defaults = splitAtCommas(defaultAttribute.value());
    const std::vector<double> mins = packedNumbers(stringAttribute(element, "min"));
    const std::vector<double> maxs = packedNumbers(stringAttribute(element, "max"));
    const double increment = realAttribute(element, "inc", 0.01);
    // The shorter list sets the number of components: a vec3 with default="0.5,0.5" gets x and y
    // but no z.
    for (std::size_t i = 0; i < names.size() && i < defaults.size(); ++i) {
        ParameterComponentDef component;
        component.name = names[i];
        // default="" arrives here as one empty piece and throws, unlike an empty min or max, which
        // packedNumbers reads as no pieces.
        component.defaultValue = stodClassic(defaults[i]);
        // A limit list may be shorter than the defaults. With min="-1" and no max, x runs from -1
        // to 1 and y from 0 to 1.
        component.minValue = i < mins.size() ? mins[i] : 0.0;
        component.maxValue = i < maxs.size() ? maxs[i] : 1.0;
        component.increment = increment;
        param.components.push_back(component);
    }
}

// Sets the same member as parsePipelines, but from an attribute named effect_executions; whichever
// runs last decides. The value stays text, and only one other than "1" is logged.
void XMLEffectDefinition::parseEffectExecutions(const pugi::xml_node& element) {
    effectExecutions = stringAttribute(element, "effect_executions", "1");
    if (effectExecutions != "1")
        Logger::getInstance()->logMessage(LOG_INFO, "Effect executions: %s", effectExecutions.c_str());
}
