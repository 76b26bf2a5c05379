// Colours, coordinate systems, the canvas size and visibility conditions.
#include <clocale>
#include <cmath>

#include "OverlayTestSupport.h"

namespace overlaytest {
namespace {

// One text and the colour expected from it. Refused texts expect white with isSet false, so a
// caller can tell them from a colour that was really given.
struct ColorCase {
    const char* text;
    bool isSet;
    float r, g, b;
};

// Accepted are a hash with exactly six hexadecimal digits, three comma-separated numbers with
// optional blanks, and known names in either case. The hexadecimal pair 80 is 128, hence 128 / 255
// rather than 0.5.
TEST(OverlayColorTest, ParsesEveryFormAndRefusesTheRest) {
    const ColorCase cases[] = {
        {"#ff8000", true, 1.0f, 128 / 255.0f, 0.0f},
        {"#FF8000", true, 1.0f, 128 / 255.0f, 0.0f},
        {"#ff800", false, 1, 1, 1},    // six characters
        {"#ff80001", false, 1, 1, 1},  // eight characters
        {"#gg8000", false, 1, 1, 1},   // not hexadecimal
        {"0.25,0.5,0.75", true, 0.25f, 0.5f, 0.75f},
        {" 1, 0.5 ,0", true, 1.0f, 0.5f, 0.0f},
        {"1,0.5", false, 1, 1, 1},      // two numbers
        {"1,0.5,0,1", false, 1, 1, 1},  // four numbers
        {"1,x,0", false, 1, 1, 1},      // a number that does not convert
        {"Orange", true, 1.0f, 0.5f, 0.0f},
        {"GREY", true, 0.5f, 0.5f, 0.5f},
        {"gray", true, 0.5f, 0.5f, 0.5f},
        {"pink", true, 1.0f, 0.5f, 0.5f},
        {"purple", true, 0.5f, 0.0f, 0.5f},
        {"black", true, 0.0f, 0.0f, 0.0f},
        {"chartreuse", false, 1, 1, 1},
        {"", false, 1, 1, 1},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.text);
        const OFX::OverlayColor color = OFX::OverlayColor::parse(c.text);
        EXPECT_EQ(color.isSet, c.isSet);
        EXPECT_FLOAT_EQ(color.r, c.r);
        EXPECT_FLOAT_EQ(color.g, c.g);
        EXPECT_FLOAT_EQ(color.b, c.b);
    }
}

// Switches the process to a comma-decimal locale for one scope.
class CommaLocale {
  public:
    // A null locale name only asks for the current setting. The answer is copied into a string
    // because later setlocale calls may overwrite the storage it points to.
    CommaLocale() : saved(std::setlocale(LC_ALL, nullptr)) {
        // Systems spell the locale name in two ways. If neither is installed, setlocale returns
        // null and changes nothing, and active stays false.
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "de_DE.utf8");
    }
    // Runs on a skipped or failed test too. The locale belongs to the whole process, so leaving it
    // switched would affect the tests that follow.
    ~CommaLocale() { std::setlocale(LC_ALL, saved.c_str()); }
    bool active = false;

  private:
    std::string saved;
};

// Locale-dependent conversion would stop at the point here and read "0.25" as 0.
TEST(OverlayColorTest, DecimalsReadTheSameInACommaDecimalLocale) {
    CommaLocale locale;
    if (!locale.active) GTEST_SKIP() << "no comma-decimal locale installed";
    const OFX::OverlayColor color = OFX::OverlayColor::parse("0.25,0.5,0.75");
    EXPECT_TRUE(color.isSet);
    EXPECT_FLOAT_EQ(color.r, 0.25f);
    EXPECT_FLOAT_EQ(color.g, 0.5f);
    EXPECT_FLOAT_EQ(color.b, 0.75f);
}

const std::vector<HostParam> kCenterOnly = {{kOfxParamTypeDouble2D, "center", {0.5, 0.5}}};

TEST_F(OverlayTest, DefinitionColoursAreDrawnInEveryForm) {
    start("colours.xml", kCenterOnly, 200, 100);
    struct Expected {
        float r, g, b;
    };
    const Expected drawn[] = {
        {1.0f, 128 / 255.0f, 0.0f}, {0.25f, 0.5f, 0.75f}, {0.5f, 0.0f, 0.5f}, {1, 1, 1}, {1, 0, 0}};
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    std::vector<OfxRGBAColourF> colours;
    for (const auto& call : calls())
        if (call.op == "setColour") colours.push_back(call.colour);
    // Checked fatally because the loop below indexes five entries; it also pins one draw to
    // exactly five setColour calls.
    ASSERT_EQ(colours.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(colours[i].r, drawn[i].r);
        EXPECT_FLOAT_EQ(colours[i].g, drawn[i].g);
        EXPECT_FLOAT_EQ(colours[i].b, drawn[i].b);
        EXPECT_FLOAT_EQ(colours[i].a, 1.0f);
    }
}

// While the pen is held, white drops to 0.7 in each channel and pure red rises to (1, 0.4, 0.2);
// the release brings the plain colour back on the next draw.
TEST_F(OverlayTest, DraggingHighlightsTheColour) {
    struct Case {
        size_t overlay;  // in colours.xml
        float r, g, b;
    };
    // A bright colour darkens, a dark one brightens.
    const Case cases[] = {{3, 0.7f, 0.7f, 0.7f}, {4, 1.0f, 0.4f, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlay);
        restartWithOnly(c.overlay, "colours.xml", kCenterOnly, 200, 100);
        // The centre parameter of (0.5, 0.5) puts the handle at (100, 50) on this canvas, so the
        // press is a sure hit.
        ASSERT_EQ(interact->penDown({100, 50}, 0), kOfxStatOK);
        ASSERT_EQ(interact->draw(0), kOfxStatOK);
        const OfxRGBAColourF colour = calls().at(0).colour;
        EXPECT_FLOAT_EQ(colour.r, c.r);
        EXPECT_FLOAT_EQ(colour.g, c.g);
        EXPECT_FLOAT_EQ(colour.b, c.b);
        ASSERT_EQ(interact->penUp({100, 50}, 0), kOfxStatOK);
        ASSERT_EQ(interact->draw(0), kOfxStatOK);
        // Green alone tells the two states apart: 0.7 against 1 for the white overlay, 0.4 against
        // 0 for the red one.
        EXPECT_FLOAT_EQ(calls().at(0).colour.g, c.overlay == 3 ? 1.0f : 0.0f);
    }
}

// The centred systems put zero in the middle, so 0.1 becomes 0.6. The aspect-corrected one also
// divides x by the aspect, here 1920 / 1080: 0.1 becomes 0.05625 and u is 0.55625, while y is only
// shifted.
TEST_F(OverlayTest, CoordinateSystemsConvertBothWays) {
    start("kinds.xml", kCenterOnly, -1, -1);  // no source: a 1920 by 1080 canvas
    OFX::OverlayBase& overlay = *overlays[0];
    struct Case {
        XMLEffectDefinition::OverlayCoordSystem system;
        OfxPointD param;
        OfxPointD uv;
    };
    const Case cases[] = {
        {XMLEffectDefinition::COORD_UV, {0.1, 0.7}, {0.1, 0.7}},
        {XMLEffectDefinition::COORD_CENTERED, {0.1, -0.2}, {0.6, 0.3}},
        {XMLEffectDefinition::COORD_CENTERED_ASPECT, {0.1, 0.0}, {0.55625, 0.5}},
        {XMLEffectDefinition::COORD_CENTERED_ASPECT, {-0.8, 0.5}, {0.05, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        overlay.setCoordSystem(c.system);
        const OfxPointD uv = overlay.paramToUV(c.param.x, c.param.y);
        EXPECT_NEAR(uv.x, c.uv.x, 1e-12);
        EXPECT_NEAR(uv.y, c.uv.y, 1e-12);
        // Converts the computed position back, not the table's, so the two functions are tested as
        // inverses of each other.
        const OfxPointD back = overlay.uvToParam(uv.x, uv.y);
        EXPECT_NEAR(back.x, c.param.x, 1e-12);
        EXPECT_NEAR(back.y, c.param.y, 1e-12);
    }
    double u = 0, v = 0;
    // A null parameter yields the canvas centre and overwrites the zeros, even with the
    // aspect-corrected system still set from the last case.
    overlay.getParam2D(nullptr, 0, u, v);
    EXPECT_EQ(u, 0.5);
    EXPECT_EQ(v, 0.5);
}

// A canvas that is not positive, as an overlay without an effect could keep.
class ZeroCanvas : public OFX::PointOverlay {
  public:
    // The sizes are set in the body because base class members cannot be named in a derived
    // class's initializer list. The null effect also means there is no clip to take a size from.
    ZeroCanvas() : OFX::PointOverlay(nullptr, "center", STYLE_DOT) {
        imageWidth = 0;
        imageHeight = -5;
    }
};

TEST(OverlayCanvasTest, ConversionsDivideByNoCanvasThatIsNotPositive) {
    ZeroCanvas overlay;
    // Both the zero width and the negative height give the middle, 0.5, in place of a quotient.
    const OfxPointD uv = overlay.pixelToNormalized(10, 20);
    EXPECT_EQ(uv.x, 0.5);
    EXPECT_EQ(uv.y, 0.5);
    // The aspect-corrected system falls back to the centred one.
    overlay.setCoordSystem(XMLEffectDefinition::COORD_CENTERED_ASPECT);
    // Without a usable aspect x is only shifted, like y: 0.1 + 0.5 = 0.6. The way back has to make
    // the same choice or a drag would not return to its start.
    const OfxPointD fromParam = overlay.paramToUV(0.1, 0.2);
    EXPECT_DOUBLE_EQ(fromParam.x, 0.6);
    EXPECT_DOUBLE_EQ(fromParam.y, 0.7);
    const OfxPointD toParam = overlay.uvToParam(0.6, 0.7);
    EXPECT_DOUBLE_EQ(toParam.x, 0.1);
    EXPECT_DOUBLE_EQ(toParam.y, 0.2);
    // Without an effect the canvas is left as it is and everything is visible.
    overlay.updateImageDimensions(0);
    EXPECT_EQ(overlay.getImageWidth(), 0.0);
    // There is no effect in which to look up a parameter, so the condition cannot hide the
    // overlay.
    overlay.setVisibleWhen("off");
    EXPECT_TRUE(overlay.isVisible(0));
}

TEST_F(OverlayTest, PositionsFollowTheCoordinateSystemAndDragsWriteIt) {
    start("centered_aspect.xml",
          {{kOfxParamTypeDouble2D, "center", {0.1, 0.0}},
           {kOfxParamTypeDouble2D, "scale", {0.25, 0.2}},
           {kOfxParamTypeDouble2D, "radii", {0.3, 0.2}}},
          400, 200);
    keepOnly(0);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // (0.1, 0) on an aspect of 2 is u = 0.55, v = 0.5: (220, 100); the dot has a radius of 6.
    expectShapes(shapes(), {{kOfxDrawPrimitiveEllipse, {{214, 94}, {226, 106}}}});
    ASSERT_EQ(interact->penDown({220, 100}, 0), kOfxStatOK);
    // u = v = 0.75 is 0.25 from the middle on both axes; x is then multiplied by the aspect of 2,
    // so (0.5, 0.25) is written.
    ASSERT_EQ(interact->penMotion({300, 150}, 0), kOfxStatOK);  // u 0.75, v 0.75
    ASSERT_EQ(interact->penUp({300, 150}, 0), kOfxStatOK);
    EXPECT_EQ(value("center"), (std::vector<double>{0.5, 0.25}));
}

// Each axis falls back by itself: a source of zero width and height 300 gives 1920 by 300, not the
// full default canvas.
TEST_F(OverlayTest, CanvasFollowsTheSourceRegion) {
    // The axis style draws across the whole canvas: (0, y) to (W, y) and (x, 0) to (x, H).
    struct Case {
        const char* what;
        int width, height;  // the source picture; negative: not connected
        double canvasW, canvasH;
    };
    const Case cases[] = {
        {"connected", 400, 300, 400, 300},
        {"not connected", -1, -1, 1920, 1080},
        {"zero width", 0, 300, 1920, 300},
        {"zero height", 400, 0, 400, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartWithOnly(4, "styles.xml", kCenterOnly, c.width, c.height);
        ASSERT_EQ(interact->draw(0), kOfxStatOK);
        const auto drawn = shapes();
        ASSERT_FALSE(drawn.empty());
        // The checks below read the right end of the horizontal line at index 1 and the top of the
        // vertical one at index 3.
        ASSERT_EQ(drawn[0].points.size(), 4u);
        EXPECT_EQ(drawn[0].points[1].x, c.canvasW);
        EXPECT_EQ(drawn[0].points[3].y, c.canvasH);
        EXPECT_EQ(overlays[0]->getImageWidth(), c.canvasW);
        EXPECT_EQ(overlays[0]->getImageHeight(), c.canvasH);
    }
}

TEST_F(OverlayTest, CanvasStartsAtZeroWhateverTheRegionOrigin) {
    // The clip offset is part of the configuration a host is built with, so the fixture's own host
    // has to go first. The new host must exist before the plug-in is loaded into it, and both
    // before start. The test framework calls TearDown once more after the body.
    TearDown();
    ofxhost::HostConfig config;
    config.clipOffsets[kOfxImageEffectSimpleSourceClipName] = {100, 50};
    host = std::make_unique<ofxhost::Host>(config);
    plugin = std::make_unique<ofxhost::EffectPlugin>(*host, listedPlugin());
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    start("kinds.xml", kCenterOnly, 200, 100);
    keepOnly(0);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // Region (100, 50)-(300, 150): a 200 by 100 canvas, centre (100, 50).
    EXPECT_EQ(shapes().at(0).points.at(0).x, 85.0);
    // The x checked above is 15 left of the centre at 100. Had the region's origin been added, it
    // would be 185, and this y would be 100.
    EXPECT_EQ(shapes().at(0).points.at(0).y, 50.0);
}

struct VisibilityCase {
    const char* condition;
    bool visible;
};

// One parameter of each kind the conditions are tried on, with values chosen to sit near the
// compared numbers. Choices and Booleans are also given as numbers: index 2, and 1 or 0.
const std::vector<HostParam> kVisibilityParams = {
    {kOfxParamTypeDouble2D, "center", {0.5, 0.5}}, {kOfxParamTypeChoice, "mode", {2}},
    {kOfxParamTypeInteger, "count", {3}},          {kOfxParamTypeDouble, "amount", {0.75}},
    {kOfxParamTypeBoolean, "enabled", {1}},        {kOfxParamTypeBoolean, "off", {0}},
};

// A condition hides the overlay only when it can be evaluated and turns out false. Whatever cannot
// be resolved, such as an unknown name, an unsuitable kind, an empty side or text in place of a
// number, leaves it visible.
TEST_F(OverlayTest, VisibilityConditions) {
    const VisibilityCase cases[] = {
        {"", true},
        {"mode == 2", true},  // a choice compares its index
        {"mode == 1", false},
        {"mode != 2", false},
        {"count >= 3", true},
        {"count > 3", false},
        {"count <= 2", false},
        {"count < 4", true},
        {"amount > 0.5", true},
        {"amount < 0.5", false},
        {"  amount\t==  0.75 ", true},  // both sides trimmed of blanks and tabs
        {"amount > 5e-1", true},
        {"count == 3abc", true},  // a numeric prefix is enough
        {"enabled == 1", true},   // a Boolean compares as 1 or 0
        {"off == 1", false},
        {"off == 0", true},
        {"enabled == true", true},  // not a number: visible
        {"missing == 1", true},     // no such parameter: visible
        {"center == 1", true},      // a parameter of another kind: visible
        {"== 1", true},             // an empty side: visible
        {"amount >", true},
        {"enabled", true},  // no operator: a Boolean parameter of that name
        {"off", false},
        {" off", true},    // untrimmed: names no parameter
        {"mode=2", true},  // no operator either
        {"missing", true},
        {"amount>=9==1", true},  // "==" is searched first: the left side "amount>=9" names nothing
        {"count<=2", false},     // "<=", not "<" (whose right side "=2" would not read)
    };
    start("kinds.xml", kVisibilityParams, 200, 100);
    keepOnly(0);
    for (const VisibilityCase& c : cases) {
        SCOPED_TRACE(c.condition);
        overlays[0]->setVisibleWhen(c.condition);
        // Visibility has to agree in three places: the query itself, a draw that makes no calls at
        // all when hidden, and a pen press that a hidden overlay must not take.
        EXPECT_EQ(overlays[0]->isVisible(0), c.visible);
        ASSERT_EQ(interact->draw(0), kOfxStatOK);
        EXPECT_EQ(!calls().empty(), c.visible);
        EXPECT_EQ(interact->penDown({100, 50}, 0) == kOfxStatOK, c.visible);
        // Ends the drag a visible overlay has just begun, so the next condition starts with
        // nothing held. The status is ignored because a hidden overlay had no drag to end.
        interact->penUp({100, 50}, 0);
    }
}

TEST_F(OverlayTest, ConditionNumbersReadTheSameInACommaDecimalLocale) {
    // The instance is built before the locale changes, so only the reading of the conditions takes
    // place under the comma-decimal locale.
    start("kinds.xml", kVisibilityParams, 200, 100);
    CommaLocale locale;
    if (!locale.active) GTEST_SKIP() << "no comma-decimal locale installed";
    // Read as 0 in that locale, "0.8" would hide the overlay.
    overlays[0]->setVisibleWhen("amount < 0.8");
    EXPECT_TRUE(overlays[0]->isVisible(0));
    // The opposite comparison catches the same misreading from the other side: 0.75 > 0 would show
    // the overlay.
    overlays[0]->setVisibleWhen("amount > 0.8");
    EXPECT_FALSE(overlays[0]->isVisible(0));
}

// The condition is evaluated at the time passed in. On a linear ramp from 0 to 1 over ten frames
// the amount is 0.2 at time 2, and at time 5 it is 0.5, which just satisfies >=.
TEST_F(OverlayTest, ConditionsFollowAnimatedParameters) {
    start("kinds.xml", kVisibilityParams, 200, 100);
    instance->param("amount")->setValueAtTime(0, {0.0});
    instance->param("amount")->setValueAtTime(10, {1.0});
    overlays[0]->setVisibleWhen("amount >= 0.5");
    EXPECT_FALSE(overlays[0]->isVisible(2));
    EXPECT_TRUE(overlays[0]->isVisible(5));
}

// Each axis is compared separately: (35, 35) is about 35.4 away in a straight line but only 25 on
// either axis, so it counts as near. Going past 25 on one axis is enough to fail.
TEST(OverlayIsNearTest, IsASquareWithInclusiveEdges) {
    const OfxPointD origin{10, 10};
    EXPECT_TRUE(OFX::OverlayBase::isNear(origin, {35, 35}, 25));
    EXPECT_TRUE(OFX::OverlayBase::isNear(origin, {-15, -15}, 25));
    EXPECT_FALSE(OFX::OverlayBase::isNear(origin, {35.1, 10}, 25));
    EXPECT_FALSE(OFX::OverlayBase::isNear(origin, {10, -15.1}, 25));
}

}  // namespace
}  // namespace overlaytest
