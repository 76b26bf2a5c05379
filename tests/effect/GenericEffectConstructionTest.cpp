// Construction of the instance: its own definition, the clips by context,
// and a definition that does not parse.

#include <stdexcept>

#include "InstanceTestSupport.h"

namespace instancetest {
namespace {

// Matte is optional, yet the filter cases still expect it to be fetched, so their count of 3 is
// Source, Matte and Output. The same inputs also go into the transition definitions. In the
// transition context the instance fetches SourceFrom and SourceTo instead, whatever names stand
// here.
constexpr const char* kInputs =
    R"(<source name="Source"/><source name="Matte" optional="true" noinput="white"/>)";
// The default of 0 satisfies the condition below (0 <= 1e9), so no test has to set p to reach the
// identity path.
constexpr const char* kParameter = R"(<parameter name="p" type="double" default="0"/>)";
// Holds for any value of p: shows which clip an identity passes through.
constexpr const char* kAlwaysIdentity =
    R"(<identity_conditions><condition><parameter name="p" operator="lessEqual" value="1e9"/></condition>)"
    R"(</identity_conditions>)";

// Parameters the host side offers, given separately from the definition. Only the second list has
// Transition, which the constructor fetches in the transition context. Passing the first list
// there provokes the failed fetch.
const std::vector<HostParam> kHostParams = {{kOfxParamTypeDouble, "p"}};
const std::vector<HostParam> kTransitionHostParams = {{kOfxParamTypeDouble, "p"},
                                                      {kOfxParamTypeDouble, "Transition"}};

// Matched as substrings anywhere in the log, so level prefixes are left out. "WARNING" would also
// match the ERROR line logged for a transition used as a filter, which is why that case carries
// its own list.
const std::vector<const char*> kNoFailures = {
    "WARNING", "Failed to fetch clip", "Failed to fetch output clip", "Failed to fetch transition clips",
    "Failed to fetch Transition param"};

using ConstructionTest = InstanceTest;

// Each case builds a fresh instance from a definition, a host context and the clips the host
// offers, then checks identity, progress and log together. Definition context and host context
// vary independently: isTransition() follows the first, the choice of clips follows the second.
TEST_F(ConstructionTest, ClipsFollowTheContextAndTheDefinition) {
    struct Case {
        const char* name;
        const char* definitionContext;
        const char* context;
        // Clips the host offers, not those expected to be fetched; leaving a name out provokes the
        // failure.
        std::vector<std::string> clips;
        std::vector<const char*> logged;
        std::vector<const char*> notLogged;
        const char* identityClip;  // "" when nothing passes through
        double transitionProgress;
    };
    // The clip count in the last constructor line includes Output. A missing Matte costs only
    // itself, leaving 2. A missing SourceTo costs the pair: SourceFrom is offered too, yet the
    // count is 1, Output alone. In the transition context the identity condition can be met and
    // still no clip is passed through, so both of those cases expect no identity.
    const std::vector<Case> cases = {
        {"filter in filter",
         "filter",
         kOfxImageEffectContextFilter,
         {"Source", "Matte", "Output"},
         {"[INFO] Effect instantiation context: FILTER/GENERAL (XML says transition=no)\n",
          "[DEBUG] GenericEffect constructor completed: 3 clips fetched\n"},
         kNoFailures,
         "Source",
         0.0},
        {"filter in general",
         "filter",
         kOfxImageEffectContextGeneral,
         {"Source", "Matte", "Output"},
         {"[INFO] Effect instantiation context: FILTER/GENERAL (XML says transition=no)\n",
          "[DEBUG] GenericEffect constructor completed: 3 clips fetched\n"},
         kNoFailures,
         "Source",
         0.0},
        {"transition used as a filter",
         "transition",
         kOfxImageEffectContextFilter,
         {"Source", "Matte", "Output"},
         {"[INFO] Effect instantiation context: FILTER/GENERAL (XML says transition=yes)\n",
          "[ERROR] WARNING: Effect is defined as transition but host instantiated as filter! Apply from "
          "Transitions bin, not Effects.\n",
          "[DEBUG] GenericEffect constructor completed: 3 clips fetched\n"},
         {"Failed to fetch clip", "Failed to fetch output clip", "Transition param"},
         "Source",
         0.0},
        {"transition in transition",
         "transition",
         kOfxImageEffectContextTransition,
         {"SourceFrom", "SourceTo", "Output"},
         {"[INFO] Effect instantiation context: TRANSITION (XML says transition=yes)\n",
          "[INFO] Fetched transition clips: SourceFrom, SourceTo\n",
          "[INFO] Fetched host Transition parameter\n",
          "[DEBUG] GenericEffect constructor completed: 3 clips fetched\n",
          "[DEBUG] Identity condition met\n"},
         kNoFailures,
         "",
         0.25},
        {"input clip missing",
         "filter",
         kOfxImageEffectContextFilter,
         {"Source", "Output"},
         {"[ERROR] Failed to fetch clip Matte: ",
          "[DEBUG] GenericEffect constructor completed: 2 clips fetched\n"},
         {"WARNING"},
         "Source",
         0.0},
        {"transition clip missing",
         "transition",
         kOfxImageEffectContextTransition,
         {"SourceFrom", "Output"},
         {"[ERROR] Failed to fetch transition clips: ", "[INFO] Fetched host Transition parameter\n",
          "[DEBUG] GenericEffect constructor completed: 1 clips fetched\n"},
         {"WARNING"},
         "",
         0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are C strings; the std::string makes this compare text rather than pointers.
        const bool transitionContext = std::string(c.context) == kOfxImageEffectContextTransition;
        GenericEffect& effect =
            createEffect(definitionText(kInputs, kParameter, kAlwaysIdentity, c.definitionContext), c.context,
                         c.clips, transitionContext ? kTransitionHostParams : kHostParams);
        // Set after construction, so the 0.25 expected below proves that progress is read from the
        // parameter when asked for, not captured by the constructor.
        if (transitionContext) hostParam("Transition").setValue({0.25});
        EXPECT_EQ(effect.isTransition(), std::string(c.definitionContext) == "transition");

        const ofxhost::IdentityResult identity = instance->isIdentity(4.0);
        EXPECT_EQ(identity.identity, *c.identityClip != '\0');
        if (identity.identity) {
            EXPECT_EQ(identity.clip, c.identityClip);
            EXPECT_EQ(identity.time, 4.0);
        }
        EXPECT_EQ(effect.getTransitionProgress(4.0), c.transitionProgress);

        // Read after the queries, so that lines logged while answering isIdentity are covered as
        // well as those of the constructor.
        const std::string log = newLog();
        for (const char* line : c.logged) EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        for (const char* piece : c.notLogged) EXPECT_FALSE(contains(log, piece)) << piece << "\n" << log;
    }
}

TEST_F(ConstructionTest, MissingTransitionParameterLeavesNoProgress) {
    GenericEffect& effect =
        createEffect(definitionText(kInputs, kParameter, "", "transition"), kOfxImageEffectContextTransition,
                     {"SourceFrom", "SourceTo", "Output"}, kHostParams);
    // The failed fetch is logged but does not stop construction; progress then falls back to 0.0.
    EXPECT_TRUE(contains(newLog(), "[ERROR] Failed to fetch Transition param: "));
    EXPECT_EQ(effect.getTransitionProgress(1.0), 0.0);
}

TEST_F(ConstructionTest, MissingOutputClipIsLoggedAndRefusedAtRender) {
    createEffect(definitionText(kInputs, kParameter), kOfxImageEffectContextFilter, {"Source", "Matte"},
                 kHostParams);
    // Taking the log here separates the constructor's lines from those of render, which are
    // checked below. The count of 2 is Source and Matte.
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] Failed to fetch output clip: ")) << log;
    EXPECT_TRUE(contains(log, "[DEBUG] GenericEffect constructor completed: 2 clips fetched\n")) << log;

    instance->setOutputSize(4, 4);
    EXPECT_EQ(instance->render(0.0), kOfxStatErrValue);
    EXPECT_TRUE(contains(newLog(), "[ERROR] No output clip found\n"));
}

TEST_F(ConstructionTest, DefinitionThatDoesNotParseMakesNoInstance) {
    const std::vector<std::string> broken = {
        "<effect name=\"Broken\"",                                             // not XML
        "<effect name=\"No Pipeline\" category=\"Tests\"><inputs/></effect>",  // no pipeline section
        "",
    };
    // Construction must throw std::runtime_error with this exact text. ADD_FAILURE records a
    // failure without throwing, so the catch cannot hide it, and an exception of another type
    // escapes and fails the test. The fixture's effect pointer must still be null after each
    // attempt.
    for (const std::string& text : broken) {
        try {
            createEffect(text, kOfxImageEffectContextFilter, {"Source", "Output"}, kHostParams);
            ADD_FAILURE() << "constructed from: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to parse embedded XML") << text;
        }
        EXPECT_EQ(effect, nullptr);
    }
}

// The level lives in the shared logger and outlasts the instance that set it, so the order of the
// three constructions matters: the second relies on the DEBUG level left by the first.
TEST_F(ConstructionTest, DebugLevelFollowsTheInstanceCreatedLast) {
    createEffect(definitionText(kInputs, kParameter), kOfxImageEffectContextFilter, {"Source", "Output"},
                 kHostParams);
    EXPECT_TRUE(contains(newLog(), "[DEBUG] XML debug level: debug\n"));

    // "none" keeps the level set before (DEBUG here); any other text sets it.
    std::string quiet = definitionText(kInputs, kParameter);
    // 19 is the length of debug_level="debug", quotes included. If the definition text stopped
    // containing it, find would return npos and replace would throw std::out_of_range.
    quiet.replace(quiet.find("debug_level=\"debug\""), 19, "debug_level=\"none\"");
    createEffect(quiet, kOfxImageEffectContextFilter, {"Source", "Output"}, kHostParams);
    EXPECT_TRUE(contains(newLog(), "[DEBUG] XML debug level: none\n"));

    std::string errorsOnly = definitionText(kInputs, kParameter);
    errorsOnly.replace(errorsOnly.find("debug_level=\"debug\""), 19, "debug_level=\"error\"");
    createEffect(errorsOnly, kOfxImageEffectContextFilter, {"Source", "Output"}, kHostParams);
    // The line announcing the level is itself a DEBUG line, so its absence shows that the error
    // level is already in force when it would be written.
    EXPECT_FALSE(contains(newLog(), "XML debug level"));
    Logger::getInstance()->setDebugLevel(LOG_ERROR);
}

}  // namespace
}  // namespace instancetest
