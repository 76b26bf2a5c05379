// The clips of the input manager, read back from the headless host.

#include "plugin/XMLInputManager.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XMLManagerTestHost.h"

namespace manager_test {
namespace {

using Names = std::vector<std::string>;

// Parses a definition from a few source elements, passes it to createInputs with a headless host's
// descriptor, and reads back the clips, their properties, the recorded property writes, the border
// modes and the log. GoogleTest builds a new fixture for each test, so the host and the map start
// fresh every time. The two failure tests define a clip in the host beforehand, which makes the
// host refuse the manager's clip of the same name.
class InputClips : public ManagerLogTest {
  protected:
    std::unique_ptr<XMLEffectDefinition> definitionWith(const std::string& sources) {
        return parser_test::parseOrFail(parser_test::withPipeline("<inputs>" + sources + "</inputs>"));
    }
    Names clipNames() {
        Names names;
        for (const ofxhost::Clip* clip : host.node().clips()) names.push_back(clip->name());
        return names;
    }
    // Returns a reference, so a missing clip yields a static empty set that outlives the call. The
    // failure is recorded without stopping the test, and the caller's own comparison then runs
    // against no values.
    const ofxhost::PropertySet& clipProps(const std::string& name) {
        const ofxhost::Clip* clip = host.clip(name);
        if (clip == nullptr) {
            ADD_FAILURE() << "clip '" << name << "' was not defined";
            static const ofxhost::PropertySet empty;
            return empty;
        }
        return clip->properties();
    }
    // Asks whether the property was written at all, which its current value alone could not tell.
    // The clip name is matched as a part of the owner text, so a name contained in another owner's
    // would match as well.
    bool wroteClip(const std::string& clip, const std::string& property) {
        for (const ofxhost::PropertyWrite& w : host.host().propertyWrites())
            if (w.property == property && w.owner.find(clip) != std::string::npos) return true;
        return false;
    }

    DescriptorHost host;
    // Filled by createInputs, from clip name to border mode.
    std::map<std::string, std::string> borderModes;
};

TEST_F(InputClips, OneClipPerInputThenOutput) {
    const auto definition = definitionWith(R"(<source name="Source" border_mode="mirror"/>)"
                                           R"(<source name="Back" optional="true"/>)");
    XMLInputManager manager;
    ASSERT_TRUE(manager.createInputs(*definition, host.descriptor(), borderModes));

    // Output is not among the sources of the definition; the manager adds it after them.
    EXPECT_EQ(clipNames(), (Names{"Source", "Back", "Output"}));
    // Back names no border_mode and gets "clamp"; Output gets no entry.
    EXPECT_EQ(borderModes, (std::map<std::string, std::string>{{"Source", "mirror"}, {"Back", "clamp"}}));
    for (const char* name : {"Source", "Back", "Output"}) {
        EXPECT_EQ(clipProps(name).getStrings(kOfxImageEffectPropSupportedComponents),
                  Names{kOfxImageComponentRGBA})
            << name;
        EXPECT_EQ(clipProps(name).getInts(kOfxImageEffectPropSupportsTiles), std::vector<int>{1}) << name;
    }
    EXPECT_EQ(clipProps("Source").getInts(kOfxImageClipPropOptional), std::vector<int>{0});
    EXPECT_EQ(clipProps("Back").getInts(kOfxImageClipPropOptional), std::vector<int>{1});
    EXPECT_EQ(clipProps("Source").getInts(kOfxImageEffectPropTemporalClipAccess), std::vector<int>{0});
    EXPECT_FALSE(wroteClip("Output", kOfxImageClipPropOptional));
    EXPECT_FALSE(wroteClip("Output", kOfxImageEffectPropTemporalClipAccess));
    EXPECT_TRUE(logged(newLogText(), "[INFO] ✓ XML clips created successfully!"));
}

TEST_F(InputClips, MaskClipsByFlagOrByName) {
    // Without the flag, a name that contains "matte" or "mask" in any letter case makes a mask, so
    // "holdOutMASK" does and "Mat" does not. An explicit is_mask wins over the name in both
    // directions.
    const struct {
        std::string source;
        bool mask;
    } cases[] = {
        {R"(<source name="Source"/>)", false},
        {R"(<source name="Matte"/>)", true},
        {R"(<source name="holdOutMASK"/>)", true},
        {R"(<source name="MaTtE_2"/>)", true},
        {R"(<source name="Mask" is_mask="false"/>)", false},
        {R"(<source name="Plate" is_mask="true"/>)", true},
        {R"(<source name="Mat"/>)", false},
    };
    for (const auto& c : cases) {
        // A host for each row: on a shared one the second row's Output would collide with the
        // first row's and createInputs would fail.
        DescriptorHost caseHost;
        const auto definition = definitionWith(c.source);
        XMLInputManager manager;
        ASSERT_TRUE(manager.createInputs(*definition, caseHost.descriptor(), borderModes)) << c.source;
        const std::string name = definition->getInputs().at(0).name;
        bool wroteMask = false;
        int maskValue = 0;
        // Goes through all the writes, so the last one for the clip decides. Values are recorded
        // as text, and a write without values counts as 0.
        for (const ofxhost::PropertyWrite& w : caseHost.host().propertyWrites()) {
            if (w.property == kOfxImageClipPropIsMask && w.owner.find(name) != std::string::npos) {
                wroteMask = true;
                maskValue = w.values.empty() ? 0 : std::stoi(w.values[0]);
            }
        }
        // A property that was never written and one written as 0 both pass as "not a mask".
        EXPECT_EQ(wroteMask && maskValue == 1, c.mask) << c.source;
    }
}

TEST_F(InputClips, AClipTheHostRefusesEndsBeforeOutput) {
    host.node().defineClip("Back");  // the host already holds a clip of that name
    const auto definition =
        definitionWith(R"(<source name="Source"/><source name="Back"/><source name="Third"/>)");
    // Reads and drops the text so far, so that the log checked below starts with the manager's
    // constructor.
    newLogText();
    XMLInputManager manager;
    EXPECT_FALSE(manager.createInputs(*definition, host.descriptor(), borderModes));

    // Back comes first because the test defined it. Source was made before the refusal and stays,
    // while Third and Output are never reached.
    EXPECT_EQ(clipNames(), (Names{"Back", "Source"}));
    // The entry made for Source is not rolled back, and the refused clip leaves none.
    EXPECT_EQ(borderModes.count("Source"), 1u);
    EXPECT_EQ(borderModes.count("Back"), 0u);
    const std::string log = newLogText();
    EXPECT_TRUE(logged(log, "[DEBUG] XMLInputManager::constructor")) << log;
    EXPECT_TRUE(logged(log, "[DEBUG] XMLInputManager: Creating 3 input clips from XML")) << log;
    // Matched only up to the colon, as the rest is the exception's own text.
    EXPECT_NE(log.find("[DEBUG] XMLInputManager: EXCEPTION in createClip for 'Back': "), std::string::npos)
        << log;
    EXPECT_TRUE(logged(log, "[DEBUG] XMLInputManager: ERROR - createClip returned null for 'Back'")) << log;
}

TEST_F(InputClips, AnOutputTheHostRefusesFailsTheInputs) {
    // Source can still be made, so the failure comes from the Output step and is logged under
    // createInputs rather than createClip.
    host.node().defineClip("Output");
    const auto definition = definitionWith(R"(<source name="Source"/>)");
    XMLInputManager manager;
    newLogText();
    EXPECT_FALSE(manager.createInputs(*definition, host.descriptor(), borderModes));
    EXPECT_NE(newLogText().find("[DEBUG] XMLInputManager: EXCEPTION in createInputs: "), std::string::npos);
}

}  // namespace
}  // namespace manager_test
