// Input and default textures of the instance: binding each memory kind on
// hosts with and without the CUDA fallback, refreshing and remaking across
// renders, the default colours, and faults at every CUDA call.

// The device runtime's test hooks exist only in the CPU flavour.
#ifdef VA_HAVE_CUDACPU_TESTING

#include <cmath>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "GenericEffectTestAccess.h"
#include "InstanceTestSupport.h"
#include "cudacpu_testing.h"

namespace instancetest {
namespace {

using devicetest::Image;
using devicetest::MemoryKind;
using Access = GenericEffectTestAccess;
namespace hooks = cudacpu::testing;

const char* const kSource = "Source";

// Adds instances that pose on a chosen host and an exact pixel comparison. The hook settings
// belong to the runtime and not to an instance, so TearDown puts them all back for the next test.
class TexturesTest : public InstanceTest {
  protected:
    void TearDown() override {
        hooks::clearFailures();
        hooks::setDeferred(false);
        hooks::setFillNewMemoryWithNaN(false);
        InstanceTest::TearDown();
    }

    // An instance of a one-input effect on a host posing as hostName.
    GenericEffect& makeEffect(const std::string& hostName) {
        // The host has to be running under its name before the instance is created, since the name
        // decides whether the CUDA fallback applies.
        startHost(hostName);
        GenericEffect& made = createEffect(definitionText(R"(<source name="Source"/>)", ""),
                                           kOfxImageEffectContextFilter, {"Source", "Output"}, {});
        newLog();
        return made;
    }

    // Compares all four channels exactly. The index is (y * width + x) * 4 + c, so at width 4 the
    // blue of pixel (1, 1) is element 22. The expected value depends on the image width too. A
    // mismatch ends this helper but not the calling test, so the text in what has to identify the
    // case.
    static void expectImage(const std::vector<float>& pixels, float base, int width, int height,
                            const std::string& what) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(pixels[(static_cast<size_t>(y) * width + x) * 4 + c],
                              Image::expected(base, width, x, y, c))
                        << what << " at " << x << "," << y << "," << c;
    }
};

// What changed between two renders of the same input.
enum class Change { Nothing, Pointer, Size };

const char* nameOf(Change change) {
    return change == Change::Nothing ? "nothing" : change == Change::Pointer ? "pointer" : "size";
}

// Binds the same input twice for 2 hosts, 4 memory kinds and 3 changes, 24 combinations, and
// checks what the second bind did: its log line, the bytes it copied, the cached entry and the
// pixels it reads.
TEST_F(TexturesTest, BindingByMemoryKindHostProfileAndChange) {
    const struct Profile {
        const char* host;
        bool fallback;
    } profiles[] = {{"DaVinciResolve", false}, {"com.blackmagicdesign.Fusion", true}};
    const MemoryKind kinds[] = {MemoryKind::Device, MemoryKind::Host, MemoryKind::Managed,
                                MemoryKind::Unregistered};
    const Change changes[] = {Change::Nothing, Change::Pointer, Change::Size};

    for (const Profile& profile : profiles) {
        for (MemoryKind kind : kinds) {
            for (Change change : changes) {
                const std::string what =
                    std::string(profile.host) + " / " + devicetest::nameOf(kind) + " / " + nameOf(change);
                SCOPED_TRACE(what);
                // A new instance for each combination, because entries are cached by input name
                // and the first bind must find none.
                GenericEffect& effect = makeEffect(profile.host);
                ASSERT_EQ(Access::hostCaps(effect).cudaFallback, profile.fallback);
                // Only device memory on a host without the fallback is sampled in place; the other
                // combinations copy into an array.
                const bool view = kind == MemoryKind::Device && !profile.fallback;
                // Also true for the zero-copy view. The byte count below tells the two apart, as
                // it is 0 for a view.
                const bool deviceCopy = kind == MemoryKind::Device;

                Image first(kind, 4, 2, 0.0f);
                // The bases lie 100 apart, so the sampled values show which of the two images was
                // read.
                Image second(kind, 4, 2, 100.0f);
                ASSERT_NE(effect.bindInputTexture(kSource, first.data(), first.rowBytes, 4, 2), 0u);
                EXPECT_TRUE(contains(newLog(), "[DEBUG] Created texture for: Source\n"));

                // The next render: the same image with new pixels, another image, or a smaller image.
                first.fill(50.0f);
                Image* next = change == Change::Pointer ? &second : &first;
                // The smaller image is the left half of the first one: same pointer and same row
                // bytes, with width 2 in place of 4.
                const int width = change == Change::Size ? 2 : 4;
                // From here the counters see the second bind only.
                hooks::resetCounters();
                const cudaTextureObject_t texture =
                    effect.bindInputTexture(kSource, next->data(), next->rowBytes, width, 2);
                ASSERT_NE(texture, 0u);
                const std::string log = newLog();

                const GenericEffect::TextureCache* entry = Access::cached(effect, kSource);
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->linear, view);
                EXPECT_EQ(static_cast<bool>(entry->array), !view);
                EXPECT_EQ(entry->texObj.get(), texture);
                // The entry remembers the pointer it was last filled from, which is what a changed
                // pointer is compared with.
                EXPECT_EQ(entry->sourcePixels, next->data());
                // At most one array is alive, so an entry that is made again has released its old
                // one.
                EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), view ? 0u : 1u);

                // The path taken, by its log line.
                const bool remadeForDevice = deviceCopy && profile.fallback;
                // With the fallback, device memory gets a new entry on each bind, even if nothing
                // changed. That is why it logs a creation and says nothing about a changed
                // pointer.
                if (remadeForDevice) {
                    EXPECT_TRUE(contains(log, "[DEBUG] Created texture for: Source\n")) << log;
                } else if (change == Change::Nothing) {
                    // Same pointer and same size: a view is created anew over the same memory,
                    // while an array is kept and filled again.
                    EXPECT_TRUE(contains(log, view
                                                  ? "[DEBUG] Updating zero-copy pitch2D texture for 'Source' "
                                                    "(recreating view)\n"
                                                  : "[DEBUG] Updating cudaArray texture for 'Source'"))
                        << log;
                } else {
                    // A changed pointer takes the same path as a changed size, so this line
                    // appears for both.
                    EXPECT_TRUE(contains(log, "[DEBUG] Recreated texture for dimension change: Source\n"))
                        << log;
                }
                // The text names Resolve, but the line is also expected on the Fusion host when
                // host, managed or unregistered memory changes its pointer.
                EXPECT_EQ(
                    contains(log, "Source pointer changed for 'Source' (Resolve buffer reuse detected!)"),
                    change == Change::Pointer && !remadeForDevice)
                    << log;
                EXPECT_FALSE(contains(log, "[ERROR]")) << log;

                // Bytes copied by the second render: none for a view, one image otherwise.
                const uint64_t bytes = view ? 0u : static_cast<uint64_t>(width) * 2 * 16;
                // One float4 image of 4x2 is 128 bytes, and of 2x2 is 64. Managed memory counts as
                // a host copy, so only the Device kind may show up as device to device.
                EXPECT_EQ(hooks::bytesCopied(cudaMemcpyDeviceToDevice), deviceCopy ? bytes : 0u);
                EXPECT_EQ(hooks::bytesCopied(cudaMemcpyHostToDevice), deviceCopy ? 0u : bytes);

                // The texture reads the pixels of this render.
                const float base = change == Change::Pointer ? 100.0f : 50.0f;
                const std::vector<float> pixels = devicetest::sample(texture, width, 2);
                if (change == Change::Size) {
                    // The pixels were written for an image 4 wide, so the expected value takes 4
                    // and not the bound width. Only the red of the first row is compared.
                    for (int x = 0; x < width; ++x)
                        EXPECT_EQ(pixels[static_cast<size_t>(x) * 4], Image::expected(base, 4, x, 0, 0)) << x;
                } else {
                    expectImage(pixels, base, width, 2, what);
                }
                // Destroyed while both images still exist, because a view borrows their memory,
                // and before the counts below, which must reach zero.
                destroyEffect();
                EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 0u);
                EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 0u);
            }
        }
    }
}

// One instance binds widths 1, 3 and 17 under the same name, so each bind after the first also has
// to replace an entry of another size. Comparing all three rows shows a wrong row step, which a
// single row would hide.
TEST_F(TexturesTest, OddWidthsAndPaddedRowsAreCopied) {
    GenericEffect& effect = makeEffect("DaVinciResolve");
    for (int width : {1, 3, 17}) {
        Image image(MemoryKind::Unregistered, width, 3, 7.0f);
        const cudaTextureObject_t texture =
            effect.bindInputTexture(kSource, image.data(), image.rowBytes, width, 3);
        ASSERT_NE(texture, 0u) << width;
        expectImage(devicetest::sample(texture, width, 3), 7.0f, width, 3, std::to_string(width));
    }
}

// The cases are, in order: zero width, zero height, negative width, negative row bytes, rows that
// are too short, and no pixels. Four float4 texels need 4 * 16 = 64 bytes, so 32 can't hold a row.
TEST_F(TexturesTest, ImagesThatCannotBeReadAreRefused) {
    GenericEffect& effect = makeEffect("DaVinciResolve");
    Image image(MemoryKind::Unregistered, 4, 2, 0.0f);
    const struct Case {
        int width, height, rowBytes;
        float* pixels;
    } cases[] = {{0, 2, 64, image.data()},  {4, 0, 64, image.data()}, {-4, 2, 64, image.data()},
                 {4, 2, -32, image.data()}, {4, 2, 32, image.data()}, {4, 2, 64, nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(effect.bindInputTexture(kSource, c.pixels, c.rowBytes, c.width, c.height), 0u);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, "[ERROR] Failed to create texture for: Source\n")) << log;
        // A refused image must leave no entry, or a later bind would try to refresh something that
        // was not made.
        EXPECT_EQ(Access::cached(effect, kSource), nullptr);
    }
    EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 0u);
}

// The image is valid, but "Matte" was not bound before. Updating only refreshes an existing entry,
// so it reports failure and doesn't create one.
TEST_F(TexturesTest, UpdatingWithoutAnEntryFails) {
    GenericEffect& effect = makeEffect("DaVinciResolve");
    Image image(MemoryKind::Unregistered, 4, 2, 0.0f);
    EXPECT_FALSE(effect.updateTextureData("Matte", image.data(), image.rowBytes));
    EXPECT_TRUE(contains(newLog(), "[ERROR] No cached texture found for Matte\n"));
}

// A host image copied into the array must be there before a pass on the
// instance's own non-blocking stream samples it, also when streams are not
// ordered against the default stream.
TEST_F(TexturesTest, HostCopiesAreCompleteBeforeAPassOnTheOwnStream) {
    // This host has the fallback, so device memory is copied into an array as well and both kinds
    // below go through a copy.
    GenericEffect& effect = makeEffect("com.blackmagicdesign.Fusion");
    Access::makeOwnStream(effect);
    // Memory that is read before its copy has landed yields NaN, which equals nothing and so fails
    // the comparison.
    hooks::setFillNewMemoryWithNaN(true);
    hooks::setDeferred(true);
    for (MemoryKind kind : {MemoryKind::Unregistered, MemoryKind::Device}) {
        Image image(kind, 4, 2, 3.0f);
        // The first render makes the entry and the second refreshes or remakes it. The pixels move
        // from base 3 to base 4 in between, so a stale read shows up as the old values.
        for (int render = 0; render < 2; ++render) {
            image.fill(3.0f + render);
            const cudaTextureObject_t texture =
                effect.bindInputTexture(kSource, image.data(), image.rowBytes, 4, 2);
            ASSERT_NE(texture, 0u);
            // Sampling runs on the instance's own stream, as a pass would, so it sees the pixels
            // only if the bind has made sure that the copy is done.
            expectImage(devicetest::sample(texture, 4, 2, Access::ownStream(effect)), 3.0f + render, 4, 2,
                        std::string(devicetest::nameOf(kind)) + " render " + std::to_string(render));
        }
    }
}

TEST_F(TexturesTest, AFailingCallLeavesNoObjectBehind) {
    // The device copy is tested on the Fusion host, because the other host samples device memory
    // in place and makes no copy. The texture object is tested with unregistered memory, because a
    // failed view is not an error but falls back to an array, as the next test shows.
    const struct Case {
        MemoryKind kind;
        const char* host;
        const char* function;
        const char* line;
    } cases[] = {
        {MemoryKind::Unregistered, "DaVinciResolve", "cudaMallocArray", "[ERROR] cudaMallocArray failed: "},
        {MemoryKind::Unregistered, "DaVinciResolve", "cudaMemcpy2DToArrayAsync",
         "[ERROR] cudaMemcpy2DToArrayAsync failed (HostToDevice): "},
        {MemoryKind::Device, "com.blackmagicdesign.Fusion", "cudaMemcpy2DToArrayAsync",
         "[ERROR] cudaMemcpy2DToArrayAsync failed (DeviceToDevice): "},
        {MemoryKind::Unregistered, "DaVinciResolve", "cudaCreateTextureObject",
         "[ERROR] cudaCreateTextureObject failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        GenericEffect& effect = makeEffect(c.host);
        Image image(c.kind, 4, 2, 0.0f);
        // Armed after the instance exists, so the first call counted is one that the bind makes.
        hooks::failCall(c.function, 1, cudaErrorMemoryAllocation);
        EXPECT_EQ(effect.bindInputTexture(kSource, image.data(), image.rowBytes, 4, 2), 0u);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, c.line)) << log;
        EXPECT_TRUE(contains(log, "[ERROR] Failed to create texture for: Source\n")) << log;
        // When the copy or the texture object fails, the array is already allocated and must be
        // released on the way out.
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 0u);
        EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 0u);
        // The bind must also have consumed the error. CUDA keeps the last one until it is asked
        // for, and a later check of an unrelated call would read it as its own.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        hooks::clearFailures();
        destroyEffect();
    }
}

// Only the first texture creation fails, which is the one for the view. The bind then copies the
// pixels into an array and creates a second texture over that, so the caller gets a valid handle
// and the entry is no longer linear.
TEST_F(TexturesTest, AFailedZeroCopyViewFallsBackToAnArray) {
    GenericEffect& effect = makeEffect("DaVinciResolve");
    Image image(MemoryKind::Device, 4, 2, 1.0f);
    hooks::failCall("cudaCreateTextureObject", 1, cudaErrorInvalidValue);
    const cudaTextureObject_t texture = effect.bindInputTexture(kSource, image.data(), image.rowBytes, 4, 2);
    ASSERT_NE(texture, 0u);
    EXPECT_TRUE(contains(newLog(), "falling back to cudaArray copy"));
    EXPECT_FALSE(Access::cached(effect, kSource)->linear);
    expectImage(devicetest::sample(texture, 4, 2), 1.0f, 4, 2, "fallback");
}

// Kinds 1, 2 and 3 are black, white and transparent. Before creation each request returns null and
// logs one error, three in all.
TEST_F(TexturesTest, DefaultTexturesReadTheirColours) {
    GenericEffect& effect = makeEffect("DaVinciResolve");
    for (int kind : {1, 2, 3}) EXPECT_EQ(effect.getDefaultTexture(kind), nullptr);
    EXPECT_EQ(countOf(newLog(), "[ERROR] Default textures not created yet\n"), 3);

    ASSERT_TRUE(effect.createDefaultTextures(1920, 1080));
    EXPECT_TRUE(contains(newLog(), "[DEBUG] Created default textures (black, white, transparent)\n"));
    // Black is opaque with alpha 1; transparent has the same colour with alpha 0.
    const float colours[3][4] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    for (int kind = 1; kind <= 3; ++kind) {
        void* texture = effect.getDefaultTexture(kind);
        ASSERT_NE(texture, nullptr) << kind;
        // The getter returns the handle as a void pointer, so it is cast back through an integer
        // before it is sampled.
        const std::vector<float> pixels =
            devicetest::sample(static_cast<cudaTextureObject_t>(reinterpret_cast<uintptr_t>(texture)), 2, 2);
        // The row is kind - 1 as kinds start at 1, and i % 4 is the channel. All texels sampled
        // must have the same colour.
        for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(pixels[i], colours[kind - 1][i % 4]) << kind;
    }
    // Numbers just outside 1 to 3 give null, also once the textures exist.
    EXPECT_EQ(effect.getDefaultTexture(4), nullptr);
    EXPECT_EQ(effect.getDefaultTexture(0), nullptr);
    // Made once per instance.
    hooks::resetCounters();
    EXPECT_TRUE(effect.createDefaultTextures(1920, 1080));
    // A second creation reports success without allocating an array.
    EXPECT_EQ(hooks::callCount("cudaMallocArray"), 0);
}

// Breaks each of three calls for each of three colours, nine cases. After a fault the instance
// must hold nothing, and a second try on the same instance must succeed.
TEST_F(TexturesTest, AFaultWhileMakingTheDefaultsFreesWhatWasMadeAndTheNextTryStartsOver) {
    const char* const colours[] = {"black", "white", "transparent"};
    const struct Step {
        const char* function;
        const char* text;
    } steps[] = {{"cudaMallocArray", "Failed to allocate %s texture array: "},
                 {"cudaMemcpy2DToArray", "Failed to copy %s texture data: "},
                 {"cudaCreateTextureObject", "Failed to create %s texture object: "}};
    for (int colour = 0; colour < 3; ++colour) {
        for (const Step& step : steps) {
            char line[128];
            // The log line is built from a pattern, for example "Failed to copy white texture
            // data: ".
            std::snprintf(line, sizeof line, step.text, colours[colour]);
            SCOPED_TRACE(line);
            GenericEffect& effect = makeEffect("DaVinciResolve");
            // Each colour makes one call to each function, in the order black, white, transparent,
            // so the number of the call picks the colour: call 2 of cudaMallocArray is the one for
            // white.
            hooks::failCall(step.function, colour + 1, cudaErrorMemoryAllocation);
            EXPECT_FALSE(effect.createDefaultTextures(4, 4));
            EXPECT_TRUE(contains(newLog(), std::string("[ERROR] ") + line)) << line;
            EXPECT_FALSE(Access::defaultsCreated(effect));
            // This covers the colours finished earlier too. When transparent fails, black and
            // white are complete and still have to be freed.
            EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 0u);
            EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 0u);
            EXPECT_EQ(effect.getDefaultTexture(1), nullptr);

            hooks::clearFailures();
            EXPECT_TRUE(effect.createDefaultTextures(4, 4));
            // Exactly three arrays: the second try made all the colours again and nothing of the
            // first remained.
            EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 3u);
            destroyEffect();
            EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 0u);
        }
    }
}

// Binds one input by copy and one as a zero-copy view, so cleanup meets an entry with an array and
// one without. With the three defaults there are four arrays and five textures to free.
TEST_F(TexturesTest, CleanupFreesInputAndDefaultTextures) {
    GenericEffect& effect = makeEffect("DaVinciResolve");
    Image host(MemoryKind::Unregistered, 4, 2, 0.0f);
    Image device(MemoryKind::Device, 4, 2, 0.0f);
    ASSERT_NE(effect.bindInputTexture("Source", host.data(), host.rowBytes, 4, 2), 0u);
    ASSERT_NE(effect.bindInputTexture("Matte", device.data(), device.rowBytes, 4, 2), 0u);
    ASSERT_TRUE(effect.createDefaultTextures(4, 2));
    newLog();
    effect.cleanupTextures();
    const std::string log = newLog();
    // The count covers the inputs only; the default textures are freed as well but are not part of
    // it.
    EXPECT_TRUE(contains(log, "[DEBUG] cleanupTextures: 2 cached\n")) << log;
    EXPECT_TRUE(contains(log, "[DEBUG] Freed cudaArray for 'Source'\n")) << log;
    EXPECT_TRUE(contains(log, "[DEBUG] No cudaArray to free for 'Matte' (zero-copy linear texture)\n"))
        << log;
    EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Array), 0u);
    EXPECT_EQ(hooks::liveObjects(hooks::ObjectKind::Texture), 0u);
    // After cleanup the defaults count as not created, so the getter returns null and not a handle
    // to a destroyed texture.
    EXPECT_EQ(effect.getDefaultTexture(1), nullptr);
}

}  // namespace
}  // namespace instancetest

#endif
