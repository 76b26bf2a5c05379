/*
 * Checks how parameter rows are packed into columns and how groups are then packed into pages. The
 * ColumnPacking tests fix the lower step, from parameter types to row weights to column counts,
 * and the PageSynthesis tests fix the upper one, where those counts decide which page a group
 * lands on. Definitions are generated by layoutXml() from lists of types, and describePages()
 * turns the resulting pages into one line of text to compare. Pages are synthesized by an explicit
 * call after parsing, and pages given in the XML take precedence.
 */
#include "definition/ColumnPacking.h"

#include "XMLEffectDefinitionTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parser_test {
namespace {

using Def = XMLEffectDefinition;
using Types = std::vector<std::string>;

// n parameters of one type.
Types many(int n, const std::string& type = "float") {
    return Types(static_cast<std::size_t>(n), type);
}

// A definition whose top-level references and groups (named G1, G2, ...)
// reference fresh parameters of the given types, in order.
std::string layoutXml(const Types& topLevel, const std::vector<Types>& groups,
                      const std::string& pages = "") {
    std::string parameters;
    int next = 0;
    // Declares a new parameter as a side effect and returns the reference to it, so declarations
    // and references stay in step. The counter is shared by the top-level list and the groups: one
    // top-level type and a group of two give p0 at the top and p1 and p2 in G1.
    auto reference = [&](const std::string& type) {
        const std::string name = "p" + std::to_string(next++);
        parameters += R"(<parameter name=")" + name + R"(" type=")" + type + R"("/>)";
        return "<parameter>" + name + "</parameter>";
    };
    std::string ui;
    for (const std::string& type : topLevel) ui += reference(type);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        ui += R"(<group name="G)" + std::to_string(g + 1) + R"(">)";
        // A group with neither columns nor references is a parse error, so an empty type list gets
        // a column without references instead.
        if (groups[g].empty()) ui += R"(<column name="empty"/>)";
        for (const std::string& type : groups[g]) ui += reference(type);
        ui += "</group>";
    }
    return withPipeline("<parameters>" + parameters + "</parameters><ui>" + ui + "</ui>" + pages);
}

// Pages as "Name: item item | Name: item", items "top" or a group name.
std::string describePages(const Def& definition) {
    // A page without items still prints its name and colon, as in "Blank:", so it can't be
    // confused with a page that is absent.
    std::string text;
    for (const Def::UIPageDef& page : definition.getUIPages()) {
        if (!text.empty()) text += " | ";
        text += page.name + ":";
        for (const Def::UIPageItemDef& item : page.items)
            text += " " + (item.kind == Def::PageItemKind::TopLevelBlock ? "top" : item.groupName);
    }
    return text;
}

// Columns are filled in order and never revisited: a weight that would take the current column
// above 5 opens a new one. Five weights of 2 give 2 + 2, 2 + 2 and 2, which is 3 columns although
// the sum of 10 would fit into two. Sixteen 1s give 5, 5, 5 and 1.
TEST(ColumnPacking, WeightsFillColumnsOfFiveRowsInOrder) {
    const struct {
        std::vector<int> weights;
        int columns;
    } cases[] = {
        {{}, 0},
        {{1, 1, 1, 1, 1}, 1},
        {{1, 1, 1, 1, 2}, 2},  // the 2 does not fit after four 1s
        {{2, 1, 1, 1, 1}, 2},  // a choice and four floats: 2 + 1 + 1 + 1 = 5, then 1
        {{2, 2, 2, 2, 2}, 3},  // five vec2: two per column
        {{1, 1, 1, 1, 1, 1}, 2},
        {std::vector<int>(16, 1), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(ColumnPacking::columnsForWeights(c.weights), c.columns);
}

// A name that isn't declared still weighs one row, so callers get a usable weight without checking
// the name first.
TEST(ColumnPacking, RowWeightFollowsTheParameterType) {
    auto definition = parseOrFail(withPipeline(
        R"(<parameters><parameter name="v" type="vec2"/><parameter name="c" type="choice"/>)"
        R"(<parameter name="v3" type="vec3"/><parameter name="C" type="Choice"/></parameters>)"));
    EXPECT_EQ(ColumnPacking::rowWeight(*definition, "v"), 2);
    EXPECT_EQ(ColumnPacking::rowWeight(*definition, "c"), 2);
    EXPECT_EQ(ColumnPacking::rowWeight(*definition, "v3"), 1);
    EXPECT_EQ(ColumnPacking::rowWeight(*definition, "C"), 1);  // type words are case-sensitive
    EXPECT_EQ(ColumnPacking::rowWeight(*definition, "missing"), 1);
}

TEST(ColumnPacking, GroupColumnsCountEveryReferenceAsOneList) {
    auto definition = parseOrFail(withPipeline(
        R"(<parameters><parameter name="c" type="choice"/><parameter name="v" type="vec2"/>)"
        R"(<parameter name="f" type="float"/></parameters>)"
        R"(<ui><group name="split"><column name="a"><parameter>f</parameter><parameter>f</parameter></column>)"
        R"(<column name="b"><parameter>c</parameter></column><parameter>v</parameter></group>)"
        R"(<group name="none"><column name="a"/></group></ui>)"));
    const std::vector<Def::UIGroupDef>& groups = definition->getUIGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(ColumnPacking::groupColumns(*definition, groups[0]),
              2);  // 1 + 1 + 2, then 2: the own split is ignored
    // A group takes at least one column, although columnsForWeights() gives 0 for an empty list.
    // The top-level block has no such minimum, and without references it takes no space on a page.
    EXPECT_EQ(ColumnPacking::groupColumns(*definition, groups[1]), 1);  // no references
    EXPECT_EQ(ColumnPacking::topLevelColumns(*definition), 0);
    EXPECT_EQ(ColumnPacking::rowWeight(*definition, "v"), 2);
    EXPECT_EQ(ColumnPacking::rowWeight(*definition, "unknown"), 1);
}

class PageSynthesis : public ParserLogTest {};

// The first case has 1 top-level column, then 1 for three floats, 1 for four and 4 for sixteen: 7
// in total, so G3 moves on. With twelve floats G3 needs 3, and the sum is exactly 6. Fifteen
// choices fit two to a column and take 8 columns, where single rows would take 3 and leave room
// for G2. A group wider than a page is not split, and when it comes first no empty Main page
// precedes it.
TEST_F(PageSynthesis, GroupsArePackedIntoPagesOfSixColumns) {
    const struct {
        const char* what;
        Types topLevel;
        std::vector<Types> groups;
        std::string pages;
    } cases[] = {
        {"third group of 16 floats moves on",
         many(1),
         {many(3), many(4), many(16)},
         "Main: top G1 G2 | Page 2: G3"},
        {"12 floats fill Main exactly", many(1), {many(3), many(4), many(12)}, "Main: top G1 G2 G3"},
        {"seven one-column groups",
         {},
         std::vector<Types>(7, many(1)),
         "Main: G1 G2 G3 G4 G5 G6 | Page 2: G7"},
        {"an empty group counts one column", {}, {many(30), Types()}, "Main: G1 | Page 2: G2"},
        {"choices and vec2 count two rows", {}, {many(15, "choice"), many(1)}, "Main: G1 | Page 2: G2"},
        {"an oversized group stands alone",
         {},
         {many(1), many(35), many(1)},
         "Main: G1 | Page 2: G2 | Page 3: G3"},
        {"an oversized first group", {}, {many(35), many(1)}, "Main: G1 | Page 2: G2"},
        {"top-level references only", many(2), {}, "Main: top"},
        {"nothing to lay out", {}, {}, ""},
    };
    for (const auto& c : cases) {
        auto definition = parseOrFail(layoutXml(c.topLevel, c.groups));
        definition->synthesizeDefaultPages();
        EXPECT_EQ(describePages(*definition), c.pages) << c.what;
    }
}

TEST_F(PageSynthesis, LogsEachPageAndLeavesGivenPagesAlone) {
    auto definition = parseOrFail(layoutXml(many(1), {many(3), many(4), many(16)}));
    newLogText();
    definition->synthesizeDefaultPages();
    // The column count in the log includes the top-level block, which the group count leaves out:
    // 1 + 1 + 1 is 3 columns for two groups. The excerpt is matched as one block, so the order of
    // the lines and their spacing are fixed too.
    EXPECT_NE(newLogText().find("[INFO] synthesizeDefaultPages: auto-generating page layout from 3 groups\n"
                                "[INFO]   Synthesized page 'Main' with 3 group(s), 3 columns\n"
                                "[INFO]   Synthesized page 'Page 2' with 1 group(s), 4 columns\n"
                                "[INFO] synthesizeDefaultPages: created 2 page(s) from 3 groups\n"),
              std::string::npos);

    // G1 is on no given page and must stay that way: synthesis does not add forgotten groups to an
    // explicit layout.
    auto given = parseOrFail(
        layoutXml({}, {many(1), many(1)}, R"(<pages><page name="Only"><group>G2</group></page></pages>)"));
    newLogText();
    given->synthesizeDefaultPages();
    EXPECT_EQ(describePages(*given), "Only: G2");
    EXPECT_EQ(newLogText().find("synthesizeDefaultPages"), std::string::npos);

    // Without top-level references and groups the call creates no page and logs nothing, so
    // hasUIPages() stays false.
    auto empty = parseOrFail(withPipeline(""));
    empty->synthesizeDefaultPages();
    EXPECT_FALSE(empty->hasUIPages());
    EXPECT_EQ(newLogText().find("synthesizeDefaultPages"), std::string::npos);
}

// A group may be listed twice on one page and both entries are kept. The comment node is skipped,
// and the attribute and text of <top-level> have no effect.
TEST_F(PageSynthesis, ParsedPagesKeepEveryItemInOrder) {
    newLogText();
    auto definition = parseOrFail(layoutXml(
        many(1), {many(1), many(1)},
        R"(<pages><page name="A"><group>G2</group><!-- note --><top-level ignored="1">x</top-level><group>G1</group>)"
        R"(<group>G2</group></page><page name="Blank"/></pages>)"));
    EXPECT_EQ(describePages(*definition), "A: G2 top G1 G2 | Blank:");
    const std::string log = newLogText();
    EXPECT_TRUE(logged(log, "[INFO]   Page 'A': 4 items"));
    EXPECT_TRUE(logged(log, "[INFO]   Page 'Blank': 0 items"));
    EXPECT_TRUE(logged(log, "[INFO] XMLEffectDefinition::parsePages completed, parsed 2 pages"));
}

}  // namespace
}  // namespace parser_test
