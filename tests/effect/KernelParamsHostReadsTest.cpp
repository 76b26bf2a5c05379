// The builders' reads of an effect instance's host parameters: "Blend" and
// the vector and colour parameters, at a time.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "InstanceTestSupport.h"
#include "ParsedDefinition.h"
#include "effect/KernelParamsBuilder.h"

namespace {

using instancetest::HostParam;

// Both tests take the same path: createEffect makes an instance with a chosen set of host
// parameters, hostParam puts values on them, a reader made from that effect goes into a
// KernelRecordState, and a record builder is called on the state. What the record holds must then
// match the host's values at args.time.
class KernelParamsHostReadsTest : public instancetest::InstanceTest {};

// "gone" is declared here but left out of the host parameters the first test creates, so its read
// has to fail. It shares the type vec2 with "pos", which is why vec2Count shows whether a failed
// read uses up a slot.
constexpr const char* kVectorParameters =
    R"(<parameter name="pos" type="vec2"/><parameter name="gone" type="vec2"/><parameter name="dir" type="vec3"/>)"
    R"(<parameter name="tint" type="color"/><parameter name="fill" type="color_rgba"/>)";

}  // namespace

TEST_F(KernelParamsHostReadsTest, VectorAndColourParametersAreReadAtTheRenderTime) {
    const std::string text = instancetest::definitionText(R"(<source name="Source"/>)", kVectorParameters);
    const auto definition = parseOrFail(text);
    GenericEffect& effect = createEffect(text, kOfxImageEffectContextFilter, {"Source", "Output"},
                                         {{kOfxParamTypeDouble2D, "pos"},
                                          {kOfxParamTypeDouble3D, "dir"},
                                          {kOfxParamTypeRGB, "tint"},
                                          {kOfxParamTypeRGBA, "fill"}});
    // The two keys differ in both components, so a read at any time but args.time shows: at 3.0 it
    // would give 0.25 and 0.75 instead of 0.5 and 0.125.
    hostParam("pos").setValueAtTime(3.0, {0.25, 0.75});
    hostParam("pos").setValueAtTime(5.0, {0.5, 0.125});
    hostParam("dir").setValue({1.0, 2.0, 3.0});
    hostParam("tint").setValue({0.1, 0.2, 0.3});
    hostParam("fill").setValue({0.4, 0.5, 0.6, 0.7});

    // The map stays empty, so the numbers expected below can come only from the host reader.
    const std::map<std::string, ParameterValue> values;
    OFX::RenderArguments args;
    args.time = 5.0;
    KernelRecordState state;
    state.definition = definition.get();
    state.renderArgs = &args;
    state.values = &values;
    state.readVectorParameter = hostVectorParameterReader(effect);
    newLog();
    const AnimatedParameters p = createAnimatedParameters(state);

    EXPECT_EQ(p.vec2Count, 1) << "the missing host parameter takes no slot";
    EXPECT_EQ(p.vec2Params[0][0], 0.5f);
    EXPECT_EQ(p.vec2Params[0][1], 0.125f);
    EXPECT_EQ(p.vec3Count, 1);
    EXPECT_EQ(p.vec3Params[0][2], 3.0f);
    EXPECT_EQ(p.colorCount, 1);
    // 0.2 has no exact binary form; the check holds because the host's double, narrowed to float,
    // is the same value as the literal 0.2f.
    EXPECT_EQ(p.colorParams[0][1], 0.2f);
    EXPECT_EQ(p.colorRGBACount, 1);
    EXPECT_EQ(p.colorRGBAParams[0][3], 0.7f);
    EXPECT_TRUE(contains(newLog(), "[ERROR] Failed to fetch vec2 param gone: "));
}

TEST_F(KernelParamsHostReadsTest, BlendIsReadWhenTheInstanceHasIt) {
    const std::string text = instancetest::definitionText(R"(<source name="Source"/>)", "");
    GenericEffect& withBlend = createEffect(text, kOfxImageEffectContextFilter, {"Source", "Output"},
                                            {{kOfxParamTypeDouble, "Blend"}});
    hostParam("Blend").setValueAtTime(2.0, {0.25});
    KernelRecordState state;
    OFX::RenderArguments args;
    args.time = 2.0;
    state.renderArgs = &args;
    state.blendAt = hostBlendReader(withBlend);
    EXPECT_EQ(createSystemParameters(state, 4, 4).globalBlend, 0.25f);

    GenericEffect& withoutBlend = createEffect(text, kOfxImageEffectContextFilter, {"Source", "Output"}, {});
    // Only the reader changes and the state is used again, so the step from 0.25 to 1.0 comes from
    // the missing parameter alone.
    state.blendAt = hostBlendReader(withoutBlend);
    EXPECT_EQ(createSystemParameters(state, 4, 4).globalBlend, 1.0f);
}
