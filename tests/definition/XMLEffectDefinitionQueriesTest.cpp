/*
 * Checks the questions a parsed definition answers about its kernels, passes and modes.
 * Definitions arrive in two ways: parseOrFail() takes XML text, while the LegacyFileForm tests
 * construct the object from a file path. The file form also fills the flat kernel list or the step
 * pipeline, which the platform queries read, and it reports errors by logging them and throwing.
 * Tests that write their own files reuse one path per test and remove the file afterwards.
 */
#include "XMLEffectDefinitionTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace parser_test {
namespace {

using Def = XMLEffectDefinition;

// The two mappings treat unknown words differently. An unknown no-input mode falls back to 2, the
// code of "white", so "BLACK" gives 2 and not 1, because case matters. An unknown route gives -1,
// which callers can tell apart from the valid codes 0 to 5.
TEST(DefinitionQueries, ModeWordsMapToCodes) {
    const struct {
        const char* word;
        int code;
    } noInput[] = {{"error", 0}, {"black", 1}, {"white", 2}, {"transparent", 3}, {"BLACK", 2}, {"", 2}};
    for (const auto& c : noInput) EXPECT_EQ(Def::noInputModeToInt(c.word), c.code) << c.word;

    const struct {
        const char* word;
        int code;
    } routes[] = {{"r", 0},   {"g", 1},    {"b", 2},  {"luminance", 3},
                  {"rgb", 4}, {"none", 5}, {"R", -1}, {"", -1}};
    for (const auto& c : routes) EXPECT_EQ(Def::routeModeToInt(c.word), c.code) << c.word;
}

// A <process> pipeline is stored apart from the older kernel list and steps, so its cuda kernel
// counts neither in getTotalKernels() nor in getTotalPasses(). Code that handles both forms has to
// ask hasMultiPipeline() first.
TEST(DefinitionQueries, EmbeddedDefinitionsHaveNoLegacyKernels) {
    auto definition =
        parseOrFail(effectXml(R"(<pipeline><process><cuda file="k.cu"/></process></pipeline>)"));
    EXPECT_TRUE(definition->hasMultiPipeline());
    EXPECT_FALSE(definition->hasPipeline());
    EXPECT_TRUE(definition->getKernels().empty());
    EXPECT_TRUE(definition->getKernelsForPlatform("cuda").empty());
    EXPECT_EQ(definition->getTotalPasses("cuda"), 0);
    EXPECT_EQ(definition->getTotalKernels("cuda"), 0);
    EXPECT_TRUE(definition->getPipelineSteps().empty());
}

class LegacyFileForm : public ParserLogTest {};

TEST_F(LegacyFileForm, FlatKernelListAnswersThePlatformQueries) {
    newLogText();
    // The path is joined at compile time by placing two string literals side by side, so the build
    // must define VA_TEST_DATA_DIR as a quoted string.
    Def definition(VA_TEST_DATA_DIR "/legacy_kernels.xml");
    EXPECT_EQ(definition.getName(), "Legacy Flat");
    EXPECT_EQ(definition.getIdentityConditions().size(), 1u);
    EXPECT_FALSE(definition.hasPipeline());
    ASSERT_EQ(definition.getKernels().size(), 3u);
    const std::vector<Def::KernelDef> cuda = definition.getKernelsForPlatform("cuda");
    ASSERT_EQ(cuda.size(), 2u);
    EXPECT_EQ(cuda[0].file, "blur.cu");
    EXPECT_EQ(cuda[1].file, "sharpen.cu");
    EXPECT_EQ(cuda[1].dispatch, "image");
    EXPECT_EQ(definition.getTotalKernels("metal"), 1);
    // Platform names are compared with case, and an unknown one yields zero, not an error.
    EXPECT_EQ(definition.getTotalKernels("CUDA"), 0);
    EXPECT_EQ(definition.getTotalPasses("metal"), 1);
    // Passes are the sum of the kernels' executions, which is why two kernels can make five
    // passes.
    EXPECT_EQ(definition.getTotalPasses("cuda"), 5);
    const std::string log = newLogText();
    EXPECT_TRUE(logged(log, "[INFO] XMLEffectDefinition parseXML completed successfully"));
    EXPECT_TRUE(logged(log, "[INFO] Debug level from XML: info"));
    EXPECT_TRUE(logged(log, "[DEBUG] Effect 'Legacy Flat' on cuda: 5 total passes across 2 kernels"));
}

TEST_F(LegacyFileForm, StepPipelineTakesPrecedenceOverTheFlatList) {
    Def definition(VA_TEST_DATA_DIR "/legacy_steps.xml");
    EXPECT_TRUE(definition.hasPipeline());
    EXPECT_TRUE(definition.getKernels().empty());
    const std::vector<Def::PipelineStepDef>& steps = definition.getPipelineSteps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].name, "prepare");
    EXPECT_EQ(steps[0].executions, 2);
    ASSERT_EQ(steps[0].kernels.size(), 2u);
    EXPECT_EQ(steps[0].kernels[1].platform, "opencl");
    EXPECT_EQ(steps[0].kernels[1].file, "prep.cl");
    EXPECT_EQ(steps[1].executions, 1);
    // A step without kernels is kept with an empty list, so code that walks the steps can't assume
    // a first kernel.
    EXPECT_TRUE(steps[1].kernels.empty());
}

// The total is an int, so adding must neither wrap nor be pulled down by negative counts. Two
// counts of 1073741824 make 2147483648, one more than INT_MAX, and the total stops at INT_MAX.
// With INT_MIN and -1 both are skipped and the total is 0. The stored counts keep their negative
// values; the skipping happens in the sum. "99999999999" is already limited to INT_MAX when it is
// read.
TEST_F(LegacyFileForm, PassTotalsSkipNegativeCountsAndSaturate) {
    const struct {
        std::vector<const char*> executions;  // attribute texts of the cuda kernels
        std::vector<int> stored;
        int total;
    } cases[] = {
        {{"2", "3"}, {2, 3}, 5},
        {{"-3", "4"}, {-3, 4}, 4},
        {{"0", "-1"}, {0, -1}, 0},
        {{"-2147483648", "-1"}, {INT_MIN, -1}, 0},
        {{"2147483647", "1"}, {INT_MAX, 1}, INT_MAX},
        {{"1073741824", "1073741824"}, {1073741824, 1073741824}, INT_MAX},
        {{"99999999999", "-5", "7"}, {INT_MAX, -5, 7}, INT_MAX},
    };
    const std::string path = scratchFolder().file("va_parser_pass_totals.xml");
    for (const auto& c : cases) {
        // The metal kernel with 9 executions is a decoy: if the platform filter failed, the totals
        // would be too high.
        std::string xml = R"(<effect name="N" category="C"><kernels><metal file="m" executions="9"/>)";
        for (const char* executions : c.executions)
            xml += std::string(R"(<cuda file="k" executions=")") + executions + R"("/>)";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the next line parses it. A named stream would still be open and possibly
        // unflushed.
        std::ofstream(path) << xml << "</kernels></effect>";
        Def definition(path);
        std::vector<int> stored;
        for (const Def::KernelDef& kernel : definition.getKernelsForPlatform("cuda"))
            stored.push_back(kernel.executions);
        EXPECT_EQ(stored, c.stored) << c.executions[0];
        // Drops what parsing logged, so the line checked below must come from the getTotalPasses()
        // call.
        newLogText();
        EXPECT_EQ(definition.getTotalPasses("cuda"), c.total) << c.executions[0];
        EXPECT_TRUE(logged(newLogText(), "[DEBUG] Effect 'N' on cuda: " + std::to_string(c.total) +
                                             " total passes across " + std::to_string(c.stored.size()) +
                                             " kernels"))
            << c.executions[0];
    }
    std::remove(path.c_str());
}

TEST_F(LegacyFileForm, ErrorsAreLoggedAndRethrown) {
    const TempFolder& dir = scratchFolder();
    // The table stores a pointer into this string, so it must be complete before the table is
    // built and must outlive the loop. Its 20000 levels have to end in the depth error at level 9
    // and not in a stack overflow.
    std::string deepOverlays = R"(<effect name="N" category="C"><overlays>)";
    for (int i = 0; i < 20000; ++i) deepOverlays += "<radius>";
    for (int i = 0; i < 20000; ++i) deepOverlays += "</radius>";
    deepOverlays += "</overlays></effect>";
    const struct {
        const char* what;
        const char* xml;  // null: no file at all
        std::string expected;
    } cases[] = {
        {"missing file", nullptr, "Failed to load XML file: File was not found"},
        {"no effect", "<plugin/>", "XML file does not contain an effect element"},
        {"no name", R"(<effect category="C"/>)", "Effect must have a name attribute"},
        {"step without name", R"(<effect name="N" category="C"><pipeline><step/></pipeline></effect>)",
         "Pipeline step must have a name attribute"},
        {"step kernel without file",
         R"(<effect name="N" category="C"><pipeline><step name="s"><kernels><cuda/></kernels></step></pipeline></effect>)",
         "Kernel must have a file attribute"},
        {"flat kernel without file", R"(<effect name="N" category="C"><kernels><metal/></kernels></effect>)",
         "Kernel must have a file attribute"},
        {"process form of the pipelines element",
         R"(<effect name="N" category="C"><pipelines><process><cuda dispatch="count"/></process></pipelines></effect>)",
         "Kernel '' has dispatch=\"count\" but no buffer attribute"},
        {"deeply nested overlays", deepOverlays.c_str(),
         "Overlay <radius> nested too deeply (9 levels). Maximum is 8"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("va_parser_legacy_case.xml");
        // A null entry writes no file. Since each round removes its file at the end, that path is
        // then absent and the load itself fails.
        if (c.xml) std::ofstream(path) << c.xml;
        newLogText();
        try {
            // Reaching the line after this one means the constructor accepted the input, which is
            // a failure in each of these cases.
            Def definition(path);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected) << c.what;
        }
        // The constructor has to do both: log the message with its own prefix and throw the same
        // text. A caller that catches the exception still leaves a trace in the log.
        EXPECT_TRUE(logged(newLogText(), "[ERROR] XMLEffectDefinition constructor failed: " + c.expected))
            << c.what;
        std::remove(path.c_str());
    }

    // When both forms are in one file, <pipelines> wins and the <step> pipeline is ignored, so
    // hasPipeline() is false. The executions attribute is handed back as text, "2", not as a
    // number.
    const std::string path = dir.file("va_parser_legacy_pipelines.xml");
    std::ofstream(path)
        << R"(<effect name="N" category="C"><pipelines executions="2"><process name="p"/></pipelines>)"
           R"(<pipeline><step name="s"/></pipeline></effect>)";
    Def definition(path);
    std::remove(path.c_str());
    EXPECT_EQ(definition.getEffectExecutions(), "2");
    ASSERT_EQ(definition.getPipelines().size(), 1u);
    EXPECT_FALSE(definition.hasPipeline());
}

}  // namespace
}  // namespace parser_test
