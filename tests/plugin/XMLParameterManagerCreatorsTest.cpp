// The per-type rules of the parameter manager, read back from the headless
// host's parameters: digits, integer truncation, choice options, colour and
// vector defaults, curves, hints, strings.

#include "plugin/XMLParameterManager.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XMLManagerTestHost.h"

namespace manager_test {
namespace {

using Def = XMLEffectDefinition;

// Takes the whole way from XML text through the parser and createParameters to the host's records,
// unlike the tests below that call one creator directly. Two pairs of words share a kind: double
// and float, string and filepath. The last three rows show that matching is exact: another letter
// case or a trailing space makes a word unknown. An unknown word is no failure, since
// createParameters still returns true and just leaves that parameter undefined.
TEST(XMLParameterManagerCreators, EachTypeWordMakesItsKindAndOnlyTheExactWordsAreKnown) {
    const struct {
        const char* word;
        const char* kind;  // null: nothing is created
    } cases[] = {
        {"double", kOfxParamTypeDouble},
        {"float", kOfxParamTypeDouble},
        {"int", kOfxParamTypeInteger},
        {"bool", kOfxParamTypeBoolean},
        {"choice", kOfxParamTypeChoice},
        {"color", kOfxParamTypeRGB},
        {"vec2", kOfxParamTypeDouble2D},
        {"vec3", kOfxParamTypeDouble3D},
        {"color_rgba", kOfxParamTypeRGBA},
        {"string", kOfxParamTypeString},
        {"filepath", kOfxParamTypeString},
        {"pushbutton", kOfxParamTypePushButton},
        {"curve", kOfxParamTypeParametric},
        {"vec4", nullptr},
        {"Double", nullptr},
        {"float ", nullptr},
    };
    // Each parameter is named after its row, p0 for "double" up to p15 for "float ", so the check
    // loop can find a row's result by index alone.
    std::string parameters;
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        parameters += "<parameter name=\"p" + std::to_string(i) + "\" type=\"" + cases[i].word + "\"/>";
    auto definition =
        parser_test::parseOrFail(parser_test::withPipeline("<parameters>" + parameters + "</parameters>"));
    DescriptorHost host;
    XMLParameterManager manager;
    XMLParameterManager::PageMap pages;
    // The unknown words make the manager print warnings on standard error. They are captured to
    // keep the test output quiet and then dropped; the legacy layout test checks their wording.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(manager.createParameters(*definition, host.descriptor(), pages));
    testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const ofxhost::Param* param = host.param("p" + std::to_string(i));
        if (cases[i].kind == nullptr) {
            EXPECT_EQ(param, nullptr) << cases[i].word;
        } else {
            // Must stop the test when the parameter is missing, because the next line dereferences
            // the pointer.
            ASSERT_NE(param, nullptr) << cases[i].word;
            EXPECT_EQ(param->type(), cases[i].kind) << cases[i].word;
        }
    }
}

// The digits are the decimals needed to show one step: 0.05 needs 2, 0.001 needs 3. Steps of 1 and
// more still get 1 digit, and a step of zero or below writes no digits at all.
TEST(XMLParameterManagerCreators, DoubleDigitsFollowTheIncrement) {
    const struct {
        double increment;
        int digits;  // -1: no digits written
    } cases[] = {
        {0.1, 1}, {0.05, 2}, {0.01, 2}, {0.001, 3}, {0.5, 1},
        {1.0, 1}, {2.0, 1},  {5.0, 1},  {0.0, -1},  {-0.1, -1},
    };
    // A fresh host for each row keeps the rows apart: wrote() searches the host's whole list of
    // writes, so digits written for an earlier "d" would otherwise count for a later one.
    for (const auto& c : cases) {
        DescriptorHost host;
        XMLParameterManager manager;
        Def::ParameterDef param = paramDef("d", "double");
        param.increment = c.increment;
        manager.createDoubleParam(param, host.descriptor());
        const std::string what = "increment " + std::to_string(c.increment);
        // The increment has to come back unchanged in every row, even -0.1, which is too small to
        // give digits.
        EXPECT_DOUBLE_EQ(host.props("d").getDouble(kOfxParamPropIncrement), c.increment) << what;
        // Absence is checked through the list of writes, since reading the property would only
        // return the host's default for the kind.
        if (c.digits < 0) {
            EXPECT_FALSE(host.wrote("d", kOfxParamPropDigits)) << what;
        } else {
            EXPECT_EQ(host.props("d").getInt(kOfxParamPropDigits), c.digits) << what;
        }
    }
}

// A float goes through the same creator as a double. The five numbers all differ (0.25, -1, 2, 0,
// 1), so a limit written to the wrong property shows up as a mismatch.
TEST(XMLParameterManagerCreators, FloatIsADoubleWithItsLimitsAndTheKindsOwnDoubleType) {
    DescriptorHost host;
    XMLParameterManager manager;
    Def::ParameterDef param = paramDef("f", "float");
    param.label = "Strength";
    param.hint = "How much";
    param.defaultValue = 0.25;
    param.minValue = -1;
    param.maxValue = 2;
    param.displayMin = 0;
    param.displayMax = 1;
    manager.createDoubleParam(param, host.descriptor());

    // A missing parameter ends the test here, before the pointer is used.
    ASSERT_NE(host.param("f"), nullptr);
    EXPECT_EQ(host.param("f")->type(), kOfxParamTypeDouble);
    const ofxhost::PropertySet& p = host.props("f");
    // The one label of the record fills all three label properties.
    EXPECT_EQ(p.getStrings(kOfxPropLabel), std::vector<std::string>{"Strength"});
    EXPECT_EQ(p.getString(kOfxPropShortLabel), "Strength");
    EXPECT_EQ(p.getString(kOfxPropLongLabel), "Strength");
    EXPECT_EQ(p.getString(kOfxParamPropHint), "How much");
    // Comparing whole vectors also checks the count: exactly one value for each property.
    EXPECT_EQ(p.getDoubles(kOfxParamPropDefault), std::vector<double>{0.25});
    EXPECT_EQ(p.getDoubles(kOfxParamPropMin), std::vector<double>{-1});
    EXPECT_EQ(p.getDoubles(kOfxParamPropMax), std::vector<double>{2});
    EXPECT_EQ(p.getDoubles(kOfxParamPropDisplayMin), std::vector<double>{0});
    EXPECT_EQ(p.getDoubles(kOfxParamPropDisplayMax), std::vector<double>{1});
    // These two are left to the host's default for the kind, so a write of any value, even the
    // default itself, fails the test.
    EXPECT_FALSE(host.wrote("f", kOfxParamPropDoubleType));
    EXPECT_FALSE(host.wrote("f", kOfxParamPropAnimates));
}

// Fractions are cut off, not rounded: -1.7 becomes -1, 9.9 becomes 9 and 3.6 becomes 3, where
// rounding would give -2, 10 and 4. Values between -1 and 1 all become 0. In the last row 5e9 lies
// above INT_MAX, so the default ends at INT_MAX like the maximum.
TEST(XMLParameterManagerCreators, IntegerValuesAreTruncatedTowardZeroAndClampedToTheIntRange) {
    const struct {
        double minValue, maxValue, defaultValue;
        int min, max, def;
    } cases[] = {
        {-1.7, 9.9, 3.6, -1, 9, 3},
        {-0.9, 0.9, -0.5, 0, 0, 0},
        // Beyond the int range the plain conversion would be undefined.
        {-1e12, 1e12, 5e9, INT_MIN, INT_MAX, INT_MAX},
    };
    for (const auto& c : cases) {
        DescriptorHost host;
        XMLParameterManager manager;
        Def::ParameterDef param = paramDef("i", "int");
        param.minValue = c.minValue;
        // The display limits get the same numbers as the hard limits, so one pair of expected
        // values checks both conversions.
        param.displayMin = c.minValue;
        param.maxValue = c.maxValue;
        param.displayMax = c.maxValue;
        param.defaultValue = c.defaultValue;
        // A step is set on purpose: the integer creator must pass on neither the step nor any
        // digits, as the last two checks of the loop show.
        param.increment = 0.5;
        manager.createIntParam(param, host.descriptor());
        const ofxhost::PropertySet& p = host.props("i");
        EXPECT_EQ(p.getInts(kOfxParamPropMin), std::vector<int>{c.min});
        EXPECT_EQ(p.getInts(kOfxParamPropMax), std::vector<int>{c.max});
        EXPECT_EQ(p.getInts(kOfxParamPropDisplayMin), std::vector<int>{c.min});
        EXPECT_EQ(p.getInts(kOfxParamPropDisplayMax), std::vector<int>{c.max});
        EXPECT_EQ(p.getInts(kOfxParamPropDefault), std::vector<int>{c.def});
        EXPECT_FALSE(host.wrote("i", kOfxParamPropIncrement));
        EXPECT_FALSE(host.wrote("i", kOfxParamPropDigits));
    }
}

// The default is an index into the options, cut to a whole number: 2.9 selects 2, the third option
// "Off". Rounding would give 3, which is past the last option.
TEST(XMLParameterManagerCreators, ChoiceShowsOptionLabelsAndSelectsTheTruncatedDefault) {
    DescriptorHost host;
    XMLParameterManager manager;
    Def::ParameterDef param = paramDef("mode", "choice");
    param.hint = "Pick one";
    param.defaultValue = 2.9;
    // Value and label differ for each option, so the test can tell which of them reaches the host:
    // the labels do, and a text such as "value_Soft" must not turn up.
    for (const char* label : {"Soft", "Hard", "Off"}) {
        Def::ParameterOptionDef option;
        option.value = std::string("value_") + label;
        option.label = label;
        param.options.push_back(option);
    }
    manager.createChoiceParam(param, host.descriptor());
    const ofxhost::PropertySet& p = host.props("mode");
    EXPECT_EQ(p.getStrings(kOfxParamPropChoiceOption), (std::vector<std::string>{"Soft", "Hard", "Off"}));
    EXPECT_EQ(p.getInts(kOfxParamPropDefault), std::vector<int>{2});
    // The support library lists each labelled option in the hint.
    EXPECT_EQ(p.getString(kOfxParamPropHint), "Pick one\n\nSoft: Soft\nHard: Hard\nOff: Off");
}

// The default is built in layers. It starts as black, with alpha 1 for the four-channel kind; the
// text then replaces it if it holds at least three pieces; named components go on top, one channel
// each. So "0.2,x,0.6" gives 0.2, 0, 0.6, and a component g of 0.9 turns that into 0.2, 0.9, 0.6.
// A text with fewer than three pieces is ignored as a whole, not used in part.
TEST(XMLParameterManagerCreators, ColourDefaultsComeFromTheTextThenFromNamedComponents) {
    using Components = std::vector<Def::ParameterComponentDef>;
    // In the row with the repeated r the later 0.3 replaces 0.1, while x names no channel and a
    // has no place in a three-channel colour, so both drop out. The piece "1e999" overflows a
    // double and reads 0 without spoiling its neighbours.
    const struct {
        const char* what;
        std::string type;
        std::string stringDefault;
        Components components;
        // The length matters too: three values for color, four for color_rgba.
        std::vector<double> expected;
    } cases[] = {
        {"nothing given", "color", "", {}, {0, 0, 0}},
        {"two numbers keep black", "color", "0.2,0.4", {}, {0, 0, 0}},
        {"a piece that is no number reads 0", "color", "0.2,x,0.6", {}, {0.2, 0, 0.6}},
        {"g overrides the text", "color", "0.2,x,0.6", {component("g", 0.9)}, {0.2, 0.9, 0.6}},
        {"an out-of-range piece reads 0", "color", "1e999,0.5,0.5", {}, {0, 0.5, 0.5}},
        {"a trailing comma adds no piece", "color", "0.1,0.2,", {}, {0, 0, 0}},
        {"later component wins, others ignored",
         "color",
         "",
         {component("r", 0.1), component("x", 0.7), component("r", 0.3), component("a", 0.5)},
         {0.3, 0, 0}},
        {"rgba without defaults is opaque black", "color_rgba", "", {}, {0, 0, 0, 1}},
        {"three numbers keep alpha 1", "color_rgba", "0.1,0.2,0.3", {}, {0.1, 0.2, 0.3, 1}},
        {"a fourth number sets alpha", "color_rgba", "0.1,0.2,0.3,0.4", {}, {0.1, 0.2, 0.3, 0.4}},
        {"component a sets alpha",
         "color_rgba",
         "",
         {component("b", 0.8), component("a", 0.5)},
         {0, 0, 0.8, 0.5}},
    };
    for (const auto& c : cases) {
        DescriptorHost host;
        XMLParameterManager manager;
        Def::ParameterDef param = paramDef("c", c.type);
        param.stringDefault = c.stringDefault;
        param.components = c.components;
        // The creators are called directly here, so the test has to choose between them itself, as
        // createParameters does from the type.
        if (c.type == "color")
            manager.createColorParam(param, host.descriptor());
        else
            manager.createColorRGBAParam(param, host.descriptor());
        const std::vector<double> actual = host.props("c").getDoubles(kOfxParamPropDefault);
        // The sizes have to agree before the loop indexes both vectors with the same i.
        ASSERT_EQ(actual.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_DOUBLE_EQ(actual[i], c.expected[i]) << c.what;
        // The components carry a minimum of their own, 0 from the helper's default, but colours do
        // not pass it on.
        EXPECT_FALSE(host.wrote("c", kOfxParamPropMin)) << c.what;
    }
}

// Each component fills the axis it names, whatever its place in the list. An axis without a
// component gets default 0 and the range 0 to 1. In the vec3 row, z and x are given and y keeps 0,
// 0 and 1.
TEST(XMLParameterManagerCreators, VectorsTakeTheirValuesFromNamedComponents) {
    using Components = std::vector<Def::ParameterComponentDef>;
    using Doubles = std::vector<double>;
    // The step of a vec2 goes by position, not by name: it comes from the component listed first.
    // In the second row that is y with 0.05, hence 2 digits, where the 0.5 of x would have given
    // 1. Even a component that names no axis counts: q leaves both axes at their defaults, but its
    // step 0 is written.
    const struct {
        const char* what;
        std::string type;
        Components components;
        Doubles def, min, max;
        // The marker is -1 and not 0, because a step of 0 is a real expected value in the third
        // row.
        double increment;  // -1: no increment written
        int digits;        // -1: no digits written
    } cases[] = {
        {"vec2 without components", "vec2", {}, {0, 0}, {0, 0}, {1, 1}, -1, -1},
        {"vec2 takes the first component's step, y here",
         "vec2",
         {component("y", 0.25, -1, 3, 0.05), component("x", 0.5, -2, 4, 0.5)},
         {0.5, 0.25},
         {-2, -1},
         {4, 3},
         0.05,
         2},
        {"vec2 step 0 is written without digits",
         "vec2",
         {component("q", 9, 9, 9, 0)},
         {0, 0},
         {0, 0},
         {1, 1},
         0,
         -1},
        {"vec3 ignores steps",
         "vec3",
         {component("z", 0.3, -3, 3, 0.01), component("x", 0.1, -1, 1, 0.01)},
         {0.1, 0, 0.3},
         {-1, 0, -3},
         {1, 1, 3},
         -1,
         -1},
    };
    for (const auto& c : cases) {
        DescriptorHost host;
        XMLParameterManager manager;
        Def::ParameterDef param = paramDef("v", c.type);
        // The record's own limits do not apply to vectors.
        param.defaultValue = 7;
        // Values that no row expects, so a vector that took its limits from the record would fail
        // the checks below.
        param.minValue = 7;
        param.maxValue = 8;
        param.displayMin = 7;
        param.displayMax = 8;
        param.components = c.components;
        // Only these two types occur in the table, so everything that is not vec2 goes to the vec3
        // creator.
        if (c.type == "vec2")
            manager.createVec2Param(param, host.descriptor());
        else
            manager.createVec3Param(param, host.descriptor());
        const ofxhost::PropertySet& p = host.props("v");
        EXPECT_EQ(p.getDoubles(kOfxParamPropDefault), c.def) << c.what;
        // Vectors have no display limits of their own: each component's minimum and maximum serve
        // for both pairs of properties.
        EXPECT_EQ(p.getDoubles(kOfxParamPropMin), c.min) << c.what;
        EXPECT_EQ(p.getDoubles(kOfxParamPropDisplayMin), c.min) << c.what;
        EXPECT_EQ(p.getDoubles(kOfxParamPropMax), c.max) << c.what;
        EXPECT_EQ(p.getDoubles(kOfxParamPropDisplayMax), c.max) << c.what;
        // Without any component there is no step to take, so nothing is written; a vec3 writes
        // none even though its components carry 0.01.
        if (c.increment < 0)
            EXPECT_FALSE(host.wrote("v", kOfxParamPropIncrement)) << c.what;
        else
            EXPECT_DOUBLE_EQ(p.getDouble(kOfxParamPropIncrement), c.increment) << c.what;
        // Digits follow the rule for doubles: a step of 0 gives none, although the step itself is
        // written.
        if (c.digits < 0)
            EXPECT_FALSE(host.wrote("v", kOfxParamPropDigits)) << c.what;
        else
            EXPECT_EQ(p.getInt(kOfxParamPropDigits), c.digits) << c.what;
        // Only vec2 sets a double type, and it sets plain.
        if (c.type == "vec2")
            EXPECT_EQ(p.getString(kOfxParamPropDoubleType), kOfxParamDoubleTypePlain) << c.what;
        else
            EXPECT_FALSE(host.wrote("v", kOfxParamPropDoubleType)) << c.what;
    }
}

// Each point is a position and its value. An unknown shape, an empty one, or a known one in
// another letter case falls back to the straight line from (0, 0) to (1, 1) and is not an error.
TEST(XMLParameterManagerCreators, CurvesStartFromTheirDefaultShape) {
    using Points = ofxhost::Param::Curve;
    // At the middle position ease_in is at 0.25, the square of 0.5, and ease_out mirrors it at
    // 0.75. The points of ease_in_out are symmetric about (0.5, 0.5): 0.1 at a quarter and 0.9 at
    // three quarters.
    const struct {
        std::string shape;
        Points points;
    } cases[] = {
        {"linear", {{0, 0}, {1, 1}}},
        {"ease_in", {{0, 0}, {0.5, 0.25}, {1, 1}}},
        {"ease_out", {{0, 0}, {0.5, 0.75}, {1, 1}}},
        {"ease_in_out", {{0, 0}, {0.25, 0.1}, {0.5, 0.5}, {0.75, 0.9}, {1, 1}}},
        {"Ease_In", {{0, 0}, {1, 1}}},
        {"", {{0, 0}, {1, 1}}},
    };
    for (const auto& c : cases) {
        DescriptorHost host;
        XMLParameterManager manager;
        Def::ParameterDef param = paramDef("k", "curve");
        param.defaultShape = c.shape;
        manager.createCurveParam(param, host.descriptor());
        ASSERT_NE(host.param("k"), nullptr);
        // One curve per parameter, over positions 0 to 1, whatever the shape; that is why only
        // curve 0 is compared below.
        EXPECT_EQ(host.props("k").getInts(kOfxParamPropParametricDimension), std::vector<int>{1});
        EXPECT_EQ(host.props("k").getDoubles(kOfxParamPropParametricRange), (std::vector<double>{0, 1}));
        EXPECT_EQ(host.param("k")->curve(0), c.points) << "shape '" << c.shape << "'";
    }
}

// The suffix is added for double, float, int, vec2 and vec3, and the word "xy" is shown as
// "dimension". Matching is exact, so "Width" adds nothing. With an empty hint the suffix still
// begins with its space, as in " (width-dependent)".
TEST(XMLParameterManagerCreators, ResolutionDependencyExtendsTheHintOfNumericKindsOnly) {
    const struct {
        std::string type;
        std::string resDependent;
        std::string hint;
        std::string expected;
    } cases[] = {
        {"double", "width", "Size", "Size (width-dependent)"},
        {"float", "height", "Size", "Size (height-dependent)"},
        {"int", "xy", "", " (dimension-dependent)"},
        {"vec2", "xy", "Pos", "Pos (dimension-dependent)"},
        {"vec3", "width", "", " (width-dependent)"},
        {"double", "none", "As written", "As written"},
        {"double", "Width", "As written", "As written"},
        {"bool", "width", "Plain", "Plain"},
        {"choice", "xy", "", ""},
        {"color", "height", "Plain", "Plain"},
        {"string", "width", "", ""},
    };
    for (const auto& c : cases) {
        DescriptorHost host;
        // These rows go through the parser, so the dependency word reaches the manager in the form
        // the parser leaves it. Type, word and hint are pasted into the XML unescaped, so a row
        // must not contain quotes or markup characters.
        auto definition = parser_test::parseOrFail(parser_test::withPipeline(
            R"(<parameters><parameter name="p" type=")" + c.type + R"(" res_dependent=")" + c.resDependent +
            R"(" hint=")" + c.hint + R"("/></parameters>)"));
        XMLParameterManager manager;
        XMLParameterManager::PageMap pages;
        ASSERT_TRUE(manager.createParameters(*definition, host.descriptor(), pages));
        // The hint is written even when it is empty, as for the choice and string rows; reading
        // the value alone could not tell that from an unset one.
        EXPECT_TRUE(host.wrote("p", kOfxParamPropHint)) << c.type << " " << c.resDependent;
        EXPECT_EQ(host.props("p").getString(kOfxParamPropHint), c.expected)
            << c.type << " " << c.resDependent;
    }
}

// The three kinds share one host, which works because their names differ. Only the file path sets
// a string mode; a plain string leaves it to the host.
TEST(XMLParameterManagerCreators, StringsAndFilePaths) {
    DescriptorHost host;
    XMLParameterManager manager;
    Def::ParameterDef text = paramDef("t", "string");
    text.stringDefault = "hello";
    manager.createStringParam(text, host.descriptor());
    Def::ParameterDef path = paramDef("f", "filepath");
    path.stringDefault = "/x/y.png";
    // Reaches the host as the integer 0 in the property that says whether the file must exist.
    path.mustExist = false;
    manager.createFilePathParam(path, host.descriptor());
    Def::ParameterDef button = paramDef("go", "pushbutton");
    button.hint = "Press";
    manager.createPushButtonParam(button, host.descriptor());

    EXPECT_EQ(host.props("t").getString(kOfxParamPropDefault), "hello");
    EXPECT_FALSE(host.wrote("t", kOfxParamPropStringMode));
    EXPECT_EQ(host.props("f").getString(kOfxParamPropDefault), "/x/y.png");
    EXPECT_EQ(host.props("f").getString(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
    EXPECT_EQ(host.props("f").getInts(kOfxParamPropStringFilePathExists), std::vector<int>{0});
    // Guards the type check on the next line, which uses the pointer.
    ASSERT_NE(host.param("go"), nullptr);
    EXPECT_EQ(host.param("go")->type(), kOfxParamTypePushButton);
    EXPECT_EQ(host.props("go").getString(kOfxParamPropHint), "Press");
}

// The host holds a boolean default as an integer, so true reads back as 1.
TEST(XMLParameterManagerCreators, BooleanDefault) {
    DescriptorHost host;
    XMLParameterManager manager;
    Def::ParameterDef on = paramDef("on", "bool");
    on.boolDefault = true;
    manager.createBooleanParam(on, host.descriptor());
    EXPECT_EQ(host.props("on").getInts(kOfxParamPropDefault), std::vector<int>{1});
}

}  // namespace
}  // namespace manager_test
