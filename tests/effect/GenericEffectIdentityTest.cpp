// Identity conditions and clip preferences.

#include <limits>

#include "InstanceTestSupport.h"

namespace instancetest {
namespace {

// Checks when an instance reports a frame as identity and what it writes as clip preferences.
// Small builders assemble the XML of the conditions, and the identity tests create an effect from
// it, set host values where needed and call isIdentity. The log is checked beside the result,
// because it shows whether a condition held even when no clip could be passed through.
constexpr const char* kInputs = R"(<source name="Source"/><source name="Matte" optional="true"/>)";
constexpr const char* kParameters =
    R"(<parameter name="p" type="double"/><parameter name="q" type="double"/>)";
const std::vector<HostParam> kHostParams = {{kOfxParamTypeDouble, "p"}, {kOfxParamTypeDouble, "q"}};

// The strings enter the XML unescaped, so a value with a quote or an ampersand would break the
// definition.
std::string condition(const std::string& param, const std::string& op, const std::string& value) {
    return "<condition><parameter name=\"" + param + "\" operator=\"" + op + "\" value=\"" + value +
           "\"/></condition>";
}

std::string conditions(const std::string& body) {
    return "<identity_conditions>" + body + "</identity_conditions>";
}

using IdentityTest = InstanceTest;

// Compares p with 0.5, which a double holds exactly, so the boundary rows involve no rounding. NaN
// fails lessEqual and equal but meets notEqual, as in IEEE comparison.
TEST_F(IdentityTest, OperatorTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* op;
        double p;
        bool identity;
    } cases[] = {
        {"lessEqual", 0.5, true},    {"lessEqual", 0.6, false},   {"lessEqual", nan, false},
        {"equal", 0.5, true},        {"equal", 0.4, false},       {"equal", nan, false},
        {"lessThan", 0.4, true},     {"lessThan", 0.5, false},    {"greaterThan", 0.6, true},
        {"greaterThan", 0.5, false}, {"greaterEqual", 0.5, true}, {"greaterEqual", 0.4, false},
        {"notEqual", 0.4, true},     {"notEqual", 0.5, false},    {"notEqual", nan, true},
        {"LessEqual", 0.5, false},  // operators are case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.p));
        createEffect(definitionText(kInputs, kParameters, conditions(condition("p", c.op, "0.5"))),
                     kOfxImageEffectContextFilter, {"Source", "Matte", "Output"}, kHostParams);
        hostParam("p").setValue({c.p});
        const ofxhost::IdentityResult result = instance->isIdentity(7.0);
        EXPECT_EQ(result.identity, c.identity);
        if (c.identity) {
            EXPECT_EQ(result.clip, "Source");
            EXPECT_EQ(result.time, 7.0);
        } else {
            EXPECT_EQ(result.status, kOfxStatReplyDefault);
        }
        // Kept in a local because newLog returns only the text since its previous call.
        const std::string log = newLog();
        EXPECT_EQ(contains(log, "[DEBUG] Identity condition met\n"), c.identity) << log;
        // At p = 0.5 the spelling lessEqual would hold, so the false result comes from the name
        // alone.
        if (std::string(c.op) == "LessEqual") {
            EXPECT_TRUE(contains(log, "[DEBUG] WARNING: Unknown identity operator: LessEqual\n")) << log;
        }
    }
}

// Conditions combine as OR: q = 2 is enough, q = 3 leaves none holding, and p = 1.5 then holds
// alone. The clip is Source, the first input, not Matte.
TEST_F(IdentityTest, AnyHoldingConditionPassesTheFirstInputThrough) {
    createEffect(
        definitionText(kInputs, kParameters,
                       conditions(condition("p", "greaterThan", "1") + condition("q", "equal", "2"))),
        kOfxImageEffectContextFilter, {"Source", "Matte", "Output"}, kHostParams);
    hostParam("q").setValue({2});
    EXPECT_TRUE(instance->isIdentity(0.0).identity);
    hostParam("q").setValue({3});
    EXPECT_FALSE(instance->isIdentity(0.0).identity);
    hostParam("p").setValue({1.5});
    EXPECT_EQ(instance->isIdentity(0.0).clip, "Source");
}

TEST_F(IdentityTest, NothingPassesThroughWithoutAnInputClip) {
    const std::string holds = conditions(condition("p", "lessEqual", "1"));
    // The transition context keeps no clip under the definition's input names.
    createEffect(definitionText(kInputs, kParameters, holds, "transition"), kOfxImageEffectContextTransition,
                 {"SourceFrom", "SourceTo", "Output"},
                 {{kOfxParamTypeDouble, "p"}, {kOfxParamTypeDouble, "Transition"}});
    // A met condition is not enough: without a clip to name, the result stays false although the
    // debug line is written.
    EXPECT_FALSE(instance->isIdentity(0.0).identity);
    EXPECT_TRUE(contains(newLog(), "[DEBUG] Identity condition met\n"));

    // A definition without inputs has nothing to pass through.
    createEffect(definitionText("", kParameters, holds), kOfxImageEffectContextFilter, {"Output"},
                 kHostParams);
    EXPECT_FALSE(instance->isIdentity(0.0).identity);
    EXPECT_FALSE(contains(newLog(), "Identity condition met"));
}

TEST_F(IdentityTest, ClipPreferencesCarryOnlyTheFrameVaryingFlag) {
    for (const char* varying : {"true", "false"}) {
        createEffect(definitionText(kInputs, kParameters, "", "filter",
                                    std::string("frame_varying=\"") + varying + "\""),
                     kOfxImageEffectContextFilter, {"Source", "Matte", "Output"}, kHostParams);
        ofxhost::PropertySet out(host.get(), "clip preferences");
        // Starts at -1, which neither case expects, so the 0 for "false" must have been written by
        // the call.
        out.setInt(kOfxImageEffectFrameVarying, -1);
        EXPECT_EQ(instance->getClipPreferences(out), kOfxStatOK);
        EXPECT_EQ(out.getInt(kOfxImageEffectFrameVarying), std::string(varying) == "true" ? 1 : 0) << varying;
    }
}

}  // namespace
}  // namespace instancetest
