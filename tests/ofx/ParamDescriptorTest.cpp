// Parameter descriptors: every kind reaches the host with its type, the
// setters write the standard properties, redefinition and host refusals.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParamTestFixture.h"
#include "ofxsParam.h"

namespace {

using fakehost::Value;

// Tests define parameters through desc and then read what arrived in hostSet, the fake host's
// record of the same set.
class ParamDescriptorTest : public FakeHostTest {
  protected:
    // The base class part is constructed first, so hostSet exists when its address is taken here.
    OFX::ParamSetDescriptor desc{fakehost::H(&hostSet)};

    // Returns every value of one property. The lookup throws when the property was never written,
    // so a setter that did nothing fails the test rather than comparing against an empty list.
    std::vector<Value> prop(const std::string& param, const std::string& name) {
        return hostParam(param).props.values.at(name);
    }
};

TEST_F(ParamDescriptorTest, EveryKindIsDefinedWithItsHostType) {
    // One row per kind. The name in the row and the one inside its lambda must be equal, because
    // the host record is looked up by the former and defined under the latter.
    struct Case {
        const char* name;
        // The define methods return different descriptor types; this signature converts each to
        // the common base pointer, so one loop can check them all.
        std::function<OFX::ParamDescriptor*(OFX::ParamSetDescriptor&)> define;
        const char* hostType;
        OFX::ParamTypeEnum kind;
    };
    const std::vector<Case> cases = {
        {"s", [](auto& d) { return d.defineStringParam("s"); }, kOfxParamTypeString, OFX::eStringParam},
        {"i", [](auto& d) { return d.defineIntParam("i"); }, kOfxParamTypeInteger, OFX::eIntParam},
        {"d", [](auto& d) { return d.defineDoubleParam("d"); }, kOfxParamTypeDouble, OFX::eDoubleParam},
        {"d2", [](auto& d) { return d.defineDouble2DParam("d2"); }, kOfxParamTypeDouble2D,
         OFX::eDouble2DParam},
        {"d3", [](auto& d) { return d.defineDouble3DParam("d3"); }, kOfxParamTypeDouble3D,
         OFX::eDouble3DParam},
        {"rgb", [](auto& d) { return d.defineRGBParam("rgb"); }, kOfxParamTypeRGB, OFX::eRGBParam},
        {"rgba", [](auto& d) { return d.defineRGBAParam("rgba"); }, kOfxParamTypeRGBA, OFX::eRGBAParam},
        {"b", [](auto& d) { return d.defineBooleanParam("b"); }, kOfxParamTypeBoolean, OFX::eBooleanParam},
        {"c", [](auto& d) { return d.defineChoiceParam("c"); }, kOfxParamTypeChoice, OFX::eChoiceParam},
        {"g", [](auto& d) { return d.defineGroupParam("g"); }, kOfxParamTypeGroup, OFX::eGroupParam},
        {"p", [](auto& d) { return d.definePageParam("p"); }, kOfxParamTypePage, OFX::ePageParam},
        {"pb", [](auto& d) { return d.definePushButtonParam("pb"); }, kOfxParamTypePushButton,
         OFX::ePushButtonParam},
        {"curve", [](auto& d) { return d.defineParametricParam("curve"); }, kOfxParamTypeParametric,
         OFX::eParametricParam},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure message, as the assertions are the same lines for
        // every kind.
        SCOPED_TRACE(c.name);
        OFX::ParamDescriptor* p = c.define(desc);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(), c.name);
        EXPECT_EQ(p->getType(), c.kind);
        EXPECT_EQ(hostParam(c.name).type, c.hostType);
        // Looking the name up must give the very object that define returned, not an equal copy.
        EXPECT_EQ(desc.getParamDescriptor(c.name), p);
    }
    EXPECT_EQ(desc.getParamDescriptor("missing"), nullptr);
}

TEST_F(ParamDescriptorTest, SettersWriteTheStandardProperties) {
    // Defined before the parameter that refers to it, since setParent takes the group descriptor
    // itself.
    OFX::GroupParamDescriptor* group = desc.defineGroupParam("grp");
    group->setOpen(false);

    OFX::DoubleParamDescriptor* d = desc.defineDoubleParam("Blend");
    d->setLabels("Blend", "Bl", "Blend amount");
    d->setHint("Amount");
    d->setDefault(1.0);
    d->setRange(0, 1);
    d->setDisplayRange(0.25, 0.75);
    d->setIncrement(0.01);
    d->setDigits(2);
    d->setDoubleType(OFX::eDoubleTypeScale);
    d->setAnimates(false);
    d->setIsSecret(true);
    d->setEnabled(false);
    d->setParent(*group);

    // Values compare by stored type as well as by content: 1.0 matches a double property and 2 an
    // int one. Booleans are expected as the ints 0 and 1.
    EXPECT_EQ(prop("Blend", kOfxPropLabel), std::vector<Value>{std::string("Blend")});
    EXPECT_EQ(prop("Blend", kOfxPropShortLabel), std::vector<Value>{std::string("Bl")});
    EXPECT_EQ(prop("Blend", kOfxPropLongLabel), std::vector<Value>{std::string("Blend amount")});
    EXPECT_EQ(prop("Blend", kOfxParamPropHint), std::vector<Value>{std::string("Amount")});
    EXPECT_EQ(prop("Blend", kOfxParamPropDefault), std::vector<Value>{1.0});
    // One setRange call fills two properties, the lower bound and the upper bound.
    EXPECT_EQ(prop("Blend", kOfxParamPropMin), std::vector<Value>{0.0});
    EXPECT_EQ(prop("Blend", kOfxParamPropMax), std::vector<Value>{1.0});
    EXPECT_EQ(prop("Blend", kOfxParamPropDisplayMin), std::vector<Value>{0.25});
    EXPECT_EQ(prop("Blend", kOfxParamPropDisplayMax), std::vector<Value>{0.75});
    EXPECT_EQ(prop("Blend", kOfxParamPropIncrement), std::vector<Value>{0.01});
    EXPECT_EQ(prop("Blend", kOfxParamPropDigits), std::vector<Value>{2});
    EXPECT_EQ(prop("Blend", kOfxParamPropDoubleType),
              std::vector<Value>{std::string(kOfxParamDoubleTypeScale)});
    EXPECT_EQ(prop("Blend", kOfxParamPropAnimates), std::vector<Value>{0});
    EXPECT_EQ(prop("Blend", kOfxParamPropSecret), std::vector<Value>{1});
    EXPECT_EQ(prop("Blend", kOfxParamPropEnabled), std::vector<Value>{0});
    // The link to the parent is stored as the group's name, not as a handle.
    EXPECT_EQ(prop("Blend", kOfxParamPropParent), std::vector<Value>{std::string("grp")});
    EXPECT_EQ(prop("grp", kOfxParamPropGroupOpen), std::vector<Value>{0});

    // Vectors: x and y minima first, then the maxima.
    OFX::Double2DParamDescriptor* v2 = desc.defineDouble2DParam("center");
    v2->setDefault(0.5, 0.25);
    v2->setRange(-1, -2, 1, 2);
    v2->setDoubleType(OFX::eDoubleTypePlain);
    EXPECT_EQ(prop("center", kOfxParamPropDefault), (std::vector<Value>{0.5, 0.25}));
    EXPECT_EQ(prop("center", kOfxParamPropMin), (std::vector<Value>{-1.0, -2.0}));
    EXPECT_EQ(prop("center", kOfxParamPropMax), (std::vector<Value>{1.0, 2.0}));
    EXPECT_EQ(prop("center", kOfxParamPropDoubleType),
              std::vector<Value>{std::string(kOfxParamDoubleTypePlain)});

    OFX::Double3DParamDescriptor* v3 = desc.defineDouble3DParam("v3");
    // Six different numbers, so any swapped argument shows up: 0, 1, 2 must land in the minimum
    // and 3, 4, 5 in the maximum.
    v3->setRange(0, 1, 2, 3, 4, 5);
    EXPECT_EQ(prop("v3", kOfxParamPropMin), (std::vector<Value>{0.0, 1.0, 2.0}));
    EXPECT_EQ(prop("v3", kOfxParamPropMax), (std::vector<Value>{3.0, 4.0, 5.0}));

    // Alpha differs from the three colour components, so a shifted or dropped component would be
    // noticed.
    desc.defineRGBAParam("tint")->setDefault(0, 0, 0, 1);
    EXPECT_EQ(prop("tint", kOfxParamPropDefault), (std::vector<Value>{0.0, 0.0, 0.0, 1.0}));

    OFX::IntParamDescriptor* i = desc.defineIntParam("_flush_cache_counter");
    // A range beyond 16 bits, stored as an int and not as a double.
    i->setRange(0, 999999);
    i->setDefault(0);
    EXPECT_EQ(prop("_flush_cache_counter", kOfxParamPropMax), std::vector<Value>{999999});

    OFX::StringParamDescriptor* s = desc.defineStringParam("audio_file");
    // The string mode and the must-exist flag are separate properties, so each setter is checked
    // by itself.
    s->setStringType(OFX::eStringTypeFilePath);
    s->setFilePathExists(true);
    s->setDefault("");
    EXPECT_EQ(prop("audio_file", kOfxParamPropStringMode),
              std::vector<Value>{std::string(kOfxParamStringIsFilePath)});
    EXPECT_EQ(prop("audio_file", kOfxParamPropStringFilePathExists), std::vector<Value>{1});

    desc.defineBooleanParam("show_overlays")->setDefault(true);
    EXPECT_EQ(prop("show_overlays", kOfxParamPropDefault), std::vector<Value>{1});
}

TEST_F(ParamDescriptorTest, PageChildrenAreAppendedInOrder) {
    OFX::PageParamDescriptor* page = desc.definePageParam("Settings");
    page->addChild(*desc.defineGroupParam("myPresets"));
    page->addChild(*desc.definePushButtonParam("save_preset"));
    // All children sit in one property, by name: the first addChild writes index 0 and the second
    // index 1.
    EXPECT_EQ(prop("Settings", kOfxParamPropPageChild),
              (std::vector<Value>{std::string("myPresets"), std::string("save_preset")}));
}

TEST_F(ParamDescriptorTest, ChoiceOptionsAndTheirLabelsInTheHint) {
    OFX::ChoiceParamDescriptor* c = desc.defineChoiceParam("mode");
    c->setHint("Pick one");
    // A label is optional. Options with one add a "name: label" line to the hint, while "B" adds
    // no line but still counts as an option.
    c->appendOption("A", "first");
    c->appendOption("B");
    c->appendOption("C", "third");
    EXPECT_EQ(c->getNOptions(), 3);
    EXPECT_EQ(prop("mode", kOfxParamPropChoiceOption),
              (std::vector<Value>{std::string("A"), std::string("B"), std::string("C")}));
    // A blank line separates the hint set earlier from the option lines, and the lines themselves
    // are joined by single line breaks.
    EXPECT_EQ(prop("mode", kOfxParamPropHint),
              std::vector<Value>{std::string("Pick one\n\nA: first\nC: third")});

    OFX::ChoiceParamDescriptor* plain = desc.defineChoiceParam("plain");
    plain->appendOption("X", "ex");
    plain->appendOption("Y", "why");
    // Without a hint of its own the text starts directly with the first option line, with no blank
    // line in front.
    EXPECT_EQ(prop("plain", kOfxParamPropHint), std::vector<Value>{std::string("X: ex\nY: why")});

    c->resetOptions();
    EXPECT_EQ(c->getNOptions(), 0);
    // After the reset the next option must go to index 0 again; were the old three still stored,
    // the property would hold more than this one value.
    c->appendOption("(no presets found)");
    EXPECT_EQ(prop("mode", kOfxParamPropChoiceOption), std::vector<Value>{std::string("(no presets found)")});
}

TEST_F(ParamDescriptorTest, RedefiningANameKeepsOneHostParameter) {
    OFX::DoubleParamDescriptor* first = desc.defineDoubleParam("amount");
    // The fake answers a second define of a taken name with kOfxStatErrExists, so getting the same
    // pointer back shows that the repeat was served without asking the host.
    EXPECT_EQ(desc.defineDoubleParam("amount"), first);
    EXPECT_EQ(hostSet.params.size(), 1u);
    // Another kind under a taken name yields no descriptor and defines nothing.
    EXPECT_EQ(desc.defineIntParam("amount"), nullptr);
    // The host's parameter keeps the type of its first definition.
    EXPECT_EQ(hostParam("amount").type, kOfxParamTypeDouble);
}

TEST_F(ParamDescriptorTest, HostRefusalThrowsTheSuiteStatus) {
    // Makes the fake's paramDefine return this status before it adds anything.
    hostSet.defineStatus = kOfxStatErrUnsupported;
    try {
        desc.defineBooleanParam("refused");
        // Reached when define returns normally; without it a missing exception would pass
        // unnoticed.
        FAIL() << "no exception";
    } catch (const OFX::Exception::Suite& e) {
        EXPECT_EQ(e.status(), kOfxStatErrUnsupported);
    }
    EXPECT_EQ(desc.getParamDescriptor("refused"), nullptr);
    // The refusal is not cached: a later define reaches the host again.
    hostSet.defineStatus = kOfxStatOK;
    EXPECT_NE(desc.defineBooleanParam("refused"), nullptr);
}

TEST_F(ParamDescriptorTest, ParametricCurvesAndTheirControlPoints) {
    OFX::ParametricParamDescriptor* curve = desc.defineParametricParam("falloff");
    // One dimension means one curve, which the calls below address as curve 0.
    curve->setDimension(1);
    curve->setRange(0, 1);
    // The arguments are the curve index, the time, the key, the value and a flag. The fake ignores
    // the time and the flag and stores the key and value as a pair.
    curve->addControlPoint(0, 0.0, 0.0, 0.0, false);
    curve->addControlPoint(0, 0.0, 0.5, 0.25, false);
    curve->addControlPoint(0, 0.0, 1.0, 1.0, false);
    EXPECT_EQ(prop("falloff", kOfxParamPropParametricDimension), std::vector<Value>{1});
    EXPECT_EQ(prop("falloff", kOfxParamPropParametricRange), (std::vector<Value>{0.0, 1.0}));
    using Points = std::vector<std::pair<double, double>>;
    // The middle point (0.5, 0.25) is off the diagonal, so exchanging key and value would be
    // detected.
    EXPECT_EQ(hostParam("falloff").curves[0], (Points{{0.0, 0.0}, {0.5, 0.25}, {1.0, 1.0}}));
}

TEST_F(ParamDescriptorTest, ParametricWithoutTheHostSuiteThrowsAndDefinesNothing) {
    // Stands for a host that offers no parametric suite.
    OFX::Private::gParametricParameterSuite = nullptr;
    EXPECT_THROW(desc.defineParametricParam("falloff"), std::exception);
    // The host set must still be empty, so the suite has to be checked before the parameter is
    // defined; otherwise a half-made curve would remain with the host.
    EXPECT_TRUE(hostSet.params.empty());
    EXPECT_EQ(desc.getParamDescriptor("falloff"), nullptr);
}

TEST_F(ParamDescriptorTest, NoParameterSuiteThrowsInsteadOfCrashing) {
    // With the main parameter suite gone there is nothing to call, and the define has to report
    // that with its own exception type instead of going through the null pointer.
    OFX::Private::gParamSuite = nullptr;
    EXPECT_THROW(desc.defineDoubleParam("Blend"), OFX::Exception::HostInadequate);
}

}  // namespace
