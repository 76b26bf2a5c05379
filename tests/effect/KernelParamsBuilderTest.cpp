// The kernel records as the builders fill them from a render's state: golden
// bytes for the shipped definition, and the rules for sources and parameter
// slots on small definitions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ParsedDefinition.h"
#include "cuda/KernelParams.h"
#include "definition/EmbeddedDefinition.h"
#include "effect/KernelParamsBuilder.h"

namespace {

// Bytes of a record as a kernel sees it, written at their offsets.
class Golden {
  public:
    // The bytes start at zero, so an offset that a test leaves unwritten is an expectation too:
    // padding and unlisted fields of the record must be zero.
    explicit Golden(std::size_t size) : bytes(size, 0) {}
    // The setters return the object so that writes can be chained. bytes.at throws on an offset
    // past the record, which turns a mistyped offset into a test failure instead of a stray write.
    Golden& u8(std::size_t offset, uint8_t value) {
        bytes.at(offset) = value;
        return *this;
    }
    // Passing through uint32_t keeps a negative value at four bytes: -1 is written as FF FF FF FF.
    Golden& i32(std::size_t offset, int32_t value) { return le(offset, uint32_t(value), 4); }
    // Stores the bit pattern of the float, not its numeric value: 1.0f is 0x3F800000 and lands as
    // 00 00 80 3F. Expected floats must therefore match to the last bit, with no tolerance.
    Golden& f32(std::size_t offset, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return le(offset, bits, 4);
    }
    Golden& u64(std::size_t offset, uint64_t value) { return le(offset, value, 8); }
    std::vector<uint8_t> bytes;

  private:
    // Writes the low byte first, whatever the byte order of the host: 300 is 0x12C and becomes 2C
    // 01 00 00.
    Golden& le(std::size_t offset, uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.at(offset + i) = uint8_t(value >> (8 * i));
        return *this;
    }
};

// Compares the whole object representation, padding included, so a record passes only if its
// builder leaves no indeterminate bytes behind. Host pointers vary from run to run and have to be
// cleared with takeName before the call.
template <class Record>
::testing::AssertionResult sameBytes(const Record& record, const Golden& golden) {
    // The size check comes first because the loop indexes golden.bytes by the size of the record.
    // It also catches a field that was added or removed without an update of the offsets here.
    if (sizeof(Record) != golden.bytes.size()) return ::testing::AssertionFailure() << "sizes differ";
    const auto* actual = reinterpret_cast<const uint8_t*>(&record);
    for (std::size_t i = 0; i < sizeof(Record); ++i)
        if (actual[i] != golden.bytes[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(actual[i]) << ", expected " << int(golden.bytes[i]);
    return ::testing::AssertionSuccess();
}

// Zeroes a host text pointer after checking its text, so that the rest of
// the record compares byte for byte.
::testing::AssertionResult takeName(const char*& name, const char* expected) {
    // strcmp must not be given a null pointer, so a missing name is reported here as its own
    // failure.
    if (!name) return ::testing::AssertionFailure() << "no name where '" << expected << "' was expected";
    if (std::strcmp(name, expected) != 0)
        return ::testing::AssertionFailure() << "name '" << name << "', expected '" << expected << "'";
    // The pointer is taken by reference, so the caller's record is changed. On a mismatch it stays
    // set, and the byte comparison that follows fails as well.
    name = nullptr;
    return ::testing::AssertionSuccess();
}

// The result is a number in the shape of a handle. It points at no object, so a test may compare
// it but must not dereference it.
void* fakeTexture(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// The three defaults differ from each other and from the handles the tests bind, so a failing
// comparison shows which texture was picked.
const uintptr_t kWhite = 0xB2, kBlack = 0xB1, kTransparent = 0xB3;

// A definition text of the test's own: inputs, parameters and the rest.
std::string definitionXml(const std::string& sections, const std::string& context = "") {
    // The pipeline is left empty because the builders tested here read inputs, buffers, parameters
    // and the context, not steps.
    return R"(<effect name="Records" category="Tests">)" + context + sections + "<pipeline/></effect>";
}

// Each string is the raw attribute text of one source element, such as name="B" noinput="white".
// The order of the vector is the order of the inputs, which the tests on source positions rely on.
std::string inputsXml(const std::vector<std::string>& sources) {
    std::string xml = "<inputs>";
    for (const std::string& source : sources) xml += "<source " + source + "/>";
    return xml + "</inputs>";
}

// The render state of a test; maps are members so that names in the records
// stay valid while the test reads them.
struct RenderState {
    // The state holds pointers to this object's maps and to the caller's definition. The
    // definition must outlive it, and a copy of a RenderState would still point at the maps of the
    // original. Tests may refill the maps after construction, since the map objects themselves
    // stay in place.
    explicit RenderState(const XMLEffectDefinition& definition) {
        state.definition = &definition;
        state.textures = &textures;
        state.connections = &connections;
        state.values = &values;
        // The kinds are the noInputMode numbers that the records carry: 1 black, 2 white, 3
        // transparent. Another kind yields a null texture.
        state.defaultTexture = [](int kind) -> void* {
            return fakeTexture(kind == 1 ? kBlack : kind == 2 ? kWhite : kind == 3 ? kTransparent : 0);
        };
    }
    // Keyed by input name, or by effectOutput, pipelineOutput_N and accum_ plus the buffer name
    // for the frame buffers.
    std::map<std::string, void*> textures;
    // An input with a texture but no entry here counts as connected, so many tests leave the map
    // empty.
    std::map<std::string, bool> connections;
    std::map<std::string, ParameterValue> values;
    KernelRecordState state;
};

}  // namespace

// --- Golden records of the shipped definition at one frame --------------------

TEST(KernelParamsBuilderTest, ShippedDefinitionRecordsAtOneFrame) {
    // One render set-up with the values that cannot be copied straight into the expected bytes.
    // expectedFrame is written by hand instead of being computed, so that the frame rule is
    // checked independently: 12.5 * 24 = 300, and 3.0 * 24 = 72 even though that case has a frame
    // rate of 29.97.
    struct Case {
        const char* what;
        int width, height;
        bool renderArgs;
        double time, scaleX, scaleY;
        bool interactive, sequential;
        double frameRate, pixelAspect;
        OfxRectI window;
        KernelExecutionContext execution;
        bool blendExists;
        double blend;
        bool accumulationValid;
        double lastAccumulated;
        bool strobe;
        int mode;
        double inject[4];
        bool matteConnected;
        int expectedFrame;
    };
    // The second case uses unequal scales, a non-square pixel aspect and a window with a non-zero
    // origin, so that swapped fields show up. The third gives a scale of 0.0 without render
    // arguments, where the record must hold 1.0.
    const Case cases[] = {
        {"HD, interactive, Matte unconnected",
         1920,
         1080,
         true,
         12.5,
         1.0,
         1.0,
         true,
         false,
         24.0,
         1.0,
         {0, 0, 1920, 1080},
         {},
         true,
         0.75,
         false,
         -1.0,
         true,
         5,
         {0.5, 0.0, 0.0, 0.5},
         false,
         300},
        {"anamorphic proxy, sequential, second pipeline execution",
         720,
         486,
         true,
         3.0,
         0.5,
         0.25,
         false,
         true,
         29.97,
         0.9,
         {10, 20, 700, 480},
         {0, 1, 1, 2, 0, 1},
         false,
         0.0,
         true,
         2.0,
         false,
         2,
         {0.1, 0.2, 0.3, 0.4},
         true,
         72},
        {"no render arguments",
         64,
         32,
         false,
         0.0,
         0.0,
         0.0,
         false,
         false,
         25.0,
         1.0,
         {0, 0, 64, 32},
         {},
         true,
         1.0,
         false,
         -1.0,
         true,
         0,
         {0.5, 0.0, 0.0, 0.5},
         true,
         0},
    };
    const auto definition = parseOrFail(EMBEDDED_XML);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderState render(*definition);
        // Declared inside the loop but before the builders run: the state keeps only a pointer to
        // it.
        OFX::RenderArguments args;
        args.time = c.time;
        args.renderScale = {c.scaleX, c.scaleY};
        args.interactiveRenderStatus = c.interactive;
        args.sequentialRenderStatus = c.sequential;
        args.renderWindow = c.window;
        KernelRecordState& state = render.state;
        // A null pointer is a valid state. Time, frame and the two render flags are then expected
        // as 0 and both scales as 1.
        state.renderArgs = c.renderArgs ? &args : nullptr;
        state.frameRate = c.frameRate;
        state.pixelAspect = c.pixelAspect;
        state.renderWindow = c.window;
        state.execution = c.execution;
        state.accumulationValid = c.accumulationValid;
        state.lastAccumulatedTime = c.lastAccumulated;
        state.strobeState = c.strobe;
        // An empty optional stands for an effect without a blend value, which must give a
        // globalBlend of 1. The second case sets blend to 0.0 with blendExists false, so a builder
        // that ignored the difference would write 0.
        state.blendAt = [&c](double) -> std::optional<double> {
            return c.blendExists ? std::optional<double>(c.blend) : std::nullopt;
        };
        render.textures = {{"Source", fakeTexture(0xA0)},
                           {"effectOutput", fakeTexture(0xE0)},
                           {"pipelineOutput_0", fakeTexture(0xF0)}};
        // An unconnected Matte has no texture entry at all, which sends the builder to the default
        // texture.
        if (c.matteConnected) render.textures["Matte"] = fakeTexture(0xA1);
        render.connections = {{"Source", true}, {"Matte", c.matteConnected}};
        // Blend is in the map at 0.5, a value none of the cases uses for c.blend. A globalBlend
        // read from this map instead of blendAt would differ, and the float count of 4 checked
        // below shows that Blend takes no parameter slot.
        render.values = {{"mode", ParameterValue(c.mode)},          {"inject_r", ParameterValue(c.inject[0])},
                         {"inject_g", ParameterValue(c.inject[1])}, {"inject_b", ParameterValue(c.inject[2])},
                         {"inject_a", ParameterValue(c.inject[3])}, {"Blend", ParameterValue(0.5)}};

        // SystemParameters
        const SystemParameters system = createSystemParameters(state, c.width, c.height);
        Golden sys(236);
        // The record holds a float, so the expected time is narrowed in the same way before its
        // bytes are compared.
        const float time = c.renderArgs ? float(c.time) : 0.0f;
        sys.i32(0, c.width)
            .i32(4, c.height)
            .f32(8, time)
            .f32(12, float(c.frameRate))
            .i32(16, c.expectedFrame);
        sys.f32(20, 100.0f).f32(24, float(c.pixelAspect));
        // The product is formed in float and then divided, in this order, because another order
        // can round differently in the last bit and fail the byte comparison. The second case
        // gives 0.9 * 720 / 486, about 1.333.
        sys.f32(28, float(c.pixelAspect) * float(c.width) / float(c.height));
        sys.f32(32, c.renderArgs ? float(c.scaleX) : 1.0f).f32(36, c.renderArgs ? float(c.scaleY) : 1.0f);
        // The flag sits at offset 41. Byte 40 is not written here, so it is expected to be zero.
        sys.u8(41, c.renderArgs && c.interactive);
        // The window comes from the state and not from the render arguments, so it is filled in
        // the third case too.
        sys.i32(44, c.window.x1).i32(48, c.window.y1).i32(52, c.window.x2).i32(56, c.window.y2);
        sys.u8(60, c.renderArgs && c.sequential);
        sys.i32(64, 0).i32(68, 0).i32(72, 0).i32(76, 1).i32(80, 0).i32(84, 1);
        // Expected from the same execution object that the state received, so for the cases with
        // {} this compares against the default member values of the struct.
        sys.i32(88, c.execution.currentPipelineExecution).i32(92, c.execution.totalPipelineExecutions);
        sys.i32(96, c.execution.currentPipeline).i32(100, c.execution.totalPipelines);
        sys.i32(104, c.execution.currentProcessExecution).i32(108, c.execution.totalProcessExecutions);
        sys.i32(112, 32).i32(116, 32).i32(120, 3).u8(124, 0).f32(128, 1.0f).u8(132, 1).i32(136, 0);
        // The 0.0 at offset 144 is the transition progress, which stays zero because none of these
        // cases is a transition.
        sys.f32(140, c.blendExists ? float(c.blend) : 1.0f).f32(144, 0.0f).i32(148, 0);
        sys.u8(152, c.accumulationValid).i32(156, 0).i32(160, -1).i32(164, -1);
        sys.f32(168, float(c.lastAccumulated)).u8(172, c.strobe).i32(176, 0);
        EXPECT_TRUE(sameBytes(system, sys));

        // PipelineParameters
        const std::string effectName = definition->getName();
        // The record borrows the text of effectName, so that string is a named local which lives
        // as long as the record is read.
        PipelineParameters pipeline = createPipelineParameters(effectName);
        // EXPECT_EQ on two char pointers compares addresses, not text. It has to run before
        // takeName, which clears the pointer.
        EXPECT_EQ(pipeline.effectName, effectName.c_str()) << "points at the caller's storage";
        EXPECT_TRUE(takeName(pipeline.effectName, "KRVN Velkon Ash"));
        EXPECT_TRUE(takeName(pipeline.version, "1.0"));
        // With both names cleared, the 16 bytes hold nothing but two null pointers.
        EXPECT_TRUE(sameBytes(pipeline, Golden(16)));

        // SourceConnections: Source, Matte, effectOutput, pipelineOutput_0
        SourceConnections sources = createSourceConnections(state);
        // A fatal check: if the count is wrong, the positions below mean nothing, and the test
        // ends without running the remaining cases.
        ASSERT_EQ(sources.sourceCount, 4);
        const char* names[] = {"Source", "Matte", "effectOutput", "pipelineOutput_0"};
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(takeName(sources.sources[i].name, names[i]));
        // The size is 16 entries of 56 bytes, which is 896, then the four-byte count and four
        // bytes of padding.
        Golden src(904);
        struct Entry {
            uint64_t texture;
            uint8_t connected;
            int32_t noInput;
        };
        // Matte keeps noInput 2 in both states, since the mode comes from the definition. Only the
        // texture and the connected flag follow the connection.
        const Entry entries[] = {{0xA0, 1, 0},
                                 {c.matteConnected ? 0xA1 : kWhite, uint8_t(c.matteConnected ? 1 : 0), 2},
                                 {0xE0, 1, 0},
                                 {0xF0, 1, 0}};
        for (int i = 0; i < 4; ++i) {
            // Entry i starts at i * 56, so Matte starts at 56 and effectOutput at 112. Offsets 9
            // to 23 of an entry are not written: they cover padding and the name pointer, which
            // takeName has already cleared.
            const std::size_t at = std::size_t(i) * 56;
            src.u64(at, entries[i].texture).u8(at + 8, entries[i].connected);
            src.i32(at + 24, 0).i32(at + 28, entries[i].noInput).u8(at + 32, 0);
            src.i32(at + 36, -1).i32(at + 40, 0).i32(at + 44, 0).i32(at + 48, 4);
        }
        src.i32(896, 4);
        EXPECT_TRUE(sameBytes(sources, src));

        // AnimatedParameters: mode in intParams[0], inject_* in floatParams[0..3]
        const AnimatedParameters animated = createAnimatedParameters(state);
        // The float slots start at 0 and the int slots at 256, after 64 floats of four bytes. The
        // counts follow the arrays, floats at 1184 and ints at 1188, and the groups left unused
        // must be zero.
        Golden anim(1212);
        for (int i = 0; i < 4; ++i) anim.f32(std::size_t(i) * 4, float(c.inject[i]));
        anim.i32(256, c.mode);
        anim.i32(1184, 4).i32(1188, 1);
        EXPECT_TRUE(sameBytes(animated, anim));
    }
}

// The frame ignores the frame rate of the state. Truncation shows on the negative case: -0.52 * 24
// is -12.48 and gives -12, where rounding down would give -13. Products outside the int range, as
// for 1e12, are held at the nearest limit.
TEST(KernelParamsBuilderTest, FrameIsTheTimeAtTwentyFourFramesTruncatedTowardZero) {
    // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    const std::pair<double, int> cases[] = {
        {0.0, 0}, {1.01, 24}, {0.99 / 24.0, 0}, {-0.52, -12}, {1e12, 2147483647}, {-1e12, -2147483647 - 1},
    };
    for (const auto& [time, frame] : cases) {
        OFX::RenderArguments args;
        args.time = time;
        // No definition, maps or callbacks are set: createSystemParameters has to work without
        // them.
        KernelRecordState state;
        state.renderArgs = &args;
        EXPECT_EQ(createSystemParameters(state, 8, 8).frame, frame) << time;
    }
}

// The time goes from double to float and back before it reaches the callbacks. For 0.1 they
// receive double(0.1f), about 0.10000000149, and not the 0.1 of the render arguments, so host
// reads agree with the time stored in the record.
TEST(KernelParamsBuilderTest, InstanceReadsTakeTheNarrowedRenderTime) {
    OFX::RenderArguments args;
    args.time = 0.1;
    KernelRecordState state;
    state.renderArgs = &args;
    state.transitionContext = true;
    std::vector<double> times;
    // The callbacks record the time they are given. Their results, 0.25 and 0.375, are exact in
    // binary, so the float fields can be compared with plain equality.
    state.blendAt = [&times](double t) -> std::optional<double> {
        times.push_back(t);
        return 0.25;
    };
    state.transitionProgressAt = [&times](double t) {
        times.push_back(t);
        return 0.375;
    };
    const SystemParameters system = createSystemParameters(state, 4, 4);
    // Two entries in total: the blend and the progress are each read once per record.
    EXPECT_EQ(times, std::vector<double>({double(0.1f), double(0.1f)}));
    EXPECT_EQ(system.globalBlend, 0.25f);
    EXPECT_EQ(system.transitionProgress, 0.375f);
    EXPECT_EQ(system.isTransition, 1);
}

// With boundToEffectInstance false, the other inputs are set up as if they should count: a
// texture, a blend of 0.5 and a transition context. The builders must ignore them all and fall
// back to a blend of 1, no transition and an empty source list.
TEST(KernelParamsBuilderTest, AnEffectThatIsNotTheFrameworksGetsNoSourcesNoBlendAndNoTransition) {
    LogCapture log;
    const auto definition = parseOrFail(EMBEDDED_XML);
    RenderState render(*definition);
    render.textures["Source"] = fakeTexture(1);
    render.state.boundToEffectInstance = false;
    render.state.transitionContext = true;
    render.state.blendAt = [](double) -> std::optional<double> { return 0.5; };
    const SystemParameters system = createSystemParameters(render.state, 4, 4);
    EXPECT_EQ(system.globalBlend, 1.0f);
    EXPECT_EQ(system.isTransition, 0);
    const SourceConnections sources = createSourceConnections(render.state);
    EXPECT_EQ(sources.sourceCount, 0);
    // Covers the entries and the padding as well as the count: nothing may be partly filled before
    // the builder gives up.
    EXPECT_TRUE(sameBytes(sources, Golden(904)));
    EXPECT_TRUE(log.contains("Failed to cast to GenericEffect")) << log.text();
}

// --- Sources -----------------------------------------------------------------------

TEST(KernelParamsBuilderTest, FrameBuffersFollowTheInputsInFixedPositions) {
    // The buffer named unused gets no texture below. It must be skipped without ending the list,
    // unlike a gap in the pipelineOutput numbers, which stops the search.
    const auto definition = parseOrFail(definitionXml(
        inputsXml({R"(name="A")", R"(name="B" border_mode="mirror")"}) +
        R"(<accumulation_buffers><buffer name="trail"/><buffer name="unused"/><buffer name="echo"/></accumulation_buffers>)"));
    RenderState render(*definition);
    render.textures = {{"A", fakeTexture(1)},
                       {"B", fakeTexture(2)},
                       {"effectOutput", fakeTexture(3)},
                       {"pipelineOutput_0", fakeTexture(4)},
                       {"pipelineOutput_1", fakeTexture(5)},
                       {"pipelineOutput_3", fakeTexture(7)},  // after the gap at 2: not reached
                       {"accum_trail", fakeTexture(8)},
                       {"accum_echo", fakeTexture(9)}};
    const SourceConnections sources = createSourceConnections(render.state);
    // The expected order is inputs as defined, effectOutput, the pipeline outputs up to the first
    // gap, then accumulation buffers in definition order. The map itself is sorted by name and
    // would put accum_echo before accum_trail.
    const std::vector<std::pair<std::string, uintptr_t>> expected = {{"A", 1},
                                                                     {"B", 2},
                                                                     {"effectOutput", 3},
                                                                     {"pipelineOutput_0", 4},
                                                                     {"pipelineOutput_1", 5},
                                                                     {"accum_trail", 8},
                                                                     {"accum_echo", 9}};
    ASSERT_EQ(sources.sourceCount, int(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(sources.sources[i].name, expected[i].first.c_str()) << i;
        EXPECT_EQ(sources.sources[i].textureObject, expected[i].second) << i;
        EXPECT_EQ(sources.sources[i].isConnected, 1) << i;
    }
    // Mirror is edge mode 2. Frame buffers have no border setting and get 0.
    EXPECT_EQ(sources.sources[1].edgeMode, 2);
    EXPECT_EQ(sources.sources[2].edgeMode, 0);
}

TEST(KernelParamsBuilderTest, SourceNamesOutliveTheBuildersTemporaries) {
    // Frame-buffer names point at the render's own texture-map keys, not at
    // text made for the call.
    const auto definition =
        parseOrFail(definitionXml(inputsXml({R"(name="A")"}) +
                                  R"(<accumulation_buffers><buffer name="trail"/></accumulation_buffers>)"));
    RenderState render(*definition);
    render.textures = {{"A", fakeTexture(1)},
                       {"effectOutput", fakeTexture(2)},
                       {"pipelineOutput_0", fakeTexture(3)},
                       {"accum_trail", fakeTexture(4)}};
    const SourceConnections sources = createSourceConnections(render.state);
    ASSERT_EQ(sources.sourceCount, 4);
    // Pointer comparison again: an input's name is borrowed from the definition, so the definition
    // has to outlive the record.
    EXPECT_EQ(sources.sources[0].name, definition->getInputs()[0].name.c_str());
    // Keys of a std::map stay at their address while other entries come and go, so the pointer
    // holds until this entry is erased or the map is destroyed.
    EXPECT_EQ(sources.sources[2].name, render.textures.find("pipelineOutput_0")->first.c_str());
    EXPECT_EQ(sources.sources[3].name, render.textures.find("accum_trail")->first.c_str());
}

// The 14 inputs take slots although none has a texture. effectOutput and pipelineOutput_0 fill
// slots 14 and 15, and the two later pipeline outputs are dropped while the count stays at 16.
TEST(KernelParamsBuilderTest, AtMostSixteenSourcesAreKept) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 14; ++i) inputs.push_back("name=\"in" + std::to_string(i) + "\" noinput=\"black\"");
    const auto definition = parseOrFail(definitionXml(inputsXml(inputs)));
    RenderState render(*definition);
    render.textures = {{"effectOutput", fakeTexture(1)},
                       {"pipelineOutput_0", fakeTexture(2)},
                       {"pipelineOutput_1", fakeTexture(3)},
                       {"pipelineOutput_2", fakeTexture(4)}};
    const SourceConnections sources = createSourceConnections(render.state);
    ASSERT_EQ(sources.sourceCount, 16);
    EXPECT_STREQ(sources.sources[14].name, "effectOutput");
    EXPECT_STREQ(sources.sources[15].name, "pipelineOutput_0");
    EXPECT_EQ(sources.sources[13].textureObject, kBlack);
}

// In a transition context the definition's input A and the frame buffers are left out, although
// all of them have textures here.
TEST(KernelParamsBuilderTest, TransitionContextHasOnlyItsTwoClips) {
    LogCapture log;
    const auto definition =
        parseOrFail(definitionXml(inputsXml({R"(name="A")"}), "<context>transition</context>"));
    RenderState render(*definition);
    render.state.transitionContext = true;
    render.textures = {{"SourceFrom", fakeTexture(1)},
                       {"SourceTo", fakeTexture(2)},
                       {"A", fakeTexture(3)},
                       {"effectOutput", fakeTexture(4)},
                       {"pipelineOutput_0", fakeTexture(5)}};
    SourceConnections sources = createSourceConnections(render.state);
    ASSERT_EQ(sources.sourceCount, 2);
    EXPECT_STREQ(sources.sources[0].name, "SourceFrom");
    EXPECT_EQ(sources.sources[0].textureObject, 1u);
    EXPECT_STREQ(sources.sources[1].name, "SourceTo");
    EXPECT_EQ(sources.sources[1].isConnected, 1);

    // Without SourceFrom the list closes up and SourceTo moves to index 0, so a clip's position is
    // not fixed and the name tells which one is present.
    render.textures.erase("SourceFrom");
    sources = createSourceConnections(render.state);
    ASSERT_EQ(sources.sourceCount, 1);
    EXPECT_STREQ(sources.sources[0].name, "SourceTo");
    EXPECT_TRUE(log.contains("SourceFrom texture not found for transition")) << log.text();
}

TEST(KernelParamsBuilderTest, ATransitionDefinitionInstancedAsAFilterRendersAsAFilter) {
    const auto definition =
        parseOrFail(definitionXml(inputsXml({R"(name="A")"}), "<context>transition</context>"));
    // Guards the premise: if the definition were not parsed as a transition, the checks below
    // would pass without proving anything.
    ASSERT_TRUE(definition->isTransition());
    RenderState render(*definition);
    render.state.transitionContext = false;
    // The callback offers a progress of 0.5, so the expected 0.0 shows that the context in the
    // state decides, not the definition or the presence of a callback.
    render.state.transitionProgressAt = [](double) { return 0.5; };
    render.textures = {{"A", fakeTexture(3)}};
    EXPECT_EQ(createSystemParameters(render.state, 4, 4).isTransition, 0);
    EXPECT_EQ(createSystemParameters(render.state, 4, 4).transitionProgress, 0.0f);
    const SourceConnections sources = createSourceConnections(render.state);
    ASSERT_EQ(sources.sourceCount, 1);
    EXPECT_STREQ(sources.sources[0].name, "A");
}

// Req has no noinput mode, so it counts as required: it gets texture 0 and a log line but still
// keeps its slot. The unknown mode sepia is treated as white.
TEST(KernelParamsBuilderTest, InputsWithoutTextureFallBackByTheirNoinputMode) {
    LogCapture log;
    const auto definition =
        parseOrFail(definitionXml(inputsXml({R"(name="Req")", R"(name="White" noinput="white")",
                                             R"(name="Black" noinput="black" border_mode="black")",
                                             R"(name="Clear" noinput="transparent" border_mode="repeat")",
                                             R"(name="Odd" noinput="sepia")", R"(name="Given")"})));
    RenderState render(*definition);
    render.textures = {{"Given", fakeTexture(0x99)}};  // no connection entry: connected
    const SourceConnections sources = createSourceConnections(render.state);
    struct Expected {
        uintptr_t texture;
        int connected, edge, noInput;
    };
    // Columns are texture, connected, edge mode and no-input mode, one entry per input in
    // definition order. Among the border modes, repeat is 1 and black is 3, and an input without
    // the attribute gets 0.
    const Expected expected[] = {{0, 0, 0, 0},      {kWhite, 0, 0, 2},
                                 {kBlack, 0, 3, 1}, {kTransparent, 0, 1, 3},
                                 {kWhite, 0, 0, 2}, {0x99, 1, 0, 0}};
    ASSERT_EQ(sources.sourceCount, 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(sources.sources[i].name);
        EXPECT_EQ(sources.sources[i].textureObject, expected[i].texture);
        EXPECT_EQ(sources.sources[i].isConnected, expected[i].connected);
        EXPECT_EQ(sources.sources[i].edgeMode, expected[i].edge);
        EXPECT_EQ(sources.sources[i].noInputMode, expected[i].noInput);
    }
    EXPECT_TRUE(log.contains("Required input 'Req' not connected")) << log.text();
    EXPECT_TRUE(log.contains("Using default texture for 'White' (mode=2, isConnected=false)")) << log.text();

    // An instance without default textures leaves texture 0.
    render.state.defaultTexture = [](int) -> void* { return nullptr; };
    const SourceConnections without = createSourceConnections(render.state);
    EXPECT_EQ(without.sources[1].textureObject, 0u);
    EXPECT_TRUE(log.contains("Failed to get default texture for 'White'")) << log.text();
}

// The map overrules the presence of a texture: A is reported as unconnected but keeps texture 1,
// and no default is put in its place.
TEST(KernelParamsBuilderTest, AnInputsConnectionStateComesFromTheConnectionMap) {
    const auto definition =
        parseOrFail(definitionXml(inputsXml({R"(name="A")", R"(name="B" noinput="white")"})));
    RenderState render(*definition);
    render.textures = {{"A", fakeTexture(1)}, {"B", fakeTexture(2)}};
    render.connections = {{"A", false}, {"B", true}};
    const SourceConnections sources = createSourceConnections(render.state);
    EXPECT_EQ(sources.sources[0].isConnected, 0);
    EXPECT_EQ(sources.sources[0].textureObject, 1u);
    EXPECT_EQ(sources.sources[1].isConnected, 1);
}

TEST(KernelParamsBuilderTest, AuxRoutingRebindsTheSecondInputToItsTarget) {
    LogCapture log;
    const auto definition = parseOrFail(definitionXml(
        inputsXml({R"(name="Source")", R"(name="Aux" noinput="white")", R"(name="Extra" noinput="black")"})));
    RenderState render(*definition);
    render.textures = {{"Source", fakeTexture(1)}, {"Aux", fakeTexture(2)}};
    render.connections = {{"Source", true}, {"Aux", true}, {"Extra", false}};
    render.state.auxRoutingActive = true;
    // The target is an index into the definition's inputs, counted from 0, so 2 means Extra.
    render.state.auxInput2Feeds = 2;
    // Aux's texture 2 is expected on Extra, which becomes connected, while Aux itself falls back
    // to its white default and reads as unconnected. Source is untouched.
    SourceConnections sources = createSourceConnections(render.state);
    ASSERT_EQ(sources.sourceCount, 3);
    EXPECT_EQ(sources.sources[0].textureObject, 1u);
    EXPECT_EQ(sources.sources[1].textureObject, kWhite);
    EXPECT_EQ(sources.sources[1].isConnected, 0);
    EXPECT_EQ(sources.sources[2].textureObject, 2u);
    EXPECT_EQ(sources.sources[2].isConnected, 1);
    EXPECT_TRUE(log.contains("Aux routing: 'Extra' (index 2) rebound from extra input (Input 2 feeds it)"));
    EXPECT_TRUE(log.contains("Aux routing: 'Aux' (index 1) off (Input 2 feeds source 2)")) << log.text();

    // A connected extra input turns the routing off.
    render.connections["Extra"] = true;
    render.textures["Extra"] = fakeTexture(3);
    // auxRoutingActive is still true. The connection of Extra alone makes each input keep its own
    // texture again.
    sources = createSourceConnections(render.state);
    EXPECT_EQ(sources.sources[1].textureObject, 2u);
    EXPECT_EQ(sources.sources[2].textureObject, 3u);
}

// --- Parameters ----------------------------------------------------------------------

TEST(KernelParamsBuilderTest, ScalarParametersTakeTheNextSlotOfTheirGroup) {
    // Types share groups: float and double go to floatParams, int and choice to intParams. Slots
    // follow the definition, not the sorted value map, which would put k before n and f before t.
    // The string s takes no slot in these groups.
    const auto definition = parseOrFail(
        definitionXml(R"(<parameters><parameter name="a" type="float"/><parameter name="b" type="float"/>)"
                      R"(<parameter name="n" type="int"/><parameter name="c" type="double"/>)"
                      R"(<parameter name="k" type="choice"><option value="0" label="x"/></parameter>)"
                      R"(<parameter name="t" type="bool"/><parameter name="f" type="bool"/>)"
                      R"(<parameter name="s" type="string"/></parameters>)"));
    RenderState render(*definition);
    render.values = {{"a", ParameterValue(0.5)},   {"c", ParameterValue(2.25)}, {"n", ParameterValue(-3)},
                     {"k", ParameterValue(4)},     {"t", ParameterValue(true)}, {"f", ParameterValue(false)},
                     {"s", ParameterValue("text")}};
    const AnimatedParameters p = createAnimatedParameters(render.state);
    EXPECT_EQ(p.floatCount, 2);
    EXPECT_EQ(p.floatParams[0], 0.5f);
    EXPECT_EQ(p.floatParams[1], 2.25f) << "b is missing from the value map: c moves down";
    EXPECT_EQ(p.intCount, 2);
    EXPECT_EQ(p.intParams[0], -3);
    // The value 4 is passed on as it is, although the only option declared for k has the value 0.
    EXPECT_EQ(p.intParams[1], 4);
    EXPECT_EQ(p.boolCount, 2);
    EXPECT_EQ(p.boolParams[0], 1);
    // A false bool still takes a slot and is counted, unlike a parameter with no value at all.
    EXPECT_EQ(p.boolParams[1], 0);
}

// One parameter more than fits is declared in each group: 65 for 64 float slots and 17 for 16 vec2
// slots. The last one is dropped and the count stays at the limit, so no write goes past the
// array.
TEST(KernelParamsBuilderTest, GroupsBeyondTheirLimitDropLaterParameters) {
    std::string xml = "<parameters>";
    for (int i = 0; i < 65; ++i) xml += "<parameter name=\"d" + std::to_string(i) + "\" type=\"double\"/>";
    for (int i = 0; i < 17; ++i) xml += "<parameter name=\"v" + std::to_string(i) + "\" type=\"vec2\"/>";
    const auto definition = parseOrFail(definitionXml(xml + "</parameters>"));
    RenderState render(*definition);
    for (int i = 0; i < 65; ++i) render.values["d" + std::to_string(i)] = ParameterValue(double(i));
    // Counts calls to the host reader. The limit has to be tested before the read, otherwise the
    // seventeenth vec2 would raise this to 17.
    int reads = 0;
    render.state.readVectorParameter = [&reads](const XMLEffectDefinition::ParameterDef&, double) {
        ++reads;
        return std::array<double, 4>{double(reads), 0, 0, 0};
    };
    const AnimatedParameters p = createAnimatedParameters(render.state);
    EXPECT_EQ(p.floatCount, 64);
    EXPECT_EQ(p.floatParams[63], 63.0f);
    EXPECT_EQ(p.vec2Count, 16);
    EXPECT_EQ(reads, 16) << "a full group reads no further host parameter";
}

TEST(KernelParamsBuilderTest, VectorParametersAreReadLiveAtTheRenderTime) {
    LogCapture log;
    const auto definition = parseOrFail(definitionXml(
        R"(<parameters><parameter name="bad" type="vec2"/><parameter name="pos" type="vec2"/>)"
        R"(<parameter name="dir" type="vec3"/><parameter name="tint" type="color"/>)"
        R"(<parameter name="fill" type="color_rgba"/><parameter name="broken" type="color"/></parameters>)"));
    RenderState render(*definition);
    OFX::RenderArguments args;
    args.time = 7.5;
    render.state.renderArgs = &args;
    render.values["pos"] = ParameterValue(9.0, 9.0);  // vectors do not come from the value map
    // Returning the time as the first component makes it visible in the record. The two throws
    // cover a std::exception and a type without a message: both must be caught for each parameter,
    // so that one failed read does not lose the others.
    render.state.readVectorParameter = [](const XMLEffectDefinition::ParameterDef& param, double time) {
        if (param.name == "bad") throw std::runtime_error("no such parameter");
        if (param.name == "broken") throw 42;
        return std::array<double, 4>{time, 1.0, 2.0, 3.0};
    };
    const AnimatedParameters p = createAnimatedParameters(render.state);
    // The failed read of bad takes no slot, so pos, declared second, is at index 0. Its 7.5 comes
    // from the reader and not from the 9.0 in the value map.
    EXPECT_EQ(p.vec2Count, 1);
    EXPECT_EQ(p.vec2Params[0][0], 7.5f);
    EXPECT_EQ(p.vec2Params[0][1], 1.0f);
    EXPECT_EQ(p.vec3Count, 1);
    EXPECT_EQ(p.vec3Params[0][2], 2.0f);
    EXPECT_EQ(p.colorCount, 1);
    EXPECT_EQ(p.colorParams[0][0], 7.5f);
    EXPECT_EQ(p.colorRGBACount, 1);
    // The reader returns four components for each type, and the record keeps as many as the type
    // has. The fourth, 3.0, is kept for color_rgba.
    EXPECT_EQ(p.colorRGBAParams[0][3], 3.0f);
    EXPECT_TRUE(log.contains("Failed to fetch vec2 param bad: no such parameter")) << log.text();
    // An exception that is not a std::exception has no text to log, so the message ends after the
    // colon.
    EXPECT_TRUE(log.contains("Failed to fetch color param broken: ")) << log.text();
}
