// Resource textures: looked up in the module's table by the file name up to
// its last dot, decoded from EXR, uploaded with their sampler and wrap
// settings, and handed to kernels in the BundledResources record. The tables
// here are the tests' own (SettableResourceTable.h); the table the build
// compiles from a definition is tested with the probe test bundle.

// The device runtime's test hooks exist only in the CPU flavour.
#ifdef VA_HAVE_CUDACPU_TESTING

#include <tinyexr.h>

#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "GenericEffectTestAccess.h"
#include "InstanceTestSupport.h"
#include "SettableResourceTable.h"
#include "cudacpu_testing.h"

namespace instancetest {
namespace {

using Access = GenericEffectTestAccess;
namespace hooks = cudacpu::testing;

// The bytes of an RGBA float EXR of width x 1 with the given pixels.
std::string exrBytes(const TempFolder& folder, const std::vector<float>& rgba, int width, int height) {
    // Each call writes the same file name in the folder, so a second image replaces the first on
    // disk. That does no harm, because the bytes are read back before the function returns and
    // callers keep them in memory.
    const std::string path = folder.file("image.exr");
    const char* error = nullptr;
    // Four components per pixel are saved, and the 0 asks for 32-bit floats instead of halves.
    if (SaveEXR(rgba.data(), width, height, 4, 0, path.c_str(), &error) != TINYEXR_SUCCESS) {
        // A function that returns a value can't use ASSERT, so the failure is recorded and an
        // empty string returned. tinyexr allocates the message, so it is freed only after it has
        // been streamed.
        ADD_FAILURE() << (error ? error : "SaveEXR failed");
        if (error) FreeEXRErrorMessage(error);
        return "";
    }
    return readFile(path);
}

// Two texels: (1, 2, 3, 4) and (5, 6, 7, 8).
const std::vector<float> kTwoTexels = {1, 2, 3, 4, 5, 6, 7, 8};

// Builds one valid 2x1 image per test and gives the tests helpers for table records and for
// instances that declare textures. Each test installs its own table before it loads.
class ResourcesTest : public InstanceTest {
  protected:
    void SetUp() override {
        InstanceTest::SetUp();
        image = exrBytes(folder, kTwoTexels, 2, 1);
    }
    void TearDown() override {
        // Armed failures and the installed table outlast an instance, so both are reset here.
        // AnEmptyTableFindsNothing installs no table and depends on this.
        hooks::clearFailures();
        setEmbeddedResourcesForTesting(nullptr, 0);
        InstanceTest::TearDown();
    }

    // The record points into the bytes instead of copying them, so the string passed in must stay
    // alive and unchanged while the table is in use. The metadata is fixed at 2x1 with 4 channels,
    // whatever the bytes really hold; AbsurdSizesAreSkipped makes use of that.
    EmbeddedResource record(const char* key, const std::string& bytes) const {
        return EmbeddedResource{key, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 2, 1,
                                4};
    }

    // An instance whose definition declares these <texture> elements.
    GenericEffect& makeEffect(const std::string& textures) {
        GenericEffect& made = createEffect(
            definitionText(R"(<source name="Source"/>)", "", "<resources>" + textures + "</resources>"),
            kOfxImageEffectContextFilter, {"Source", "Output"}, {});
        // Drops what creation logged, so the next newLog() in a test holds only the lines of the
        // step under test.
        newLog();
        return made;
    }

    TempFolder folder;
    std::string image;
};

// Four textures take four paths: two load, one has no key in the table and one has bytes that
// don't decode. "noise.v2.exr" must be looked up as "noise.v2", which shows that only the last dot
// cuts the name, and "lut" has no dot and is used whole.
TEST_F(ResourcesTest, LoadsByKeyWithSamplerAndWrapAndFillsTheRecord) {
    const std::string corrupt = "not an EXR file";
    const EmbeddedResource table[] = {record("noise.v2", image), record("lut", image),
                                      record("broken", corrupt)};
    setEmbeddedResourcesForTesting(table, 3);
    GenericEffect& effect =
        makeEffect(R"(<texture name="noise" file="noise.v2.exr" sampler="nearest" wrap="repeat"/>
        <texture name="lut" file="lut" wrap="clamp"/>
        <texture name="missing" file="absent.exr"/>
        <texture name="broken" file="broken.exr"/>)");

    // The result is true although two of the four resources fail: a bad resource is logged and
    // skipped, and doesn't fail the load.
    EXPECT_TRUE(effect.loadBundledResources(nullptr, nullptr));
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[INFO] Loading 4 bundled resources...\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Loading resource 'noise': 2x1, 4 channels, " +
                                  std::to_string(image.size()) + " bytes\n"))
        << log;
    EXPECT_TRUE(contains(log, "[DEBUG] Decoded EXR 'noise': 2x1 (expected 2x1 from metadata)\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Created CUDA texture for resource 'lut'\n")) << log;
    EXPECT_TRUE(contains(log,
                         "[ERROR] Bundled resource 'missing' (file: absent.exr, lookup: absent) not found in "
                         "embedded data\n"))
        << log;
    EXPECT_TRUE(contains(log, "[ERROR] Failed to decode EXR 'broken': ")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Loaded 2/4 bundled resources successfully\n")) << log;
    EXPECT_TRUE(Access::resourcesLoaded(effect));

    BundledResources resources{};
    effect.populateBundledResources(resources);
    // An assertion that ends the test, since the loop and the sampling below index the first two
    // slots.
    ASSERT_EQ(resources.count, 2);
    // Expected codes: sampler 1 is nearest and 0 is linear, which "lut" gets by naming no sampler;
    // wrap 1 is repeat and 0 is clamp.
    const struct Expected {
        const char* name;
        int sampler, wrap;
    } expected[] = {{"noise", 1, 1}, {"lut", 0, 0}};
    for (int i = 0; i < 2; ++i) {
        const ResourceEntry& entry = resources.resources[i];
        EXPECT_STREQ(entry.name, expected[i].name);
        EXPECT_EQ(entry.width, 2);
        EXPECT_EQ(entry.height, 1);
        EXPECT_EQ(entry.channels, 4);
        EXPECT_EQ(entry.samplerMode, expected[i].sampler);
        EXPECT_EQ(entry.wrapMode, expected[i].wrap);
    }
    EXPECT_TRUE(
        contains(newLog(), "[DEBUG] Populating bundled resource 'noise': samplerMode=1, wrapMode=1\n"));

    // Sampled at four pixel centres over two texels: point sampling repeats
    // texels, linear clamped filtering blends inside and holds the edges.
    const std::vector<float> nearest = devicetest::sample(resources.resources[0].textureObject, 4, 1);
    const std::vector<float> linear = devicetest::sample(resources.resources[1].textureObject, 4, 1);
    // The four centres lie at 0.125, 0.375, 0.625 and 0.875, which is 0.25, 0.75, 1.25 and 1.75 in
    // texels. Point sampling takes the whole part: texels 0, 0, 1, 1. Linear filtering measures
    // from texel centres, half a texel less: -0.25 clamps to 1, 0.25 gives 1 + 0.25 * 4 = 2, 0.75
    // gives 4, and 1.25 clamps to 5.
    const float nearestRed[] = {1, 1, 5, 5};
    const float linearRed[] = {1, 2, 4, 5};
    for (int x = 0; x < 4; ++x) {
        // The factor 4 steps over RGBA, so only red is compared. Point sampling returns stored
        // values and must match exactly; CUDA filters with weights of 8 fractional bits, so a
        // blend between 1 and 5 may be off by about 4/256.
        EXPECT_EQ(nearest[x * 4], nearestRed[x]) << x;
        EXPECT_NEAR(linear[x * 4], linearRed[x], 0.02f) << x;
    }

    // Loaded once per instance.
    hooks::resetCounters();
    EXPECT_TRUE(effect.loadBundledResources(nullptr, nullptr));
    // The counters were reset just before, so a single array allocation by the second load would
    // show here.
    EXPECT_EQ(hooks::callCount("cudaMallocArray"), 0);
}

TEST_F(ResourcesTest, RepeatWrapsAroundTheEdge) {
    const EmbeddedResource table[] = {record("tile", image)};
    setEmbeddedResourcesForTesting(table, 1);
    GenericEffect& effect = makeEffect(R"(<texture name="tile" file="tile.exr" wrap="repeat"/>)");
    effect.loadBundledResources(nullptr, nullptr);
    BundledResources resources{};
    effect.populateBundledResources(resources);
    ASSERT_EQ(resources.count, 1);
    // The first of four samples lies a quarter texel left of texel 0: it
    // blends in the last texel (5) when repeating.
    const std::vector<float> pixels = devicetest::sample(resources.resources[0].textureObject, 4, 1);
    // The sample at -0.25 takes three quarters of texel 0 and one quarter of its left neighbour,
    // which wraps to texel 1: 0.75 + 1.25 = 2. Clamping would give 1.
    EXPECT_NEAR(pixels[0], 0.75f * 1 + 0.25f * 5, 0.02f);
}

// Both lookups fail, yet the load returns true and counts as done. For "b" the file and the lookup
// name are equal because there is no dot to cut at.
TEST_F(ResourcesTest, AnEmptyTableFindsNothing) {
    GenericEffect& effect = makeEffect(R"(<texture name="a" file="a.exr"/><texture name="b" file="b"/>)");
    EXPECT_TRUE(effect.loadBundledResources(nullptr, nullptr));
    const std::string log = newLog();
    EXPECT_TRUE(
        contains(log, "[ERROR] Bundled resource 'a' (file: a.exr, lookup: a) not found in embedded data\n"));
    EXPECT_TRUE(
        contains(log, "[ERROR] Bundled resource 'b' (file: b, lookup: b) not found in embedded data\n"));
    EXPECT_TRUE(contains(log, "[INFO] Loaded 0/2 bundled resources successfully\n")) << log;
    EXPECT_TRUE(Access::resourcesLoaded(effect));
}

// Each case breaks one CUDA call for the first resource and expects the second to load regardless.
// The later the broken call, the more has been made by then: when the texture object fails, an
// array already exists and has to be released.
TEST_F(ResourcesTest, AFailingCallSkipsTheResourceAndLeavesNoObject) {
    const struct Case {
        const char* function;
        const char* line;
    } cases[] = {{"cudaMallocArray", "[ERROR] Failed to allocate CUDA array for 'first': "},
                 {"cudaMemcpy2DToArray", "[ERROR] Failed to copy data to CUDA array for 'first': "},
                 {"cudaCreateTextureObject", "[ERROR] Failed to create CUDA texture object for 'first': "}};
    const EmbeddedResource table[] = {record("first", image), record("second", image)};
    setEmbeddedResourcesForTesting(table, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        GenericEffect& effect = makeEffect(
            R"(<texture name="first" file="first.exr"/><texture name="second" file="second.exr"/>)");
        // Fails the first call of this function from here on. "first" is declared first and so
        // runs into it, while the call for "second" goes through.
        hooks::failCall(c.function, 1, cudaErrorMemoryAllocation);
        effect.loadBundledResources(nullptr, nullptr);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, c.line)) << log;
        EXPECT_TRUE(contains(log, "[INFO] Loaded 1/2 bundled resources successfully\n")) << log;
        ASSERT_EQ(Access::resources(effect).size(), 1u);
        EXPECT_EQ(Access::resources(effect)[0].name, "second");
        // The one array and the one texture left belong to "second", so the failed resource kept
        // neither.
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 1u);
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 1u);
        // Disarmed before the reload below, which has to bring in both resources.
        hooks::clearFailures();

        effect.freeBundledResources();
        EXPECT_TRUE(contains(newLog(), "[DEBUG] Freeing 1 bundled resources\n"));
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 0u);
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 0u);
        // Freeing allows a later load again.
        effect.loadBundledResources(nullptr, nullptr);
        EXPECT_EQ(Access::resources(effect).size(), 2u);
        // The live object counts cover the whole runtime, so this instance must go before the next
        // case counts its own.
        destroyEffect();
    }
}

// Two ways to be out of range. For "wide" the metadata says 2x1, so the refusal must come from the
// decoded width of 16385. For "flat" the image is a good one, and the refusal comes from the
// channel count of 0 in its record.
TEST_F(ResourcesTest, AbsurdSizesAreSkipped) {
    const std::string wide = exrBytes(folder, std::vector<float>(16385 * 4, 0.5f), 16385, 1);
    EmbeddedResource noChannels = record("flat", image);
    noChannels.channels = 0;
    const EmbeddedResource table[] = {record("wide", wide), noChannels};
    setEmbeddedResourcesForTesting(table, 2);
    GenericEffect& effect =
        makeEffect(R"(<texture name="wide" file="wide.exr"/><texture name="flat" file="flat"/>)");
    effect.loadBundledResources(nullptr, nullptr);
    const std::string log = newLog();
    EXPECT_TRUE(
        contains(log, "[ERROR] Failed to decode EXR 'wide': image size or channel count out of range\n"))
        << log;
    EXPECT_TRUE(
        contains(log, "[ERROR] Failed to decode EXR 'flat': image size or channel count out of range\n"))
        << log;
    // Neither refusal may leave an array allocated.
    EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 0u);
}

// Keys run from r0 to r16. The record takes the first sixteen in order, so slot 15 holds r15, and
// r16 is dropped with a logged warning.
TEST_F(ResourcesTest, SeventeenResourcesFillSixteenSlots) {
    std::vector<std::string> keys;
    std::string textures;
    for (int i = 0; i < 17; ++i) {
        keys.push_back("r" + std::to_string(i));
        textures += "<texture name=\"" + keys.back() + "\" file=\"" + keys.back() + ".exr\"/>";
    }
    // Filled only after keys is complete, because the records take c_str() pointers. A growing
    // vector moves its strings, and a short string may keep its characters inside the object, so
    // earlier pointers would dangle.
    std::vector<EmbeddedResource> table;
    for (const std::string& key : keys) table.push_back(record(key.c_str(), image));
    setEmbeddedResourcesForTesting(table.data(), table.size());
    GenericEffect& effect = makeEffect(textures);
    effect.loadBundledResources(nullptr, nullptr);
    // Discards the lines of the load, so the warning checked below must come from populating the
    // record.
    newLog();
    BundledResources resources{};
    effect.populateBundledResources(resources);
    EXPECT_EQ(resources.count, 16);
    EXPECT_STREQ(resources.resources[15].name, "r15");
    EXPECT_TRUE(contains(newLog(),
                         "[ERROR] WARNING: 17 bundled resources exceed MAX_BUNDLED_RESOURCES (16), "
                         "truncated\n"));
}

}  // namespace
}  // namespace instancetest

#endif
