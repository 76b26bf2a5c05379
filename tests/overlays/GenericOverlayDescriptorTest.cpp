// The overlay registry and what the generic interact takes from it.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "GenericInteractTestSupport.h"

namespace {

using interacttest::GenericInteractTest;
using Registry = OFX::OverlayDefinitionRegistry;
using OverlayDef = XMLEffectDefinition::OverlayDef;

// Builds count entries whose params run p0, p1 and so on, so a list's size and one param name are
// enough to tell which registration it came from.
std::vector<OverlayDef> points(int count) {
    std::vector<OverlayDef> list(count);
    for (int i = 0; i < count; ++i) list[i].param = "p" + std::to_string(i);
    return list;
}

// A name without an entry yields a null list, not an empty one, so callers have to test the result
// before using it; the coordinate system has no such marker and simply reads as UV. The registry
// is shared by the whole process, so no test may register this name.
TEST(OverlayDefinitionRegistryTest, UnregisteredNamesHaveNoListAndTheUvSystem) {
    const Registry& registry = Registry::getInstance();
    EXPECT_EQ(registry.getOverlays("Never Registered"), nullptr);
    EXPECT_EQ(registry.getCoordSystem("Never Registered"), XMLEffectDefinition::COORD_UV);
}

TEST(OverlayDefinitionRegistryTest, ARegistrationReplacesTheEntryButNotAListInUse) {
    Registry& registry = Registry::getInstance();
    registry.registerOverlays("Replaced", points(3), XMLEffectDefinition::COORD_CENTERED_ASPECT);
    // Taken before the second registration and read after it: replacing the entry must leave this
    // list with its three items, the last one still p2.
    const auto held = registry.getOverlays("Replaced");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(registry.getCoordSystem("Replaced"), XMLEffectDefinition::COORD_CENTERED_ASPECT);

    registry.registerOverlays("Replaced", points(1), XMLEffectDefinition::COORD_UV);
    ASSERT_EQ(held->size(), 3u);
    EXPECT_EQ((*held)[2].param, "p2");
    ASSERT_NE(registry.getOverlays("Replaced"), nullptr);
    EXPECT_EQ(registry.getOverlays("Replaced")->size(), 1u);
    EXPECT_EQ(registry.getCoordSystem("Replaced"), XMLEffectDefinition::COORD_UV);

    registry.setActiveEffect("Replaced");
    EXPECT_EQ(registry.getActiveEffect(), "Replaced");
}

// A host may describe on one thread while an interact reads on another.
TEST(OverlayDefinitionRegistryTest, RegistrationsAndReadsMayRunOnDifferentThreads) {
    Registry& registry = Registry::getInstance();
    // Registered before the writer starts, so a null list in the loop below can only mean that a
    // replacement left a gap.
    registry.registerOverlays("Threaded", points(2), XMLEffectDefinition::COORD_UV);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            // Odd rounds register two entries and even rounds four. With the two registered up
            // front, any other size seen by the reader would be a half-made list.
            registry.registerOverlays("Threaded", points(i % 2 ? 2 : 4), XMLEffectDefinition::COORD_CENTERED);
            registry.setActiveEffect(i % 2 ? "Threaded" : "Threaded Too");
        }
        done = true;
    });
    while (!done) {
        const auto list = registry.getOverlays("Threaded");
        if (!list) {
            // Breaks out instead of using a fatal assertion, which would return with the thread
            // still joinable and so terminate the program.
            ADD_FAILURE() << "the entry vanished";
            break;
        }
        EXPECT_TRUE(list->size() == 2 || list->size() == 4) << list->size();
        (void)registry.getActiveEffect();
    }
    writer.join();
    // The last round is i = 499, an odd number, so the name left behind is "Threaded".
    EXPECT_EQ(registry.getActiveEffect(), "Threaded");
}

using GenericOverlayInteractTest = GenericInteractTest;

// Describing the effect again replaces its list for new interacts; an
// interact that already made its manager keeps its overlays.
TEST_F(GenericOverlayInteractTest, AnInteractKeepsTheOverlaysOfItsFirstDraw) {
    std::vector<interacttest::HostParam> params = interacttest::overlayParams();
    start("manager.xml", params, 640, 360, "Described Twice");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // The first draw makes the manager; its call count is what the draw after the second
    // registration has to match.
    const size_t drawnCalls = interact->lastDraw().calls().size();

    Registry::getInstance().registerOverlays("Described Twice", {}, XMLEffectDefinition::COORD_UV);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    EXPECT_EQ(interact->lastDraw().calls().size(), drawnCalls);

    // A fresh interact for the same effect picks up the empty list, so it draws nothing and leaves
    // the action to the host.
    useInteract(&OFX::InteractMainEntry<OFX::GenericOverlayDescriptor>::overlayMain);
    EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);
    EXPECT_TRUE(interact->lastDraw().calls().empty());
}

TEST_F(GenericOverlayInteractTest, ConstructionAndDestructionAreLogged) {
    LogReader log(interacttest::logPath());
    start("manager.xml", interacttest::overlayParams(), 640, 360, "Logged Interact");
    EXPECT_NE(log.text().find("[INFO] GenericOverlayInteract constructor\n"), std::string::npos);
    // Destroys the interact while its effect still exists, so the destructor line must be in the
    // log by the next statement.
    interact.reset();
    EXPECT_NE(log.text().find("[INFO] GenericOverlayInteract destructor\n"), std::string::npos);
}

}  // namespace
