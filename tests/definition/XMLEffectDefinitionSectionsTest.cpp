/*
 * Parses small XML effect definitions and checks what the sections become: inputs, root
 * attributes, resources, parameters, UI, pipeline, buffers, conditions, audio targets and
 * overlays. A test builds its XML from a fragment, runs parseOrFail on it and compares the getters
 * of the resulting definition with expected values, often from a table of cases. Where the parser
 * repairs or skips something, the test also reads the log, and the order is then clear the log,
 * parse, read the log. The expectations therefore fix both the fallback values and the wording of
 * the messages. The last test repeats the colour lookup under a Turkish locale.
 */
#include "TurkishLocale.h"
#include "XMLEffectDefinitionTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace parser_test {
namespace {

using Def = XMLEffectDefinition;

// Parses a definition holding just this parameter element and returns the parsed result by value,
// so it outlives the local definition. Tests about a single parameter can then read its fields in
// one expression.
Def::ParameterDef onlyParameter(const std::string& element) {
    auto definition = parseOrFail(withPipeline("<parameters>" + element + "</parameters>"));
    // ASSERT_EQ can't be used here because it returns without a value and this function must
    // return one. A wrong count is recorded as a failure instead, and the default ParameterDef
    // lets the caller go on without indexing an empty list.
    if (definition->getParameters().size() != 1) {
        ADD_FAILURE() << "expected one parameter: " << element;
        return Def::ParameterDef();
    }
    return definition->getParameters()[0];
}

// Adds nothing to ParserLogTest; it gives the tests below a suite name of their own.
class ParserSections : public ParserLogTest {};

// The two attributes fill in for each other when one is missing. A noinput other than "error"
// makes the input optional, and optional="yes" alone gives the mode "white". With neither, the
// input is required and the mode is "error". When both are written, neither changes the other, so
// "transparent" with optional="no" stays as it is.
TEST_F(ParserSections, InputsInferOptionalAndNoInputFromEachOther) {
    struct Case {
        const char* attributes;
        bool optional;
        const char* noInputMode;
        // Three states matter: nullopt means the attribute is absent, while is_mask="" counts as
        // present and gives false. A plain bool would merge the two.
        std::optional<bool> isMask;
    };
    const Case cases[] = {
        {"", false, "error", std::nullopt},
        {R"(noinput="white")", true, "white", std::nullopt},
        {R"(optional="yes")", true, "white", std::nullopt},
        {R"(optional="false")", false, "error", std::nullopt},
        {R"(noinput="error" optional="true")", true, "error", std::nullopt},
        {R"(noinput="transparent" optional="no")", false, "transparent", std::nullopt},
        {R"(noinput="Black")", true, "Black", std::nullopt},  // stored as written, not validated
        {R"(is_mask="false")", false, "error", false},
        {R"(is_mask="Y")", false, "error", true},
        {R"(is_mask="")", false, "error", false},
    };
    for (const Case& c : cases) {
        auto definition = parseOrFail(
            withPipeline(std::string(R"(<inputs><source name="In" )") + c.attributes + "/></inputs>"));
        // Must be an ASSERT, since the next line indexes the list. A failure here leaves the whole
        // test, so the remaining rows are not run.
        ASSERT_EQ(definition->getInputs().size(), 1u) << c.attributes;
        const Def::InputDef& input = definition->getInputs()[0];
        EXPECT_EQ(input.optional, c.optional) << c.attributes;
        EXPECT_EQ(input.noInputMode, c.noInputMode) << c.attributes;
        EXPECT_EQ(input.isMask, c.isMask) << c.attributes;
        EXPECT_EQ(input.label, "In");
        EXPECT_EQ(input.borderMode, "clamp");
    }

    // The returned text is dropped on purpose: it holds what the loop above logged, and the search
    // below should see only the next parse.
    newLogText();
    auto definition = parseOrFail(withPipeline(
        R"(<inputs><source name="A" label="Front" border_mode="mirror" route="r" optional="1"/><source name="A"/></inputs>)"));
    ASSERT_EQ(definition->getInputs().size(), 2u);  // no duplicate check
    EXPECT_EQ(definition->getInputs()[0].label, "Front");
    EXPECT_EQ(definition->getInputs()[0].borderMode, "mirror");
    EXPECT_EQ(definition->getInputs()[0].route, "r");
    const std::string log = newLogText();
    // One search string spans seven lines, so it matches only if they are adjacent and in this
    // order. That fixes the sequence within an input, mode first and optional second, and shows
    // that the first input is finished before the second starts. It also separates "explicitly
    // set" from "inferred" in the wording.
    EXPECT_NE(log.find("[INFO] Parsing noinput for input: A\n"
                       "[INFO] No noinput attribute, but optional=true, using 'white'\n"
                       "[INFO] Input 'A': optional explicitly set to 1\n"
                       "[INFO] Input parsed - name: A, noInputMode: white\n"
                       "[INFO] Parsing noinput for input: A\n"
                       "[INFO] No noinput attribute and not optional, using 'error'\n"
                       "[INFO] Input 'A': optional inferred as 0 from noinput='error'\n"),
              std::string::npos)
        << log;
}

// Checks the root element three ways: with no optional attributes, with all of those listed below
// set, and with different context elements.
TEST_F(ParserSections, RootAttributesAndContext) {
    // Nothing is overridden here, so these are the parser's own defaults. Frame varying starts as
    // true while timeline support starts as false, so an absent flag does not simply mean false.
    auto defaults = parseOrFail(effectXml(kPipeline));
    EXPECT_EQ(defaults->getDebugLevel(), "none");
    EXPECT_TRUE(defaults->isFrameVarying());
    EXPECT_FALSE(defaults->supportsTimeline());
    EXPECT_EQ(defaults->getContext(), "filter");
    EXPECT_EQ(defaults->getEffectExecutions(), "1");
    EXPECT_FALSE(defaults->hasMultiPipeline());

    auto full = parseOrFail(effectXml(
        "<description>About &amp; more</description><context>transition</context>" + std::string(kPipeline),
        R"(name="N" category="C" version="2" release_date="d" author="a" copyright="c" debug_level="" )"
        R"(supports_timeline="yes" supports_matte="T" frame_varying="0")"));
    EXPECT_EQ(full->getName(), "N");
    EXPECT_EQ(full->getCategory(), "C");
    EXPECT_EQ(full->getVersion(), "2");
    EXPECT_EQ(full->getReleaseDate(), "d");
    EXPECT_EQ(full->getAuthor(), "a");
    EXPECT_EQ(full->getCopyright(), "c");
    // An attribute that is present but empty is kept as empty. The default "none" applies only
    // when debug_level is missing.
    EXPECT_EQ(full->getDebugLevel(), "");
    EXPECT_TRUE(full->supportsTimeline());
    EXPECT_TRUE(full->supportsMatte());
    EXPECT_FALSE(full->isFrameVarying());
    // The entity in the source text arrives decoded, as a single ampersand.
    EXPECT_EQ(full->getDescription(), "About & more");
    EXPECT_TRUE(full->isTransition());

    // Context matching is case sensitive: "Transition" is rejected with a message and becomes
    // "filter". An empty element also ends as "filter", but with the ordinary message and not the
    // one for an invalid value.
    const struct {
        const char* element;
        const char* context;
        const char* logLine;
    } contexts[] = {
        {"<context/>", "filter", "[INFO] Effect context: filter"},
        {"<context>Transition</context>", "filter",
         "[INFO] Invalid context 'Transition', defaulting to 'filter'"},
        {"<context>transition</context>", "transition", "[INFO] Effect context: transition"},
    };
    for (const auto& c : contexts) {
        newLogText();
        auto definition = parseOrFail(effectXml(c.element + std::string(kPipeline)));
        EXPECT_EQ(definition->getContext(), c.context) << c.element;
        EXPECT_TRUE(logged(newLogText(), c.logLine)) << c.element;
    }
}

// An invalid attribute is replaced on its own and the resource is kept. "bad" has three wrong
// values and ends up with 4 channels, "linear" and "mirror", the same channels and wrap that
// "plain" gets by leaving them out.
TEST_F(ParserSections, ResourcesCorrectInvalidValues) {
    newLogText();
    auto definition = parseOrFail(withPipeline(
        R"(<resources><texture name="bad" file="b.exr" channels="0" sampler="cubic" wrap="border"/>)"
        R"(<texture name="good" file="g.exr" channels="2" sampler="nearest" wrap="clamp"/>)"
        R"(<texture name="plain" file="p.exr"/></resources>)"));
    const std::vector<Def::ResourceDef>& resources = definition->getBundledResources();
    ASSERT_EQ(resources.size(), 3u);
    EXPECT_EQ(resources[0].channels, 4);
    EXPECT_EQ(resources[0].sampler, "linear");
    EXPECT_EQ(resources[0].wrap, "mirror");
    EXPECT_EQ(resources[1].channels, 2);
    EXPECT_EQ(resources[1].sampler, "nearest");
    EXPECT_EQ(resources[1].wrap, "clamp");
    EXPECT_EQ(resources[2].file, "p.exr");
    EXPECT_EQ(resources[2].channels, 4);
    EXPECT_EQ(resources[2].wrap, "mirror");
    const std::string log = newLogText();
    // The corrections are logged in the order sampler, wrap, channels, which differs from the
    // attribute order in the XML, where channels comes first.
    EXPECT_NE(log.find("[INFO] Resource 'bad': invalid sampler 'cubic', using 'linear'\n"
                       "[INFO] Resource 'bad': invalid wrap 'border', using 'mirror'\n"
                       "[INFO] Resource 'bad': invalid channels 0, using 4\n"),
              std::string::npos)
        << log;
    // The count includes the resource that had to be corrected.
    EXPECT_TRUE(logged(log, "[INFO] Parsed 3 bundled resources"));
}

// Which attributes are read, and into which field, depends on the type word. The cases go through
// numbers, booleans, strings, file paths, curves, choices and an unknown type.
TEST_F(ParserSections, ParameterAttributesAreReadByType) {
    // With only min given, the other fields take their defaults. The display range follows the
    // real one, so displayMin is 2 and displayMax is 1, even though that leaves the minimum above
    // the maximum.
    const Def::ParameterDef onlyMin = onlyParameter(R"(<parameter name="d" type="double" min="2"/>)");
    EXPECT_EQ(onlyMin.label, "d");
    EXPECT_EQ(onlyMin.resDependent, "none");
    EXPECT_EQ(onlyMin.defaultValue, 0.0);
    EXPECT_EQ(onlyMin.minValue, 2.0);
    EXPECT_EQ(onlyMin.maxValue, 1.0);  // no range check
    EXPECT_EQ(onlyMin.displayMin, 2.0);
    EXPECT_EQ(onlyMin.displayMax, 1.0);
    EXPECT_EQ(onlyMin.increment, 0.1);

    // Number text may have leading blanks and an exponent: "  2.5e1px" is read as 2.5 times 10,
    // giving 25, and "px" is dropped. Here the display limits are written out, so they no longer
    // copy min and max.
    const Def::ParameterDef real = onlyParameter(
        R"(<parameter name="f" type="float" label="F" hint="h" res_dependent="x" default="  2.5e1px" min="-1" max="" )"
        R"(displayMin="0.25" displayMax="0.75" inc="0.001"/>)");
    EXPECT_EQ(real.label, "F");
    EXPECT_EQ(real.hint, "h");
    EXPECT_EQ(real.resDependent, "x");
    EXPECT_EQ(real.defaultValue, 25.0);  // trailing text ignored
    EXPECT_EQ(real.minValue, -1.0);
    EXPECT_EQ(real.maxValue, 0.0);  // present but empty: 0, not the default
    EXPECT_EQ(real.displayMin, 0.25);
    EXPECT_EQ(real.displayMax, 0.75);
    EXPECT_EQ(real.increment, 0.001);

    // Text with no number in it gives 0 and does not fail the parse.
    EXPECT_EQ(onlyParameter(R"(<parameter name="i" type="int" default="x"/>)").defaultValue, 0.0);

    // The accepted words are matched in either case, as "Yes" and "t" show. Anything unrecognised
    // is false, including "on" and the empty string.
    const struct {
        const char* value;
        bool expected;
    } bools[] = {{"Yes", true}, {"t", true}, {"1", true}, {"false", false}, {"", false}, {"on", false}};
    for (const auto& c : bools)
        EXPECT_EQ(
            onlyParameter(std::string(R"(<parameter name="b" type="bool" default=")") + c.value + R"("/>)")
                .boolDefault,
            c.expected)
            << c.value;

    // For a string parameter the default goes into stringDefault, with its entity decoded, and not
    // into the numeric defaultValue.
    const Def::ParameterDef text = onlyParameter(R"(<parameter name="s" type="string" default="a&lt;b"/>)");
    EXPECT_EQ(text.stringDefault, "a<b");
    EXPECT_TRUE(text.mustExist);  // only filepath reads it
    // Leaving out mustexist on a filepath gives false, although the field starts as true for the
    // string parameter above. Code that reads mustExist should look at the type first.
    EXPECT_FALSE(onlyParameter(R"(<parameter name="p" type="filepath" default="/x"/>)").mustExist);
    EXPECT_TRUE(onlyParameter(R"(<parameter name="p" type="filepath" mustexist="true"/>)").mustExist);

    // Integer text may be hexadecimal: "0x1F" is 16 + 15 = 31. Leading blanks and trailing letters
    // are ignored, a word gives 0, and a number too large for int is held at INT_MAX instead of
    // wrapping.
    const struct {
        const char* value;
        int expected;
    } ints[] = {{"0x1F", 31}, {"  -7abc", -7}, {"word", 0}, {"99999999999", INT_MAX}};
    for (const auto& c : ints)
        EXPECT_EQ(onlyParameter(std::string(R"(<parameter name="c" type="curve" curve_background=")") +
                                c.value + R"("/>)")
                      .curveBackground,
                  c.expected)
            << c.value;
    EXPECT_EQ(onlyParameter(R"(<parameter name="c" type="curve"/>)").defaultShape, "linear");

    // The default of a choice is read as a number. The second option has no label, so its value
    // "b" serves as the label too.
    const Def::ParameterDef choice = onlyParameter(
        R"(<parameter name="m" type="choice" default="2"><option value="a" label="A"/><option value="b"/></parameter>)");
    EXPECT_EQ(choice.defaultValue, 2.0);
    ASSERT_EQ(choice.options.size(), 2u);
    EXPECT_EQ(choice.options[0].label, "A");
    EXPECT_EQ(choice.options[1].value, "b");
    EXPECT_EQ(choice.options[1].label, "b");

    // An unknown type does not fail the parse. The parameter is kept as Unsupported with its
    // original word in typeWord, and its numeric attributes are not read, so default="3" leaves
    // defaultValue at 0.
    const Def::ParameterDef other =
        onlyParameter(R"(<parameter name="w" type="widget" default="3" min="1"/>)");
    EXPECT_EQ(other.type, ParameterType::Unsupported);
    EXPECT_EQ(other.typeWord, "widget");
    EXPECT_EQ(other.defaultValue, 0.0);
    EXPECT_EQ(other.minValue, 0.0);
}

// Components come either from child elements or from comma-separated lists in the parameter's own
// attributes. The table gives the expected name, default, range and increment for each component.
TEST_F(ParserSections, VectorComponentsFromChildrenOrPackedLists) {
    struct Component {
        const char* name;
        double defaultValue, minValue, maxValue, increment;
    };
    struct Case {
        const char* element;
        std::vector<Component> components;
    };
    // In the packed form, the pieces of default decide how many components exist: a vec3 with
    // default="0.5" gets just x, and a vec2 with only min gets none. Shorter lists fall back per
    // component, so max="5,6" on a vec4 gives maxima 5, 6, 1 and 1. A single inc applies to all of
    // them. Names depend on the type: a vec4 uses r, g, b and a, not x and y.
    const Case cases[] = {
        {R"(<parameter name="v" type="vec3" default="0.1,0.2,0.3" min="0,0"/>)",
         {{"x", 0.1, 0, 1, 0.01}, {"y", 0.2, 0, 1, 0.01}, {"z", 0.3, 0, 1, 0.01}}},
        {R"(<parameter name="v" type="vec3" default="0.5"/>)", {{"x", 0.5, 0, 1, 0.01}}},
        {R"(<parameter name="v" type="color" default="0.1,0.2,0.3" min="0,0"/>)",
         {{"r", 0.1, 0, 1, 0.01}, {"g", 0.2, 0, 1, 0.01}, {"b", 0.3, 0, 1, 0.01}}},
        {R"(<parameter name="v" type="color_rgba" default="1,0,0,0.5"/>)",
         {{"r", 1, 0, 1, 0.01}, {"g", 0, 0, 1, 0.01}, {"b", 0, 0, 1, 0.01}, {"a", 0.5, 0, 1, 0.01}}},
        {R"(<parameter name="v" type="vec4" default=" 1, 2 ,3,4" max="5,6" inc="0.5"/>)",
         {{"r", 1, 0, 5, 0.5}, {"g", 2, 0, 6, 0.5}, {"b", 3, 0, 1, 0.5}, {"a", 4, 0, 1, 0.5}}},
        // default pieces beyond the component names are never converted
        {R"(<parameter name="v" type="vec2" default="1,2,x" min="-1,-2,-3"/>)",
         {{"x", 1, -1, 1, 0.01}, {"y", 2, -2, 1, 0.01}}},
        {R"(<parameter name="v" type="vec2" min="0,0"/>)", {}},
        // component children win over the packed attributes
        {R"(<parameter name="v" type="vec2" default="7,7"><component name="u" default="0.5" min="-1" max="2" inc="0.1"/>)"
         R"(<component name="w"/></parameter>)",
         {{"u", 0.5, -1, 2, 0.1}, {"w", 0, 0, 1, 0.01}}},
    };
    for (const Case& c : cases) {
        const Def::ParameterDef param = onlyParameter(c.element);
        // Guards the loop below, which indexes both lists by the same i. It also catches a
        // component too many, which the loop alone would miss.
        ASSERT_EQ(param.components.size(), c.components.size()) << c.element;
        for (std::size_t i = 0; i < c.components.size(); ++i) {
            const Def::ParameterComponentDef& got = param.components[i];
            const Component& want = c.components[i];
            EXPECT_EQ(got.name, want.name) << c.element;
            EXPECT_DOUBLE_EQ(got.defaultValue, want.defaultValue) << c.element << " " << i;
            EXPECT_DOUBLE_EQ(got.minValue, want.minValue) << c.element << " " << i;
            EXPECT_DOUBLE_EQ(got.maxValue, want.maxValue) << c.element << " " << i;
            EXPECT_DOUBLE_EQ(got.increment, want.increment) << c.element << " " << i;
        }
    }
}

// Both parameters named "p" stay in the list, so the size is 2, but lookup by name returns the
// bool declared second. Code that walks the list and code that uses getParameter can therefore see
// different parameters under one name.
TEST_F(ParserSections, DuplicateParameterNamesResolveToTheLaterOne) {
    auto definition = parseOrFail(withPipeline(
        R"(<parameters><parameter name="p" type="float" default="1"/><parameter name="p" type="bool"/></parameters>)"
        R"(<ui><group name="G"><parameter>p</parameter></group></ui>)"));
    ASSERT_EQ(definition->getParameters().size(), 2u);
    EXPECT_EQ(definition->getParameter("p").type, ParameterType::Bool);
    // A missing name throws instead of returning an empty parameter, and the message contains the
    // name. ADD_FAILURE covers the case where nothing is thrown.
    try {
        definition->getParameter("missing");
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Parameter not found: missing");
    }
}

// The UI and pages stand before the parameters they refer to, and two sections appear twice. The
// references still come through, so document order does not matter between sections, and a
// repeated section is ignored.
TEST_F(ParserSections, SectionsAreReadInTheParsersOrderAndOnlyTheFirstOfAName) {
    auto definition = parseOrFail(effectXml(
        R"(<pipeline><process name="a"/></pipeline><pages><page name="P"><top-level/><group>G</group></page></pages>)"
        R"(<ui><parameter>p</parameter><group name="G" tooltip="t" open="false"><column name="c" tooltip="ct">)"
        R"(<parameter>p</parameter></column><parameter>q</parameter><parameter>p</parameter></group></ui>)"
        R"(<parameters><parameter name="p" type="float"/><parameter name="q" type="float"/></parameters>)"
        R"(<parameters><parameter name="r" type="float"/></parameters>)"
        R"(<pipeline><process name="b"/></pipeline>)"));
    // Only p and q count. The second parameters element, with r, is not merged in, just as the
    // second pipeline with process "b" is dropped below.
    EXPECT_EQ(definition->getParameters().size(), 2u);
    ASSERT_EQ(definition->getPipelines().size(), 1u);
    EXPECT_EQ(definition->getPipelines()[0].name, "a");
    ASSERT_EQ(definition->getUITopLevelParams().size(), 1u);
    ASSERT_EQ(definition->getUIGroups().size(), 1u);
    const Def::UIGroupDef& group = definition->getUIGroups()[0];
    EXPECT_EQ(group.tooltip, "t");
    EXPECT_FALSE(group.open);
    ASSERT_EQ(group.columns.size(), 1u);
    EXPECT_EQ(group.columns[0].tooltip, "ct");
    // The group's own list holds q and p. The p inside the column belongs to the column and is not
    // counted here, though it names the same parameter.
    ASSERT_EQ(group.parameters.size(), 2u);  // references may repeat
    EXPECT_EQ(group.parameters[0].name, "q");
    ASSERT_EQ(definition->getUIPages().size(), 1u);
    // Page items keep their document order, and kind tells the block of top-level parameters from
    // a reference to a group. Only the second carries a group name.
    const std::vector<Def::UIPageItemDef>& items = definition->getUIPages()[0].items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, Def::PageItemKind::TopLevelBlock);
    EXPECT_EQ(items[1].kind, Def::PageItemKind::GroupReference);
    EXPECT_EQ(items[1].groupName, "G");
}

// Covers a pipeline without processes, then one with two processes whose kernels leave out
// different attributes.
TEST_F(ParserSections, PipelineProcessesAndKernels) {
    newLogText();
    auto empty = parseOrFail(effectXml(kPipeline));
    EXPECT_TRUE(logged(newLogText(), "[INFO] Parsed 0 processes from <pipeline> section"));
    EXPECT_FALSE(empty->hasMultiPipeline());

    // The first process has no name and contains an element that is no kernel, so it gets the name
    // "unnamed_process" and three kernels out of four children. An opencl element without a file
    // is still kept, with an empty file name.
    auto definition = parseOrFail(effectXml(
        R"(<pipeline executions="param:passes"><process><cuda file="a.cu"/><note/><metal file="a.metal" executions="0"/>)"
        R"(<opencl/></process><process name="two" executions="3" initialization="clear">)"
        R"(<cuda file="b.cu" executions="4" dispatch="count" buffer="nowhere"/><cuda file="c.cu" dispatch="odd"/>)"
        R"(</process></pipeline>)"));
    EXPECT_EQ(definition->getEffectExecutions(), "param:passes");
    const std::vector<Def::PipelineDef>& pipelines = definition->getPipelines();
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[0].name, "unnamed_process");
    // The missing attribute is stored as an empty string, while the log line checked below shows
    // executions=1 for the same process. Code that uses this field has to handle the empty string
    // itself.
    EXPECT_EQ(pipelines[0].executions, "");
    ASSERT_EQ(pipelines[0].kernels.size(), 3u);
    EXPECT_EQ(pipelines[0].kernels[0].platform, "cuda");
    EXPECT_EQ(pipelines[0].kernels[0].executions, 1);
    EXPECT_EQ(pipelines[0].kernels[0].dispatch, "image");
    EXPECT_EQ(pipelines[0].kernels[1].platform, "metal");
    // An explicit 0 is kept. The value 1 is only the default for a kernel that has no executions
    // attribute.
    EXPECT_EQ(pipelines[0].kernels[1].executions, 0);
    EXPECT_EQ(pipelines[0].kernels[2].platform, "opencl");
    EXPECT_EQ(pipelines[0].kernels[2].file, "");
    EXPECT_EQ(pipelines[1].executions, "3");
    EXPECT_EQ(pipelines[1].initialization, "clear");
    ASSERT_EQ(pipelines[1].kernels.size(), 2u);
    EXPECT_EQ(pipelines[1].kernels[0].executions, 4);
    EXPECT_EQ(pipelines[1].kernels[0].dispatch, "count");
    EXPECT_EQ(pipelines[1].kernels[0].buffer, "nowhere");
    // The dispatch word is stored as written and not checked against a list, and the same goes for
    // the buffer name "nowhere" above.
    EXPECT_EQ(pipelines[1].kernels[1].dispatch, "odd");
    const std::string log = newLogText();
    EXPECT_TRUE(logged(log, "[INFO] Effect executions (from <pipeline>): param:passes"));
    EXPECT_TRUE(logged(log, "[INFO]   Process 'unnamed_process': 3 kernels, executions=1, init=none"));
    EXPECT_TRUE(logged(log, "[INFO]   Process 'two': 2 kernels, executions=3, init=clear"));
    EXPECT_TRUE(logged(
        log, "[DEBUG]     Kernel: b.cu (platform=cuda, executions=4, dispatch=count, buffer=nowhere)"));
    // This kernel sets neither dispatch nor buffer, and the expected text mentions neither, unlike
    // the line for b.cu.
    EXPECT_TRUE(logged(log, "[DEBUG]     Kernel: a.cu (platform=cuda, executions=1)"));
}

// The sections treat unknown names differently: an audio target must match a declared parameter,
// while a buffer's source_process is stored as written.
TEST_F(ParserSections, BuffersConditionsAndAudioTargets) {
    auto definition = parseOrFail(withPipeline(
        R"(<parameters><parameter name="p" type="float"/></parameters>)"
        R"(<accumulation_buffers><buffer name="trail" strobe_param="p" source_process="x"/><buffer name="plain"/>)"
        R"(</accumulation_buffers><device_buffers><buffer name="pts" type="float4" count="param:p"/>)"
        R"(<buffer name="hist" type="uint32" count="image"/></device_buffers>)"
        R"(<identity_conditions><condition><parameter name="p" operator="lessEqual" value="0.5"/>)"
        R"(<parameter name="zz"/></condition></identity_conditions>)"
        R"(<audio_reactive slots="2"><target name="zz"/><target/><target name="p"/></audio_reactive>)"));
    const auto& accumulation = definition->getAccumulationBuffers();
    ASSERT_EQ(accumulation.size(), 2u);
    EXPECT_EQ(accumulation[0].strobeParam, "p");
    EXPECT_EQ(accumulation[0].sourceProcess, "x");
    EXPECT_EQ(accumulation[1].strobeParam, "");
    const auto& device = definition->getDeviceBuffers();
    ASSERT_EQ(device.size(), 2u);
    EXPECT_EQ(device[0].type, "float4");
    // The count stays text because it may be a reference such as "param:p" or a word such as
    // "image", not just a number.
    EXPECT_EQ(device[0].count, "param:p");
    EXPECT_EQ(device[1].count, "image");
    const auto& conditions = definition->getIdentityConditions();
    ASSERT_EQ(conditions.size(), 1u);  // only the first parameter of a condition is read
    EXPECT_EQ(conditions[0].parameter, "p");
    EXPECT_EQ(conditions[0].op, "lessEqual");
    EXPECT_EQ(conditions[0].value, 0.5);
    EXPECT_TRUE(definition->hasAudioReactive());
    EXPECT_EQ(definition->getAudioReactive().slots, 2);
    // Three targets are written but one survives: "zz" is not a declared parameter, and the second
    // target has no name.
    ASSERT_EQ(definition->getAudioReactive().targets.size(), 1u);
    EXPECT_EQ(definition->getAudioReactive().targets[0].name, "p");

    // Zero, negative, non-numeric and missing slots all switch the feature off. The slot count is
    // then 0 and the target list stays empty, although "p" is a valid target in each of these
    // documents.
    const char* noSlots[] = {R"(slots="0")", R"(slots="-3")", R"(slots="many")", ""};
    for (const char* slots : noSlots) {
        newLogText();
        auto off = parseOrFail(
            withPipeline(std::string(R"(<parameters><parameter name="p" type="float"/></parameters>)") +
                         "<audio_reactive " + slots + R"(><target name="p"/></audio_reactive>)"));
        EXPECT_FALSE(off->hasAudioReactive()) << slots;
        EXPECT_EQ(off->getAudioReactive().slots, 0) << slots;
        EXPECT_TRUE(off->getAudioReactive().targets.empty()) << slots;
        // Only the start of the message is compared, because the text after "slots=" differs
        // between the cases.
        EXPECT_NE(newLogText().find("[INFO]   <audio_reactive> has no slots (slots="), std::string::npos);
    }

    newLogText();
    auto skipped =
        parseOrFail(withPipeline(R"(<audio_reactive slots="1"><target name="ghost"/></audio_reactive>)"));
    // Losing the only target does not reset the slot count, so slots can be 1 while no target
    // exists.
    EXPECT_EQ(skipped->getAudioReactive().slots, 1);
    EXPECT_TRUE(
        logged(newLogText(), "[INFO]   Audio reactive target 'ghost' not found in <parameters> — skipping"));
}

// A top-level overlay needs a binding to be kept. The bare point is dropped and circle is an
// unknown type, so three of five remain. The radius has no param but is bound through center. The
// bound names are not declared as parameters here, so a binding does not have to resolve.
TEST_F(ParserSections, OverlaysAreKeptOnlyWhenBoundToAParameter) {
    newLogText();
    auto definition = parseOrFail(withPipeline(
        R"(<overlays coordinates="centered_aspect"><point/><circle param="c"/><qualifier param="q"/>)"
        R"(<radius center="ctr" fixed_x="0.25" fixed_magnitude="x"><vector/><point param="n"/></radius>)"
        R"(<vslider param="s" style="bar" visible_when="mode==1" label="L" direction="d" magnitude="m" angle="a"/>)"
        R"(</overlays>)"));
    EXPECT_EQ(definition->getOverlayCoordSystem(), Def::COORD_CENTERED_ASPECT);
    ASSERT_TRUE(definition->hasOverlays());
    const std::vector<Def::OverlayDef>& overlays = definition->getOverlays();
    ASSERT_EQ(overlays.size(), 3u);
    EXPECT_EQ(overlays[0].type, Def::OVERLAY_QUALIFIER);
    EXPECT_EQ(overlays[0].style, "crosshair");
    EXPECT_EQ(overlays[0].fixedX, 0.5f);
    // With no attribute, fixedMagnitude is 0.1. The radius below has the text "x" there, which
    // reads as 0, so bad text does not bring the default back.
    EXPECT_EQ(overlays[0].fixedMagnitude, 0.1f);
    EXPECT_FALSE(overlays[0].color.isSet);
    EXPECT_EQ(overlays[1].type, Def::OVERLAY_RADIUS);
    EXPECT_EQ(overlays[1].center, "ctr");
    EXPECT_EQ(overlays[1].fixedX, 0.25f);
    EXPECT_EQ(overlays[1].fixedMagnitude, 0.0f);
    ASSERT_EQ(overlays[1].children.size(), 1u);  // nested children are not filtered; point is no child kind
    EXPECT_EQ(overlays[1].children[0].type, Def::OVERLAY_VECTOR);
    EXPECT_EQ(overlays[2].type, Def::OVERLAY_VSLIDER);
    EXPECT_EQ(overlays[2].style, "bar");
    EXPECT_EQ(overlays[2].visibleWhen, "mode==1");
    EXPECT_EQ(overlays[2].label, "L");
    EXPECT_EQ(overlays[2].direction, "d");
    EXPECT_EQ(overlays[2].magnitude, "m");
    EXPECT_EQ(overlays[2].angle, "a");
    const std::string log = newLogText();
    EXPECT_TRUE(logged(log, "[INFO] Unknown overlay type 'circle', skipping"));
    EXPECT_TRUE(logged(log, "[INFO] Parsed overlay: type=qualifier, param=q, style=crosshair"));
    EXPECT_TRUE(logged(log, "[INFO] Parsed 3 overlays"));

    // The coordinate word is matched with its case: "Centered" falls back to UV, the same as a
    // missing attribute.
    const struct {
        const char* attribute;
        Def::OverlayCoordSystem expected;
    } systems[] = {{R"(coordinates="centered")", Def::COORD_CENTERED},
                   {R"(coordinates="Centered")", Def::COORD_UV},
                   {"", Def::COORD_UV}};
    for (const auto& c : systems)
        EXPECT_EQ(parseOrFail(withPipeline(std::string("<overlays ") + c.attribute + "/>"))
                      ->getOverlayCoordSystem(),
                  c.expected)
            << c.attribute;
}

// Builds one vector with eight overlays nested inside it, alternating between two types, and walks
// down the chain to see that no level is lost or swapped.
TEST_F(ParserSections, OverlaysNestUpToEightLevels) {
    std::string chain = R"(<vector param="p">)";
    for (int i = 0; i < 8; ++i) chain += i % 2 ? "<radius>" : "<scale2d>";
    // Closing tags run from the inside out. The last one opened, at i = 7, is a radius, so the
    // closing sequence starts with radius and the two choices are swapped compared with the line
    // above.
    for (int i = 0; i < 8; ++i) chain += i % 2 ? "</scale2d>" : "</radius>";
    auto definition = parseOrFail(withPipeline("<overlays>" + chain + "</vector></overlays>"));
    ASSERT_EQ(definition->getOverlays().size(), 1u);
    // Points into the definition, which must stay alive during the walk. Level 1 matches i = 0
    // above, so odd levels are scale2d and even levels are radius.
    const Def::OverlayDef* overlay = &definition->getOverlays()[0];
    for (int level = 1; level <= 8; ++level) {
        ASSERT_EQ(overlay->children.size(), 1u) << level;
        overlay = &overlay->children[0];
        EXPECT_EQ(overlay->type, level % 2 ? Def::OVERLAY_SCALE2D : Def::OVERLAY_RADIUS) << level;
    }
    EXPECT_TRUE(overlay->children.empty());
}

// Covers hex, named and comma-separated colours. Channels start at 1, so whatever can't be read
// stays white. isSet only tells whether the attribute held any text, and is true even for an
// unknown name.
TEST_F(ParserSections, OverlayColours) {
    struct Case {
        const char* text;
        float r, g, b;
        bool isSet;
    };
    // A short hex digit is doubled: in "#f80" the 8 becomes 0x88, which is 136, and f becomes 255.
    // "#12" has neither valid length and gives white. In a list, missing channels stay at 1, so
    // "0.2,0.4" has blue 1, and values above 1 are not clamped, as "2,2,2" shows.
    const Case cases[] = {
        {"#ff8000", 1.0f, 128 / 255.0f, 0.0f, true},
        {"#f80", 1.0f, 136 / 255.0f, 0.0f, true},
        {"#12", 1.0f, 1.0f, 1.0f, true},
        {"#0g0", 0.0f, 1.0f, 1.0f, true},     // reading stops at the first bad digit
        {"#00zz00", 0.0f, 1.0f, 1.0f, true},  // likewise for the long form
        {"Orange", 1.0f, 0.5f, 0.0f, true},
        {"GREY", 0.5f, 0.5f, 0.5f, true},
        {"mauve", 1.0f, 1.0f, 1.0f, true},
        {"gr\xc3\xbcn", 1.0f, 1.0f, 1.0f, true},  // non-ASCII name: white, no crash
        {"0.2,0.4", 0.2f, 0.4f, 1.0f, true},
        {"2,2,2", 2.0f, 2.0f, 2.0f, true},
        {" 0.5, 0.25,0", 0.5f, 0.25f, 0.0f, true},
        {"0.5 ,0,0", 0.5f, 1.0f, 1.0f, true},  // a blank before the comma ends the reading
        {",0,0", 1.0f, 1.0f, 1.0f, true},
        // A value outside the float range is still read, as scanf's "%f" does, and reading goes on.
        {"1e-400,0.5,0", 0.0f, 0.5f, 0.0f, true},
        {"1e999,0,0", HUGE_VALF, 0.0f, 0.0f, true},
        {"", 1.0f, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        auto definition = parseOrFail(withPipeline(std::string(R"(<overlays><point param="p" color=")") +
                                                   c.text + R"("/></overlays>)"));
        ASSERT_EQ(definition->getOverlays().size(), 1u);
        const Def::OverlayColorDef& color = definition->getOverlays()[0].color;
        EXPECT_FLOAT_EQ(color.r, c.r) << c.text;
        EXPECT_FLOAT_EQ(color.g, c.g) << c.text;
        EXPECT_FLOAT_EQ(color.b, c.b) << c.text;
        EXPECT_EQ(color.isSet, c.isSet) << c.text;
    }
    // The name is logged as written, with its capital M, although the lookup ignores case.
    newLogText();
    parseOrFail(withPipeline(R"(<overlays><point param="p" color="Mauve"/></overlays>)"));
    EXPECT_TRUE(logged(newLogText(), "[INFO] Unknown overlay color 'Mauve', using white"));
}

// Takes its setup from TurkishLocale instead of ParserLogTest, so the test below checks only
// parsed values and not the log.
class ParserInTurkishLocale : public TurkishLocale {};

TEST_F(ParserInTurkishLocale, ColourNamesFoldOnlyAsciiLetters) {
    const struct {
        const char* text;
        float r, g, b;
    } cases[] = {
        {"PINK", 1.0f, 0.5f, 0.5f},  {"Pink", 1.0f, 0.5f, 0.5f},    {"pink", 1.0f, 0.5f, 0.5f},
        {"BLACK", 0.0f, 0.0f, 0.0f}, {"P\xddNK", 1.0f, 1.0f, 1.0f},  // the Turkish dotted capital I is no
                                                                     // 'i': unknown, white
    };
    for (const auto& c : cases) {
        auto definition = parseOrFail(withPipeline(std::string(R"(<overlays><point param="p" color=")") +
                                                   c.text + R"("/></overlays>)"));
        ASSERT_EQ(definition->getOverlays().size(), 1u);
        const Def::OverlayColorDef& color = definition->getOverlays()[0].color;
        // Exact comparison works here because 0, 0.5 and 1 have exact float values.
        EXPECT_EQ(color.r, c.r) << c.text;
        EXPECT_EQ(color.g, c.g) << c.text;
        EXPECT_EQ(color.b, c.b) << c.text;
        EXPECT_TRUE(color.isSet) << c.text;
    }
}

}  // namespace
}  // namespace parser_test
