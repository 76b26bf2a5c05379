/*
 * Parses the XML text built into the program and checks that it yields the expected effect, from
 * its root attributes down to its kernels. A second test switches to a locale with a decimal comma
 * and confirms that real numbers in the XML are still read with a point. Both tests use
 * EMBEDDED_XML, so an edit to that definition usually has to be matched by the expectations here.
 */
#include "definition/EmbeddedDefinition.h"

#include "CommaDecimalLocale.h"
#include "XMLEffectDefinitionTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace parser_test {
namespace {

using Def = XMLEffectDefinition;

// Compares the shipped definition with fixed values. List sizes are asserted before elements are
// indexed, so a removed entry ends the test with a clear message instead of reading past the end.
TEST(ShippedDefinition, DeclaresTheProbeEffect) {
    // Holds only if the text has no zero byte inside it and the size leaves out the terminator.
    EXPECT_EQ(std::strlen(EMBEDDED_XML), EMBEDDED_XML_SIZE);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The description below is checked the same way, which leaves its ending free.
    EXPECT_EQ(std::string(EMBEDDED_XML).rfind("<?xml version=\"0.1\"", 0), 0u);

    Def definition;
    ASSERT_TRUE(definition.parseFromEmbeddedXML(EMBEDDED_XML));
    EXPECT_EQ(definition.getName(), "KRVN Velkon Ash");
    EXPECT_EQ(definition.getCategory(), "Korvane VFX");
    EXPECT_EQ(definition.getVersion(), "0.1");
    EXPECT_EQ(definition.getReleaseDate(), "2026-06-28");
    EXPECT_EQ(definition.getDebugLevel(), "error");
    EXPECT_EQ(definition.getContext(), "filter");
    EXPECT_TRUE(definition.isFrameVarying());
    EXPECT_EQ(
        definition.getDescription().rfind(
            "Scopex tool for measuring host alpha/premultiplication behavior. Three modes: Probe Input 1 "
            "passes "
            "input1.rgb through with alpha forced to 1; Probe Input 2 passes input2.rgb through with alpha "
            "forced to 1; Inject outputs constant rgba from the four inject parameters. ",
            0),
        0u);

    const std::vector<Def::InputDef>& inputs = definition.getInputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].name, "Source");
    EXPECT_EQ(inputs[0].noInputMode, "error");
    EXPECT_FALSE(inputs[0].optional);
    EXPECT_FALSE(inputs[0].isMask.has_value());
    EXPECT_EQ(inputs[1].name, "Matte");
    EXPECT_EQ(inputs[1].noInputMode, "white");
    EXPECT_TRUE(inputs[1].optional);
    // Compared with a filled optional, because this input states false explicitly while the first
    // one leaves the attribute out. A plain false check would not tell them apart.
    EXPECT_EQ(inputs[1].isMask, std::optional<bool>(false));

    const std::vector<Def::ParameterDef>& parameters = definition.getParameters();
    ASSERT_EQ(parameters.size(), 5u);
    const Def::ParameterDef& mode = parameters[0];
    EXPECT_EQ(mode.name, "mode");
    EXPECT_EQ(mode.type, ParameterType::Choice);
    EXPECT_EQ(mode.label, "Mode");
    EXPECT_EQ(mode.defaultValue, 0.0);
    EXPECT_EQ(mode.hint,
              "Probe-in1/2 RGB: out=(input.rgb,1). Probe-in1/2 Alpha: out=(input.a,input.a,input.a,1) so the "
              "viewer "
              "shows the exact .w the consumer reads. Probe-in2 Luma: out=(lum(input2.rgb),...,1). Inject: "
              "out=constant from inject_* params.");
    const char* optionLabels[] = {"Probe Input 1 RGB",   "Probe Input 2 RGB",   "Inject Constant",
                                  "Probe Input 1 Alpha", "Probe Input 2 Alpha", "Probe Input 2 Luminance"};
    ASSERT_EQ(mode.options.size(), 6u);
    // Option values must be "0" to "5" in list order, so a value is also an index. The default of
    // 0 therefore selects the first label.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(mode.options[i].value, std::to_string(i));
        EXPECT_EQ(mode.options[i].label, optionLabels[i]);
    }
    const struct {
        const char* name;
        const char* label;
        double defaultValue;
    } injects[] = {{"inject_r", "Inject R", 0.5},
                   {"inject_g", "Inject G", 0.0},
                   {"inject_b", "Inject B", 0.0},
                   {"inject_a", "Inject A", 0.5}};
    for (std::size_t i = 0; i < 4; ++i) {
        // Skips the mode parameter at index 0. With i up to 3 the last index is 4, which fits the
        // five parameters asserted above.
        const Def::ParameterDef& param = parameters[i + 1];
        EXPECT_EQ(param.name, injects[i].name);
        EXPECT_EQ(param.type, ParameterType::Float);
        EXPECT_EQ(param.label, injects[i].label);
        EXPECT_EQ(param.defaultValue, injects[i].defaultValue);
        EXPECT_EQ(param.minValue, 0.0);
        EXPECT_EQ(param.maxValue, 1.0);
        EXPECT_EQ(param.increment, 0.001);
    }

    const std::vector<Def::UIGroupDef>& groups = definition.getUIGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Mode");
    EXPECT_TRUE(groups[0].open);
    ASSERT_EQ(groups[0].parameters.size(), 1u);
    EXPECT_EQ(groups[0].parameters[0].name, "mode");
    EXPECT_EQ(groups[1].name, "Inject Constants");
    EXPECT_TRUE(groups[1].open);
    ASSERT_EQ(groups[1].parameters.size(), 4u);
    EXPECT_EQ(groups[1].parameters[3].name, "inject_a");
    EXPECT_TRUE(definition.getUITopLevelParams().empty());

    ASSERT_EQ(definition.getUIPages().size(), 1u);
    const Def::UIPageDef& page = definition.getUIPages()[0];
    EXPECT_EQ(page.name, "Main");
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].groupName, "Mode");
    EXPECT_EQ(page.items[1].groupName, "Inject Constants");

    EXPECT_EQ(definition.getEffectExecutions(), "1");
    ASSERT_EQ(definition.getPipelines().size(), 1u);
    const Def::PipelineDef& process = definition.getPipelines()[0];
    EXPECT_EQ(process.name, "scopex");
    ASSERT_EQ(process.kernels.size(), 2u);
    EXPECT_EQ(process.kernels[0].platform, "cuda");
    EXPECT_EQ(process.kernels[0].file, "scopex.cu");
    EXPECT_EQ(process.kernels[0].executions, 1);
    EXPECT_EQ(process.kernels[1].platform, "metal");
    EXPECT_EQ(process.kernels[1].file, "scopex.metal");

    // The definition leaves these sections out, so they must come back empty or switched off.
    EXPECT_TRUE(definition.getBundledResources().empty());
    EXPECT_TRUE(definition.getAccumulationBuffers().empty());
    EXPECT_TRUE(definition.getDeviceBuffers().empty());
    EXPECT_FALSE(definition.hasOverlays());
    EXPECT_FALSE(definition.hasAudioReactive());
    EXPECT_TRUE(definition.getIdentityConditions().empty());
}

// Gives the test below the setup of CommaDecimalLocale under a parser-specific suite name.
class ParserInCommaLocale : public CommaDecimalLocale {};

// Number functions that follow the locale would stop at the point here and read "0.5" as 0.
TEST_F(ParserInCommaLocale, ReadsRealsWithADecimalPoint) {
    // Puts fractions into the different places where reals are read: plain attributes, packed
    // vector lists, a condition value, an overlay position and a colour list. In the lists the
    // comma must remain a separator, so "0.5,0.25" has to give two numbers.
    auto definition = parseOrFail(withPipeline(
        R"(<parameters><parameter name="f" type="float" default="0.5" min="-0.25" inc="0.001"/>)"
        R"(<parameter name="v" type="vec2" default="0.5,0.25" max="1.5,2.5"/></parameters>)"
        R"(<identity_conditions><condition><parameter name="f" operator="equal" value="0.75"/></condition>)"
        R"(</identity_conditions><overlays><vslider param="f" fixed_x="0.25" color="0.5,0.25,0"/></overlays>)"));
    // The references point into the definition, which has to stay alive for the checks that
    // follow.
    const Def::ParameterDef& real = definition->getParameter("f");
    EXPECT_EQ(real.defaultValue, 0.5);
    EXPECT_EQ(real.minValue, -0.25);
    EXPECT_EQ(real.increment, 0.001);
    const Def::ParameterDef& vector = definition->getParameter("v");
    ASSERT_EQ(vector.components.size(), 2u);
    EXPECT_EQ(vector.components[0].defaultValue, 0.5);
    EXPECT_EQ(vector.components[1].defaultValue, 0.25);
    EXPECT_EQ(vector.components[1].maxValue, 2.5);
    EXPECT_EQ(definition->getIdentityConditions()[0].value, 0.75);
    const Def::OverlayDef& overlay = definition->getOverlays()[0];
    EXPECT_EQ(overlay.fixedX, 0.25f);
    EXPECT_EQ(overlay.color.r, 0.5f);
    EXPECT_EQ(overlay.color.g, 0.25f);
    EXPECT_EQ(overlay.color.b, 0.0f);

    // Repeats the check on the built-in text, where a default of 0.5 would show up as 0 if the
    // locale were used.
    Def shipped;
    ASSERT_TRUE(shipped.parseFromEmbeddedXML(EMBEDDED_XML));
    EXPECT_EQ(shipped.getParameter("inject_r").defaultValue, 0.5);
}

}  // namespace
}  // namespace parser_test
