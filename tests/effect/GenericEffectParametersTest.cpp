// The lazy parameter fetch and the readers of parameter values.

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "InstanceTestSupport.h"

namespace instancetest {
namespace {

// Checks how an instance obtains its host parameters and turns them into values. Creating the
// effect fetches nothing; the first identity query, the first render or a direct call of
// fetchParametersLazily does, and the readers find only what was fetched by then. Definition text
// and a list of host parameters are given separately, so a test can leave out or mistype the
// host's side and look for the matching log line. getParameterValue reads by the type in the
// definition, while getIntParameter also reads framework parameters and never goes below 1 in
// these cases. Many tests call newLog just to discard earlier text before the step they check.
constexpr const char* kInputs = R"(<source name="Source"/>)";

// One definition parameter of every type, and the host parameter it meets.
constexpr const char* kEveryType =
    R"(<parameter name="d" type="double" default="0"/>)"
    R"(<parameter name="f" type="float" default="0"/>)"
    R"(<parameter name="i" type="int" default="0"/>)"
    R"(<parameter name="b" type="bool" default="false"/>)"
    R"(<parameter name="s" type="string" default=""/>)"
    R"(<parameter name="c" type="choice" default="0"><option value="0" label="A"/><option value="1" label="B"/>)"
    R"(<option value="2" label="C"/></parameter>)"
    R"(<parameter name="col" type="color" default="0,0,0"/>)"
    R"(<parameter name="v2" type="vec2" default="0,0"/>)"
    R"(<parameter name="v3" type="vec3" default="0,0,0"/>)"
    R"(<parameter name="rgba" type="color_rgba" default="0,0,0,0"/>)"
    R"(<parameter name="fp" type="filepath" default=""/>)"
    R"(<parameter name="pb" type="pushbutton"/>)"
    R"(<parameter name="cv" type="curve"/>)"
    R"(<parameter name="v4" type="vec4" default="0,0,0,0"/>)";

// The host offers a double for "cv" and "v4" as well, so their failed fetch is due to the
// definition type and not to an absent host parameter.
const std::vector<HostParam> kEveryHostParam = {
    {kOfxParamTypeDouble, "d"},  {kOfxParamTypeDouble, "f"},    {kOfxParamTypeInteger, "i"},
    {kOfxParamTypeBoolean, "b"}, {kOfxParamTypeString, "s"},    {kOfxParamTypeChoice, "c"},
    {kOfxParamTypeRGB, "col"},   {kOfxParamTypeDouble2D, "v2"}, {kOfxParamTypeDouble3D, "v3"},
    {kOfxParamTypeRGBA, "rgba"}, {kOfxParamTypeString, "fp"},   {kOfxParamTypePushButton, "pb"},
    {kOfxParamTypeDouble, "cv"}, {kOfxParamTypeDouble, "v4"},
};

// Kept apart from the definition's parameters so that a test can choose a host with or without the
// preset controls.
const std::vector<HostParam> kPresetHostParams = {
    {kOfxParamTypeChoice, "preset_list"},       {kOfxParamTypeChoice, "factory_preset_list"},
    {kOfxParamTypeString, "preset_name"},       {kOfxParamTypePushButton, "load_preset"},
    {kOfxParamTypePushButton, "delete_preset"}, {kOfxParamTypePushButton, "save_preset"},
};

// Takes the first list by value and appends to that copy, so the shared constants stay unchanged.
std::vector<HostParam> joined(std::vector<HostParam> a, const std::vector<HostParam>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using ParametersTest = InstanceTest;

TEST_F(ParametersTest, FetchedAtTheFirstIdentityQueryOnlyOnce) {
    GenericEffect& effect = createEffect(definitionText(kInputs, kEveryType), kOfxImageEffectContextFilter,
                                         {"Source", "Output"}, joined(kEveryHostParam, kPresetHostParams));
    EXPECT_FALSE(contains(newLog(), "Fetching parameters lazily"));
    // Reading before the fetch does not start one: the key counts as not found, and the result is
    // a DOUBLE value instead of an exception.
    EXPECT_EQ(effect.getParameterValue("d", 0.0).type, ParameterValue::DOUBLE);
    EXPECT_TRUE(contains(newLog(), "[ERROR] Parameter d not found\n"));

    // The identity query needs parameter values, so it starts the fetch even though this
    // definition has no conditions.
    instance->isIdentity(0.0);
    std::string log = newLog();
    EXPECT_EQ(countOf(log, "[DEBUG] Fetching parameters lazily\n"), 1) << log;
    EXPECT_TRUE(contains(log, "[ERROR] Unsupported parameter type: curve\n")) << log;
    EXPECT_TRUE(contains(log, "[ERROR] Unsupported parameter type: vec4\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Successfully fetched preset_name parameter\n")) << log;
    EXPECT_FALSE(contains(log, "Failed to fetch")) << log;
    EXPECT_FALSE(contains(log, "audio")) << log;  // no audio-reactive section
    // 12 of the 14 definition parameters (not curve, vec4) and the 6 preset controls
    EXPECT_TRUE(contains(log, "[DEBUG] Fetched 18 parameters (including framework params)\n")) << log;

    // A second query and a render at another time must both reuse the parameters already fetched.
    instance->isIdentity(1.0);
    instance->setOutputSize(2, 2);
    instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
    EXPECT_EQ(instance->render(1.0), kOfxStatOK);
    EXPECT_FALSE(contains(newLog(), "Fetching parameters lazily"));
}

TEST_F(ParametersTest, RenderFetchesFirstToo) {
    createEffect(definitionText(kInputs, kEveryType), kOfxImageEffectContextFilter, {"Source", "Output"},
                 kEveryHostParam);
    // This time no identity query comes first, so the render itself has to start the fetch.
    instance->setOutputSize(2, 2);
    instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
    EXPECT_EQ(instance->render(0.0), kOfxStatOK);
    const std::string log = newLog();
    EXPECT_EQ(countOf(log, "[DEBUG] Fetching parameters lazily\n"), 1) << log;
    // Preset controls the host lacks: ERROR for the menus and the name, DEBUG for the buttons.
    for (const char* line :
         {"[ERROR] Failed to fetch preset_list: ", "[ERROR] Failed to fetch factory_preset_list: ",
          "[ERROR] Failed to fetch preset_name: ", "[DEBUG] Failed to fetch load_preset: ",
          "[DEBUG] Failed to fetch delete_preset: ", "[DEBUG] Failed to fetch save_preset: "})
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    // The same 14 definition parameters less curve and vec4 give 12; the six failed preset
    // controls do not count.
    EXPECT_TRUE(contains(log, "[DEBUG] Fetched 12 parameters (including framework params)\n")) << log;
}

TEST_F(ParametersTest, ValuesAtATimeByDefinitionType) {
    GenericEffect& effect = createEffect(definitionText(kInputs, kEveryType), kOfxImageEffectContextFilter,
                                         {"Source", "Output"}, kEveryHostParam);
    // Two keys make "d" vary over time: 0 at time 0 and 1 at time 10, so the read at time 5 gives
    // 0.5. The other parameters are constant.
    hostParam("d").setValueAtTime(0.0, {0.0});
    hostParam("d").setValueAtTime(10.0, {1.0});
    hostParam("f").setValue({0.75});
    hostParam("i").setValue({7});
    hostParam("b").setValue({1});
    hostParam("s").setText("hello");
    hostParam("c").setValue({2});
    hostParam("col").setValue({0.1, 0.2, 0.3});
    hostParam("v2").setValue({1, 2});
    hostParam("v3").setValue({1, 2, 3});
    hostParam("rgba").setValue({0.1, 0.2, 0.3, 0.4});
    hostParam("fp").setText("/some/file");
    // Called directly, so neither a query nor a render adds its own lines. The fetch errors for
    // curve and vec4 are then discarded, because the cases without an expected line require an
    // empty log.
    effect.fetchParametersLazily();
    newLog();

    // The length of numbers selects the checks below: none for a string, one for a scalar read
    // through asDouble, two to four for the components of a vector.
    struct Case {
        const char* name;
        ParameterValue::Type type;
        std::vector<double> numbers;  // x, y, z, w or the scalar
        std::string text;
        const char* logged;  // ERROR line, or nullptr
    };
    // The last three rows fail in two ways. "fp" and "pb" were fetched, but the reader does not
    // support their types; "cv" was never fetched and is therefore not found. Either way the
    // caller receives DOUBLE 0.0 and must look at the log to tell this from a real zero.
    const std::vector<Case> cases = {
        {"d", ParameterValue::DOUBLE, {0.5}, "", nullptr},  // between its keys at 0 and 10
        {"f", ParameterValue::DOUBLE, {0.75}, "", nullptr},
        {"i", ParameterValue::INT, {7}, "", nullptr},
        {"b", ParameterValue::BOOL, {1}, "", nullptr},
        {"s", ParameterValue::STRING, {}, "hello", nullptr},
        {"c", ParameterValue::INT, {2}, "", nullptr},
        {"col", ParameterValue::VEC3, {0.1, 0.2, 0.3}, "", nullptr},
        {"v2", ParameterValue::VEC2, {1, 2}, "", nullptr},
        {"v3", ParameterValue::VEC3, {1, 2, 3}, "", nullptr},
        {"rgba", ParameterValue::VEC4, {0.1, 0.2, 0.3, 0.4}, "", nullptr},
        {"fp", ParameterValue::DOUBLE, {0.0}, "", "[ERROR] Unsupported parameter type: filepath\n"},
        {"pb", ParameterValue::DOUBLE, {0.0}, "", "[ERROR] Unsupported parameter type: pushbutton\n"},
        {"cv", ParameterValue::DOUBLE, {0.0}, "", "[ERROR] Parameter cv not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParameterValue value = effect.getParameterValue(c.name, 5.0);
        EXPECT_EQ(value.type, c.type);
        if (c.type == ParameterValue::STRING) {
            EXPECT_EQ(value.stringValue, c.text);
        }
        if (c.numbers.size() == 1) {
            // asDouble serves the INT and BOOL rows too: 7 reads as 7.0 and a true bool as 1.0.
            EXPECT_DOUBLE_EQ(value.asDouble(), c.numbers[0]);
        }
        // The size checks build on each other: "v2" stops after y, "col" goes on to z, and "rgba"
        // with its four numbers passes through all three blocks.
        if (c.numbers.size() >= 2) {
            EXPECT_DOUBLE_EQ(value.x, c.numbers[0]);
            EXPECT_DOUBLE_EQ(value.y, c.numbers[1]);
        }
        if (c.numbers.size() >= 3) {
            EXPECT_DOUBLE_EQ(value.z, c.numbers[2]);
        }
        if (c.numbers.size() >= 4) {
            EXPECT_DOUBLE_EQ(value.w, c.numbers[3]);
        }
        const std::string log = newLog();
        if (c.logged) {
            EXPECT_TRUE(contains(log, c.logged)) << log;
        } else {
            // A successful read must write nothing at all, not merely no error.
            EXPECT_EQ(log, "");
        }
    }
}

// The host has both names but with other types: an integer for the float "w" and a double for the
// bool "t". The typed fetch fails, and later reads treat the key like one that does not exist.
TEST_F(ParametersTest, ParameterOfAnotherKindIsNotFetched) {
    GenericEffect& effect = createEffect(
        definitionText(kInputs, R"(<parameter name="w" type="float"/><parameter name="t" type="bool"/>)"),
        kOfxImageEffectContextFilter, {"Source", "Output"},
        {{kOfxParamTypeInteger, "w"}, {kOfxParamTypeDouble, "t"}});
    effect.fetchParametersLazily();
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] Failed to fetch double param w: ")) << log;
    EXPECT_TRUE(contains(log, "[ERROR] Failed to fetch bool param t: ")) << log;
    EXPECT_EQ(effect.getParameterValue("w", 0.0).asDouble(), 0.0);
    EXPECT_TRUE(contains(newLog(), "[ERROR] Parameter w not found\n"));
}

// "preset_list" is fetched as a framework parameter but has no entry in the definition. Unlike an
// unfetched key, which yields 0.0 and a log line, it makes getParameterValue throw, so a caller
// has to pass definition keys or catch the exception.
TEST_F(ParametersTest, FetchedKeyOutsideTheDefinitionThrowsToTheCaller) {
    GenericEffect& effect = createEffect(definitionText(kInputs, R"(<parameter name="d" type="double"/>)"),
                                         kOfxImageEffectContextFilter, {"Source", "Output"},
                                         joined({{kOfxParamTypeDouble, "d"}}, kPresetHostParams));
    effect.fetchParametersLazily();
    EXPECT_THROW(effect.getParameterValue("preset_list", 0.0), std::out_of_range);
}

TEST_F(ParametersTest, IntParameterIsAtLeastOne) {
    GenericEffect& effect = createEffect(
        definitionText(kInputs,
                       R"(<parameter name="n3" type="int"/><parameter name="n0" type="int"/>)"
                       R"(<parameter name="d29" type="double"/><parameter name="dm05" type="double"/>)"
                       R"(<parameter name="dnan" type="double"/><parameter name="dbig" type="double"/>)"
                       R"(<parameter name="dneg" type="double"/><parameter name="flag" type="bool"/>)"),
        kOfxImageEffectContextFilter, {"Source", "Output"},
        {{kOfxParamTypeInteger, "n3"},
         {kOfxParamTypeInteger, "n0"},
         {kOfxParamTypeDouble, "d29"},
         {kOfxParamTypeDouble, "dm05"},
         {kOfxParamTypeDouble, "dnan"},
         {kOfxParamTypeDouble, "dbig"},
         {kOfxParamTypeDouble, "dneg"},
         {kOfxParamTypeBoolean, "flag"}});
    hostParam("n3").setValue({3});
    hostParam("n0").setValue({0});
    hostParam("d29").setValue({2.9});
    hostParam("dm05").setValue({-0.5});
    // NaN and the two huge values have no int equivalent, and a plain cast of them is undefined in
    // C++. The expected results are 0 for NaN and the nearest int limit for the others, before the
    // raise to 1.
    hostParam("dnan").setValue({std::numeric_limits<double>::quiet_NaN()});
    hostParam("dbig").setValue({1e300});
    hostParam("dneg").setValue({-1e300});
    // The bool is set to 1, the same number as the default, so only the error line shows that its
    // value was not used.
    hostParam("flag").setValue({1});
    effect.fetchParametersLazily();
    newLog();

    // Unlike in the value table above, a null logged means that the log is not checked.
    const struct {
        const char* name;
        int expected;
        const char* logged;
    } cases[] = {
        {"n3", 3, nullptr},
        {"n0", 1, "[DEBUG] Parameter n0 has value 0 < 1, clamping to 1\n"},
        {"d29", 2, "[DEBUG] Parameter d29 is double/float (2.90), converting to int (2)\n"},
        {"dm05", 1, "[DEBUG] Parameter dm05 has value 0 < 1, clamping to 1\n"},
        {"dnan", 1, "[DEBUG] Parameter dnan has value 0 < 1, clamping to 1\n"},
        {"dbig", INT_MAX, "converting to int (2147483647)\n"},
        {"dneg", 1, "[DEBUG] Parameter dneg has value -2147483648 < 1, clamping to 1\n"},
        {"flag", 1, "[ERROR] Parameter flag is not int/float/double type, defaulting to 1\n"},
        {"absent", 1, "[ERROR] Dynamic execution parameter not found: absent, defaulting to 1\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effect.getIntParameter(c.name, 0.0), c.expected) << c.name;
        const std::string log = newLog();
        if (c.logged) {
            EXPECT_TRUE(contains(log, c.logged)) << c.name << "\n" << log;
        }
    }
}

// Audio-reactive definitions: the effect-wide controls and 18 per slot.
constexpr const char* kAudioSection = R"(<audio_reactive slots="2"><target name="d"/></audio_reactive>)";
// Each row pairs a key without its slot suffix with the host type; the test below appends "_1" or
// "_2" to the key.
const char* const kSlotParams[][2] = {
    {"audio_stem", kOfxParamTypeChoice},       {"audio_source", kOfxParamTypeChoice},
    {"audio_target", kOfxParamTypeChoice},     {"audio_operator", kOfxParamTypeChoice},
    {"audio_amplitude", kOfxParamTypeDouble},  {"audio_offset", kOfxParamTypeDouble},
    {"audio_delay", kOfxParamTypeDouble},      {"audio_threshold", kOfxParamTypeDouble},
    {"audio_smoothing", kOfxParamTypeDouble},  {"audio_mute", kOfxParamTypeBoolean},
    {"audio_autolevel", kOfxParamTypeBoolean}, {"audio_autolevel_window", kOfxParamTypeDouble},
    {"audio_envelope", kOfxParamTypeBoolean},  {"audio_attack", kOfxParamTypeDouble},
    {"audio_decay", kOfxParamTypeDouble},      {"audio_spring_enable", kOfxParamTypeBoolean},
    {"audio_spring", kOfxParamTypeDouble},     {"audio_damping", kOfxParamTypeDouble},
};

// Slot parameters are fetched in a fixed order, and the first failure ends that slot but not the
// next one. Leaving out only audio_target_1 therefore splits slot 1: stem and source are
// available, operator and amplitude are not, although the host has them.
TEST_F(ParametersTest, AudioSlotStopsAtItsFirstMissingKey) {
    std::vector<HostParam> hostParams = {{kOfxParamTypeDouble, "d"}, {kOfxParamTypeString, "audio_status"}};
    for (int slot = 1; slot <= 2; ++slot)
        for (const auto& param : kSlotParams) {
            const std::string key = std::string(param[0]) + "_" + std::to_string(slot);
            // One key of the 36 is withheld, so the host ends up with 35 slot parameters besides
            // "d" and "audio_status".
            if (key != "audio_target_1") hostParams.push_back({param[1], key});
        }
    GenericEffect& effect =
        createEffect(definitionText(kInputs, R"(<parameter name="d" type="double"/>)", kAudioSection),
                     kOfxImageEffectContextFilter, {"Source", "Output"}, hostParams);
    // The two amplitudes differ from each other and from the default 1, so the number returned
    // later shows where it came from.
    hostParam("audio_amplitude_1").setValue({4});
    hostParam("audio_amplitude_2").setValue({5});
    effect.fetchParametersLazily();
    const std::string log = newLog();
    // Exactly one failure line: slot 1 stops without reporting its remaining keys, and slot 2
    // reports nothing.
    EXPECT_EQ(countOf(log, "Failed to fetch audio slot"), 1) << log;
    EXPECT_TRUE(contains(log, "[ERROR] Failed to fetch audio slot 1 params: ")) << log;
    // The summary names the slots of the definition, so it says 2 even though slot 1 is
    // incomplete.
    EXPECT_TRUE(contains(log, "[INFO] Fetched audio reactive params (2 slots)\n")) << log;
    // The effect-wide controls this host lacks are skipped without a line.
    EXPECT_FALSE(contains(log, "audio_file")) << log;

    // Slot 1 holds what came before its target; slot 2 is complete.
    effect.getIntParameter("audio_source_1", 0.0);
    // The complaint about the type proves that the key was fetched, since an unfetched key gives
    // the "not found" line instead. The checks on audio_operator_1 and audio_status use the same
    // distinction.
    EXPECT_TRUE(contains(newLog(), "Parameter audio_source_1 is not int/float/double type"));
    // The result is the default 1 and not the host's 4, because amplitude comes after the missing
    // target.
    EXPECT_EQ(effect.getIntParameter("audio_amplitude_1", 0.0), 1);
    EXPECT_TRUE(contains(newLog(), "Dynamic execution parameter not found: audio_amplitude_1"));
    effect.getIntParameter("audio_operator_1", 0.0);
    EXPECT_TRUE(contains(newLog(), "Dynamic execution parameter not found: audio_operator_1"));
    // This key is not in the definition's parameter list, yet it is read normally here;
    // getParameterValue would throw for a fetched key of that kind.
    EXPECT_EQ(effect.getIntParameter("audio_amplitude_2", 0.0), 5);
    effect.getIntParameter("audio_status", 0.0);
    EXPECT_TRUE(contains(newLog(), "Parameter audio_status is not int/float/double type"));
}

// With no slot parameters on the host, each slot fails on its own and has its own error line, and
// the fetch still completes with the parameters that exist.
TEST_F(ParametersTest, ReducedAudioSetFailsEverySlot) {
    // Without the audio tool installed, describe defines only the status line.
    GenericEffect& effect =
        createEffect(definitionText(kInputs, R"(<parameter name="d" type="double"/>)", kAudioSection),
                     kOfxImageEffectContextFilter, {"Source", "Output"},
                     {{kOfxParamTypeDouble, "d"}, {kOfxParamTypeString, "audio_status"}});
    effect.fetchParametersLazily();
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] Failed to fetch audio slot 1 params: ")) << log;
    EXPECT_TRUE(contains(log, "[ERROR] Failed to fetch audio slot 2 params: ")) << log;
    // d and audio_status
    EXPECT_TRUE(contains(log, "[DEBUG] Fetched 2 parameters (including framework params)\n")) << log;
}

}  // namespace
}  // namespace instancetest
