// The two layouts of the parameter manager and its failure results, read back
// from the headless host's parameters and from the log.

#include "plugin/XMLParameterManager.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XMLManagerTestHost.h"

namespace manager_test {
namespace {

using Names = std::vector<std::string>;
using Types = std::vector<std::string>;

// Makes a list of n equal types, by default floats, which take one row of a column each. The
// parentheses matter: they choose the constructor that takes a count and a value. n must not be
// negative, as the cast would turn it into a huge count.
Types many(int n, const std::string& type = "float") {
    return Types(static_cast<std::size_t>(n), type);
}

// Builds definition text: parameters p0, p1, ... are made as groups and
// top-level blocks reference them.
class DefinitionText {
  public:
    // A group G<n> (n from 1) referencing fresh parameters of these types;
    // returns the group's name.
    std::string group(const Types& types, const std::string& attributes = "") {
        // The counter moves only here. A group written through rawUI does not advance it, so such
        // a group needs a name that no later call will produce.
        const std::string name = "G" + std::to_string(++groups_);
        // The attributes are pasted in as they are, so the caller writes them as XML, for example
        // open="false".
        ui_ += "<group name=\"" + name + "\" " + attributes + ">";
        // One step does two things: fresh() adds the definition to the parameter section and
        // returns the name, and the reference to that name goes into the group.
        for (const std::string& type : types) ui_ += reference(fresh(type));
        ui_ += "</group>";
        return name;
    }
    // Top-level references to fresh parameters of these types.
    void topLevel(const Types& types) {
        // The references land between the groups in call order, but a page shows them only where
        // it lists "top".
        for (const std::string& type : types) ui_ += reference(fresh(type));
    }
    // Free XML inside <ui> and <parameters>, for the unusual cases.
    void rawUI(const std::string& xml) { ui_ += xml; }
    // Does not advance the p counter and makes no reference; a test that wants the parameter shown
    // adds one itself.
    void rawParameter(const std::string& xml) { parameters_ += xml; }
    // A page with items "top" or group names.
    void page(const std::string& name, const Names& items) {
        // Groups are given by name, as returned by group(). The item "top" is reserved for the
        // top-level block, so no group of that name can be listed.
        pages_ += "<page name=\"" + name + "\">";
        for (const std::string& item : items)
            pages_ += item == "top" ? "<top-level/>" : "<group>" + item + "</group>";
        pages_ += "</page>";
    }
    // Defines a parameter without referencing it. Called on its own, it gives a parameter that
    // belongs to no group and no page.
    std::string fresh(const std::string& type) {
        const std::string name = "p" + std::to_string(next_++);
        parameters_ += "<parameter name=\"" + name + "\" type=\"" + type + "\"/>";
        return name;
    }
    // Static, so tests can also build references to names they made up themselves.
    static std::string reference(const std::string& name) { return "<parameter>" + name + "</parameter>"; }

    // Assembles the text anew on each call and changes nothing in the builder. The <pages> element
    // is left out when no page was added, which is the form the legacy tests use.
    std::unique_ptr<XMLEffectDefinition> parse() const {
        return parser_test::parseOrFail(
            parser_test::withPipeline("<parameters>" + parameters_ + "</parameters><ui>" + ui_ + "</ui>" +
                                      (pages_.empty() ? std::string() : "<pages>" + pages_ + "</pages>")));
    }

  private:
    std::string parameters_;
    std::string ui_;
    std::string pages_;
    // Used before it is increased, so parameters start at p0, while the group counter is increased
    // first and starts at G1.
    int next_ = 0;
    int groups_ = 0;
};

// GoogleTest builds a new fixture for each test, so host, manager and page map start empty every
// time. Tests that loop over a table use a host and map of their own for each row but share this
// manager, so nothing a row expects may depend on what the manager did in an earlier one.
class ParameterLayout : public ManagerLogTest {
  protected:
    // The children come back in the order they were added. A page that does not exist fails the
    // test inside props().
    Names pageChildren(const std::string& page) {
        return host.props(page).getStrings(kOfxParamPropPageChild);
    }
    // Reads the name of the parent. To prove that a parameter was given no parent, the tests ask
    // wrote() instead.
    std::string parent(const std::string& param) { return host.props(param).getString(kOfxParamPropParent); }
    bool defined(const std::string& name) { return host.param(name) != nullptr; }

    // A test may create further hosts while this one lives. Each saves the suite pointers it finds
    // and puts them back when destroyed, so the inner host must end before the outer one, as
    // scoping ensures.
    DescriptorHost host;
    XMLParameterManager manager;
    XMLParameterManager::PageMap pages;
};

// --- Legacy layout ---------------------------------------------------------

TEST_F(ParameterLayout, LegacyPutsEveryGroupOnMainAndLeavesTopLevelUnparented) {
    DefinitionText xml;
    xml.topLevel({"float"});                                        // p0
    xml.group({"float", "bool"}, R"(tooltip="Tip" open="false")");  // p1, p2
    // This group makes no new parameters but takes p1 and p2 from G1 again, one of them through a
    // column, to show what happens when two groups claim the same parameter. Its name is written
    // by hand, since the builder's counter has only reached G1.
    xml.rawUI(R"(<group name="G2"><column name="c"><parameter>p2</parameter></column>)"
              R"(<parameter>p1</parameter></group>)");
    const auto definition = xml.parse();

    ASSERT_TRUE(manager.createParameters(*definition, host.descriptor(), pages));
    // The size is checked before the lookup by key, because looking up a missing key in a standard
    // map would add an entry.
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_NE(pages["Main"], nullptr);
    // With an empty map, createParameters makes the page "Main" first and then the parameters in
    // definition order. No group exists yet: groups come from organizeUI, which therefore has to
    // run second.
    EXPECT_EQ(host.definedNames(), (Names{"Main", "p0", "p1", "p2"}));
    ASSERT_TRUE(manager.organizeUI(*definition, host.descriptor(), pages));

    // Only the groups become children of the page; the top-level p0 is not listed.
    EXPECT_EQ(pageChildren("Main"), (Names{"_grp_G1", "_grp_G2"}));
    EXPECT_EQ(host.props("Main").getString(kOfxPropLabel), "Main");
    EXPECT_EQ(host.props("_grp_G1").getString(kOfxPropLabel), "G1");
    EXPECT_EQ(host.props("_grp_G1").getString(kOfxParamPropHint), "Tip");
    EXPECT_EQ(host.props("_grp_G1").getInts(kOfxParamPropGroupOpen), std::vector<int>{0});
    // A group without a tooltip gets no hint written, but its open state is set and defaults to
    // open.
    EXPECT_FALSE(host.wrote("_grp_G2", kOfxParamPropHint));
    EXPECT_EQ(host.props("_grp_G2").getInts(kOfxParamPropGroupOpen), std::vector<int>{1});
    // A parameter referenced by two groups ends under the later one.
    EXPECT_EQ(parent("p1"), "_grp_G2");
    EXPECT_EQ(parent("p2"), "_grp_G2");
    EXPECT_FALSE(host.wrote("p0", kOfxParamPropParent));
    const std::string log = newLogText();
    // The total counts references, not distinct parameters: p1 and p2 count once for each group,
    // giving 4, and the top-level p0 is not counted.
    EXPECT_TRUE(logged(log, "[DEBUG] Created 2 UI groups with 4 total parameters")) << log;
}

// A map that already holds pages stops createParameters from adding "Main". All groups then go to
// the first page, here "Aaa", and "Zzz" stays in the map unused.
TEST_F(ParameterLayout, LegacyUsesTheFirstPageOfAMapThatHoldsPages) {
    DefinitionText xml;
    xml.group({"float"});
    const auto definition = xml.parse();
    pages["Aaa"] = manager.createPage("Aaa", host.descriptor());
    pages["Zzz"] = manager.createPage("Zzz", host.descriptor());

    ASSERT_TRUE(manager.createParameters(*definition, host.descriptor(), pages));
    ASSERT_TRUE(manager.organizeUI(*definition, host.descriptor(), pages));
    EXPECT_FALSE(defined("Main"));
    EXPECT_EQ(pages.size(), 2u);
    EXPECT_EQ(pageChildren("Aaa"), Names{"_grp_G1"});
}

// An unknown type costs only its own parameter: createParameters still returns true, and
// organizeUI passes over the gap it leaves in the group.
TEST_F(ParameterLayout, LegacySkipsUnsupportedTypesWithAWarningOnStandardError) {
    DefinitionText xml;
    xml.group({"vec4", "float", "widget"});  // p0, p1, p2
    const auto definition = xml.parse();

    testing::internal::CaptureStderr();
    // The result is kept and the capture ended before anything is asserted, so a failing assertion
    // cannot leave standard error captured.
    const bool created = manager.createParameters(*definition, host.descriptor(), pages);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(created);
    EXPECT_EQ(errors,
              "Warning: Unsupported parameter type: vec4\nWarning: Unsupported parameter type: widget\n");
    EXPECT_FALSE(defined("p0"));
    EXPECT_FALSE(defined("p2"));

    // Drops what createParameters logged, so that the text read below comes from organizeUI alone.
    newLogText();
    ASSERT_TRUE(manager.organizeUI(*definition, host.descriptor(), pages));
    EXPECT_EQ(parent("p1"), "_grp_G1");
    const std::string log = newLogText();
    EXPECT_TRUE(logged(log, "[DEBUG] Parameter not found: p0")) << log;
    // The group has three references, but only p1 was found, so the total is 1.
    EXPECT_TRUE(logged(log, "[DEBUG] Created 1 UI groups with 1 total parameters")) << log;
}

// A key repeated within the definition is not a collision: both entries are processed and the
// later default, 2, is what remains. This differs from a key that something outside the definition
// has taken, which fails the layout, as a test below shows.
TEST_F(ParameterLayout, LegacyDefinesAKeyGivenTwiceAgain) {
    DefinitionText xml;
    xml.rawParameter(R"(<parameter name="twin" type="float" default="1"/>)");
    xml.rawParameter(R"(<parameter name="twin" type="float" default="2"/>)");
    xml.rawUI(DefinitionText::reference("twin"));
    const auto definition = xml.parse();
    ASSERT_TRUE(manager.createParameters(*definition, host.descriptor(), pages));
    EXPECT_EQ(host.props("twin").getDoubles(kOfxParamPropDefault), std::vector<double>{2});
}

// --- Paged layout ----------------------------------------------------------

TEST_F(ParameterLayout, PagesArePaddedToWholeTabsWithOverflowPages) {
    // A column holds five scalar rows, a group starts a new column, and six columns make a tab. So
    // 12 scalars need 3 columns and 3 of padding. A vec2 takes more than the one row left after
    // four scalars and moves to the next column as a whole. Two choices fill a column, so ten of
    // them take 5, and the single float in the next group makes 6. 35 scalars take 7 columns,
    // which is padded to 12. An empty page stays at 0 and gets no padding.
    const struct {
        const char* what;
        std::vector<Types> groups;  // one page "P" listing these groups
        std::string pageLine;
        Names children;  // of "P"
        bool overflow;   // "P (2)" exists
    } cases[] = {
        {"12 scalars in one group",
         {many(12)},
         "  Page 'P': 3 columns used, padding to 6 (3 padding cols, 1 Flame tab)",
         {"_grp_G1", "_pad_0", "_pad_1", "_pad_2"},
         false},
        {"five 1s fit one column, a vec2 after four scalars opens the next",
         {many(5), {"float", "float", "float", "float", "vec2"}},
         "  Page 'P': 3 columns used, padding to 6 (3 padding cols, 1 Flame tab)",
         {"_grp_G1", "_grp_G2", "_pad_0", "_pad_1", "_pad_2"},
         false},
        {"7 columns take two tabs",
         {many(35)},
         "  Page 'P': 7 columns used, padding to 12 (5 padding cols, 2 Flame tabs)",
         {"_grp_G1", "_pad_0", "_pad_1", "_pad_2", "_pad_3", "_pad_4"},
         true},
        {"exactly 6 columns",
         {many(10, "choice"), many(1)},
         "  Page 'P': 6 columns used, padding to 6 (0 padding cols, 1 Flame tab)",
         {"_grp_G1", "_grp_G2"},
         false},
        {"an empty page",
         {},
         "  Page 'P': 0 columns used, padding to 0 (0 padding cols, 0 Flame tab)",
         {},
         false},
    };
    for (const auto& c : cases) {
        DescriptorHost caseHost;
        XMLParameterManager::PageMap casePages;
        DefinitionText xml;
        Names items;
        // The builder is new for each row, so the group names start at G1 again.
        for (const Types& types : c.groups) items.push_back(xml.group(types));
        xml.page("P", items);
        const auto definition = xml.parse();
        // Discards what earlier rows logged; otherwise a page line from one of them could satisfy
        // the check for this row.
        newLogText();
        ASSERT_TRUE(manager.createAndOrganizeWithPages(*definition, caseHost.descriptor(), casePages))
            << c.what;
        const std::string log = newLogText();
        EXPECT_TRUE(logged(log, "[INFO] " + c.pageLine)) << c.what << "\n" << log;
        // The page's own groups come first and the padding last. Every padded row expects
        // numbering from _pad_0 although the manager is shared, so the count starts again with
        // each call.
        EXPECT_EQ(caseHost.props("P").getStrings(kOfxParamPropPageChild), c.children) << c.what;
        EXPECT_EQ(caseHost.param("P (2)") != nullptr, c.overflow) << c.what;
        // Uses count() because indexing would add the entry it is looking for.
        EXPECT_EQ(casePages.count("P (2)"), c.overflow ? 1u : 0u) << c.what;
        // The overflow page stands for the second tab. It is defined, labelled and entered in the
        // map but gets no children: all groups and all padding stay on "P".
        if (c.overflow) {
            EXPECT_TRUE(logged(log, "[INFO]     Overflow page 'P (2)' for tab 2 of 2")) << log;
            EXPECT_FALSE(caseHost.wrote("P (2)", kOfxParamPropPageChild));
            EXPECT_EQ(caseHost.props("P (2)").getString(kOfxPropLabel), "P (2)");
        }
    }
}

// The padding number runs on over the pages of one call, since the names must be unique within the
// effect. Each page has 3 columns (15 scalars fill three, 11 start a third) and so needs 3 more:
// _pad_0 to _pad_2 go to the first page and _pad_3 to _pad_5 to the second.
TEST_F(ParameterLayout, PaddingColumnsAreNumberedAcrossPagesAndHoldFiveDisabledBooleans) {
    DefinitionText xml;
    const std::string first = xml.group(many(15));   // 3 columns
    const std::string second = xml.group(many(11));  // 3 columns
    xml.page("One", {first});
    xml.page("Two", {second});
    const auto definition = xml.parse();
    ASSERT_TRUE(manager.createAndOrganizeWithPages(*definition, host.descriptor(), pages));

    EXPECT_EQ(pageChildren("One"), (Names{"_grp_G1", "_pad_0", "_pad_1", "_pad_2"}));
    EXPECT_EQ(pageChildren("Two"), (Names{"_grp_G2", "_pad_3", "_pad_4", "_pad_5"}));
    // The first padding group of the second page stands for all of them: its labels are a single
    // space, and it is closed and disabled.
    const ofxhost::PropertySet& group = host.props("_pad_3");
    EXPECT_EQ(host.param("_pad_3")->type(), kOfxParamTypeGroup);
    EXPECT_EQ(group.getString(kOfxPropLabel), " ");
    EXPECT_EQ(group.getString(kOfxPropShortLabel), " ");
    EXPECT_EQ(group.getString(kOfxPropLongLabel), " ");
    EXPECT_EQ(group.getInts(kOfxParamPropGroupOpen), std::vector<int>{0});
    EXPECT_EQ(group.getInts(kOfxParamPropEnabled), std::vector<int>{0});
    // Padding made by this call is disabled but not hidden. The earlier paged form, tested further
    // down, does set the secret property.
    EXPECT_FALSE(host.wrote("_pad_3", kOfxParamPropSecret));
    // Five rows, as many as a column holds, each a disabled boolean labelled with a space and
    // named after its group and row.
    for (int row = 0; row < 5; ++row) {
        const std::string name = "_pad_3_" + std::to_string(row);
        ASSERT_NE(host.param(name), nullptr) << name;
        EXPECT_EQ(host.param(name)->type(), kOfxParamTypeBoolean);
        EXPECT_EQ(parent(name), "_pad_3");
        EXPECT_EQ(host.props(name).getString(kOfxPropLabel), " ");
        EXPECT_EQ(host.props(name).getInts(kOfxParamPropDefault), std::vector<int>{0});
        EXPECT_EQ(host.props(name).getInts(kOfxParamPropEnabled), std::vector<int>{0});
    }
    // The numbering ends where it should: no sixth row, and no seventh padding group for the two
    // pages.
    EXPECT_FALSE(defined("_pad_3_5"));
    EXPECT_FALSE(defined("_pad_6"));
    // Definition order: page, its group and parameters, then the padding.
    const Names order = host.definedNames();
    // Gives a name's place in the definition order, so the checks below can compare two names.
    const auto at = [&](const std::string& n) {
        return std::find(order.begin(), order.end(), n) - order.begin();
    };
    // p14 is the last parameter of G1 and _pad_2_4 the last row of the first page's padding, so
    // these three checks together show that a page is finished, padding included, before the next
    // one is defined.
    EXPECT_LT(at("One"), at("_grp_G1"));
    EXPECT_LT(at("p14"), at("_pad_0"));
    EXPECT_LT(at("_pad_2_4"), at("Two"));
}

// The count adds one tab for Settings to those of the user's pages. Four pages give 5 and a plain
// line; five give 6, which is more than 5 and adds the warning.
TEST_F(ParameterLayout, TheTotalTabLineWarnsFromSixTabsWithTheSettingsTab) {
    const struct {
        int userPages;
        std::string line;
    } cases[] = {
        {4, "  Total Flame tabs: 5 (user: 4 + Settings: 1)"},
        {5, "  Total Flame tabs: 6 (user: 5 + Settings: 1) WARNING: >5 tabs triggers Flame dropdown mode!"},
    };
    for (const auto& c : cases) {
        DescriptorHost caseHost;
        XMLParameterManager::PageMap casePages;
        DefinitionText xml;
        // One float needs one column and is padded to one tab, so the number of pages equals the
        // number of user tabs.
        for (int i = 0; i < c.userPages; ++i) xml.page("Page" + std::to_string(i), {xml.group(many(1))});
        const auto definition = xml.parse();
        newLogText();
        ASSERT_TRUE(manager.createAndOrganizeWithPages(*definition, caseHost.descriptor(), casePages));
        const std::string log = newLogText();
        EXPECT_TRUE(logged(log, "[INFO] " + c.line)) << log;
    }
}

// The pages decide the order of creation, not the order of the <ui> section: G1 is written first
// but sits on the second page, so it is made last.
TEST_F(ParameterLayout, PagedCreatesEachReferencedParameterOnceInPageOrder) {
    DefinitionText xml;
    const std::string later = xml.group({"float", "int"});  // G1: p0, p1
    xml.topLevel({"bool"});                                 // p2
    // p0 is now referenced twice, top-level on the first page and inside G1 on the second, which
    // tests that it is defined only once.
    xml.rawUI(DefinitionText::reference("p0"));             // p0 also top-level
    const std::string earlier = xml.group({"choice"});      // G2: p3
    xml.page("First", {earlier, "top"});
    xml.page("Second", {later});
    const auto definition = xml.parse();
    ASSERT_TRUE(manager.createAndOrganizeWithPages(*definition, host.descriptor(), pages));

    const auto withoutPadding = [](Names names) {
        // Finding the prefix at position 0 is a test for "starts with". The list is taken by
        // value, so the names read from the host stay as they are.
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n.rfind("_pad_", 0) == 0; }),
                    names.end());
        return names;
    };
    // p0 is created where it is first met, at the top level of "First". When G1 comes up on
    // "Second" only p1 is still missing.
    EXPECT_EQ(withoutPadding(host.definedNames()),
              (Names{"First", "_grp_G2", "p3", "p2", "p0", "Second", "_grp_G1", "p1"}));
    // p0 stays a child of the first page although the later reference also gives it G1 as its
    // parent.
    EXPECT_EQ(withoutPadding(pageChildren("First")), (Names{"_grp_G2", "p2", "p0"}));
    EXPECT_EQ(parent("p0"), "_grp_G1");
    EXPECT_FALSE(host.wrote("p2", kOfxParamPropParent));
    EXPECT_EQ(pages.size(), 2u);
    // The map holds the same page object that the descriptor returns for that name.
    EXPECT_EQ(pages["First"], host.descriptor().getParamDescriptor("First"));
}

// Two different reasons keep a parameter out: p1 is referenced but its type is unknown, while p2
// and p3 have a valid type but no page leads to them. All are logged as errors, yet the call
// succeeds.
TEST_F(ParameterLayout, PagedLeavesOutAndReportsParametersNoPageReaches) {
    DefinitionText xml;
    const std::string shown = xml.group({"float", "vec4"});  // p0, p1 (unsupported)
    xml.group({"float"});                                    // G2 (p2) is on no page
    xml.fresh("int");                                        // p3 is in no group
    xml.page("P", {shown});
    const auto definition = xml.parse();
    newLogText();
    ASSERT_TRUE(manager.createAndOrganizeWithPages(*definition, host.descriptor(), pages));
    const std::string log = newLogText();

    EXPECT_TRUE(defined("p0"));
    EXPECT_FALSE(defined("p1"));
    EXPECT_FALSE(defined("p2"));
    EXPECT_FALSE(defined("p3"));
    // A group that is listed on no page is not created either.
    EXPECT_FALSE(defined("_grp_G2"));
    EXPECT_TRUE(logged(log, "[ERROR] Unsupported parameter type 'vec4' for param 'p1'")) << log;
    for (const char* name : {"p2", "p3"})
        EXPECT_TRUE(logged(log, std::string("[ERROR] WARNING: Parameter '") + name +
                                    "' defined in <parameters> but not referenced in any <ui> group or "
                                    "top-level — not created!"))
            << log;
    // The 2 stands for p2 and p3. The unsupported p1 is not among them because it is referenced.
    EXPECT_TRUE(logged(
        log,
        "[ERROR] WARNING: 2 parameters not referenced in <ui> groups. They will not appear in the plugin!"))
        << log;
    EXPECT_TRUE(
        logged(log, "[INFO] XMLParameterManager::createAndOrganizeWithPages completed (2 params defined)"))
        << log;
}

// The older form needs three steps in order: create the pages, create the parameters, then place
// them. Parameters that were not created are logged and passed over, and the call still succeeds.
TEST_F(ParameterLayout, TheEarlierPagedFormPlacesExistingParametersAndHidesItsPadding) {
    DefinitionText xml;
    xml.topLevel({"vec4", "float"});              // p0 (unsupported), p1
    const std::string g = xml.group({"widget"});  // p2 (unsupported)
    xml.page("P", {g, "top"});
    const auto definition = xml.parse();
    // The page has to be in the map under its definition name before the other two calls. Since
    // the map is then not empty, createParameters adds no "Main".
    pages["P"] = manager.createPage("P", host.descriptor());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(manager.createParameters(*definition, host.descriptor(), pages));
    testing::internal::GetCapturedStderr();

    newLogText();
    ASSERT_TRUE(manager.organizeUIWithPages(*definition, host.descriptor(), pages));
    const std::string log = newLogText();
    // The top-level p1 becomes a direct child of the page, after the group. The two used columns
    // are the group and the top-level block, so 4 of padding bring the page to 6.
    EXPECT_EQ(pageChildren("P"), (Names{"_grp_G1", "p1", "_pad_0", "_pad_1", "_pad_2", "_pad_3"}));
    // In this form both the padding groups and their rows are hidden as well as disabled.
    EXPECT_EQ(host.props("_pad_0").getInts(kOfxParamPropSecret), std::vector<int>{1});
    EXPECT_EQ(host.props("_pad_0_4").getInts(kOfxParamPropSecret), std::vector<int>{1});
    EXPECT_EQ(host.props("_pad_0_4").getInts(kOfxParamPropEnabled), std::vector<int>{0});
    EXPECT_TRUE(logged(log, "[DEBUG] Parameter not found: p2")) << log;
    EXPECT_TRUE(logged(log, "[DEBUG] Top-level parameter not found: p0")) << log;
    EXPECT_TRUE(logged(log, "[INFO]   Page 'P': 2 columns used, padding to 6 (4 padding cols, 1 Flame tab)"))
        << log;
    EXPECT_TRUE(logged(log, "[INFO] XMLParameterManager::organizeUIWithPages completed successfully")) << log;

    // The pages must be in the map already.
    XMLParameterManager::PageMap none;
    newLogText();
    // A page missing from the map is a failure here, reported by the false result and a log line
    // naming the page; this form does not create it.
    EXPECT_FALSE(manager.organizeUIWithPages(*definition, host.descriptor(), none));
    EXPECT_TRUE(logged(newLogText(), "[ERROR] ERROR in organizeUIWithPages: Page 'P' has not been defined"));
}

// Neither parameter is created, but a page and a group do exist under the same keys. A lookup by
// name alone would find those instead, and the page or group would then be placed as if it were
// the parameter, for example the group inside itself.
TEST_F(ParameterLayout, AnUnsupportedParameterNamedLikeAPageOrGroupMovesNothing) {
    DefinitionText xml;
    xml.rawParameter(R"(<parameter name="P" type="vec4"/><parameter name="_grp_G" type="vec4"/>)");
    xml.rawUI(R"(<group name="G"><parameter>P</parameter><parameter>_grp_G</parameter></group>)");
    xml.rawUI(DefinitionText::reference("P"));
    xml.page("P", {"G", "top"});
    const auto definition = xml.parse();
    // Succeeds because an unsupported parameter defines nothing and so takes no key. A supported
    // one named "P" fails, as the table of collisions below shows.
    ASSERT_TRUE(manager.createAndOrganizeWithPages(*definition, host.descriptor(), pages));
    // The page is not listed as its own child, although the top-level block refers to "P".
    EXPECT_EQ(pageChildren("P"), (Names{"_grp_G", "_pad_0", "_pad_1", "_pad_2", "_pad_3"}));
    EXPECT_FALSE(host.wrote("P", kOfxParamPropParent));
    EXPECT_FALSE(host.wrote("_grp_G", kOfxParamPropParent));

    // The legacy layout runs on the same definition with a host of its own, since the first host
    // already holds the page and the group.
    DescriptorHost legacyHost;
    XMLParameterManager::PageMap legacyPages;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(manager.createParameters(*definition, legacyHost.descriptor(), legacyPages));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(manager.organizeUI(*definition, legacyHost.descriptor(), legacyPages));
    EXPECT_FALSE(legacyHost.wrote("_grp_G", kOfxParamPropParent));
}

// --- Failures --------------------------------------------------------------

TEST_F(ParameterLayout, AKeyTakenByTheFrameworkFailsTheLegacyLayoutAndLeavesTheFrameworkParameterAlone) {
    // Stands for a parameter defined before the manager runs. The definition then asks for the
    // same key and the same kind, which must still be refused.
    OFX::ChoiceParamDescriptor* menu = host.descriptor().defineChoiceParam("preset_list");
    menu->appendOption("(no presets found)");
    DefinitionText xml;
    xml.rawParameter(R"(<parameter name="preset_list" type="choice"><option value="x"/></parameter>)");
    xml.rawUI(DefinitionText::reference("preset_list"));
    const auto definition = xml.parse();

    newLogText();
    testing::internal::CaptureStderr();
    // Kept in a variable so that the capture is closed before the result is checked.
    const bool created = manager.createParameters(*definition, host.descriptor(), pages);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(created);
    // The same reason goes both to standard error and to the log, where only the level tag is
    // added in front.
    const std::string reason = "Cannot define parameter 'preset_list': the key is already in use";
    EXPECT_EQ(errors, "Error creating parameters: " + reason + "\n");
    EXPECT_TRUE(logged(newLogText(), "[ERROR] Error creating parameters: " + reason));
    // The refusal comes before any write: the option "x" was not appended and no label was set on
    // the existing parameter.
    EXPECT_EQ(host.props("preset_list").getStrings(kOfxParamPropChoiceOption), Names{"(no presets found)"});
    EXPECT_FALSE(host.wrote("preset_list", kOfxPropLabel));
}

// Every failure has to end in a false result and a log line, and no exception may reach the
// caller. The single parameter fills one column, so the paged rows need five padding groups,
// _pad_0 to _pad_4, and the keys _pad_0 and _pad_1_2 are sure to be wanted.
TEST_F(ParameterLayout, CollisionsAndRefusalsEndInAFalseResultWithALogLine) {
    const struct {
        const char* what;
        const char* parameter;  // one parameter, on the page P in the paged cases
        bool paged;
        const char* hostDefines;  // a parameter the host holds already, "" for none
        const char* reason;       // expected inside the failure line
    } cases[] = {
        {"a definition key that names a padding column", R"(<parameter name="_pad_0" type="bool"/>)", true,
         "", "Cannot define parameter '_pad_0': the key is already in use"},
        {"a definition key that names a padding row", R"(<parameter name="_pad_1_2" type="bool"/>)", true, "",
         "Cannot define parameter '_pad_1_2': the key is already in use"},
        {"a definition key that names a page", R"(<parameter name="P" type="float"/>)", true, "",
         "Cannot define parameter 'P': the key is already in use"},
        {"a definition key that names its group", R"(<parameter name="_grp_G" type="int"/>)", false, "",
         "Cannot define group '_grp_G': the key is taken by a parameter of another kind"},
        {"a define that the host refuses", R"(<parameter name="x" type="float"/>)", true, "x", "x"},
        {"a define that the host refuses, legacy", R"(<parameter name="x" type="float"/>)", false, "x", "x"},
    };
    for (const auto& c : cases) {
        DescriptorHost caseHost;
        XMLParameterManager::PageMap casePages;
        // Defines the parameter in the host directly, past the support library's descriptor, so
        // the clash shows only when the host refuses the define. An empty text means there is
        // nothing to define.
        if (*c.hostDefines) caseHost.node().params().define(kOfxParamTypeDouble, c.hostDefines);
        DefinitionText xml;
        xml.rawParameter(c.parameter);
        // 17 is the length of the text before the name, from the tag's start through the opening
        // quote, so each row must begin in exactly that form. The name runs to the next quote, for
        // example _pad_0.
        const std::string name =
            std::string(c.parameter).substr(17, std::string(c.parameter).find('"', 17) - 17);
        xml.rawUI("<group name=\"G\">" + DefinitionText::reference(name) + "</group>");
        xml.page("P", {"G"});
        const auto definition = xml.parse();
        newLogText();
        testing::internal::CaptureStderr();
        bool result;
        // The legacy layout needs two calls, and organizeUI is not reached when createParameters
        // has already failed.
        if (c.paged) {
            result = manager.createAndOrganizeWithPages(*definition, caseHost.descriptor(), casePages);
        } else {
            result = manager.createParameters(*definition, caseHost.descriptor(), casePages) &&
                     manager.organizeUI(*definition, caseHost.descriptor(), casePages);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(result) << c.what;
        const std::string log = newLogText();
        // The prefix shows which step failed. In the legacy rows a define refused by the host
        // fails createParameters, while the clash with the group's key appears only in organizeUI,
        // where the groups are made.
        const std::string prefix = c.paged          ? "[ERROR] ERROR in createAndOrganizeWithPages: "
                                   : *c.hostDefines ? "[ERROR] Error creating parameters: "
                                                    : "[ERROR] ERROR in organizeUI: ";
        const std::string::size_type at = log.find(prefix);
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << log;
        // Looks for the reason only between the prefix and the end of that line. The reason "x" is
        // a single letter and would be found almost anywhere in the whole log.
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(c.reason), std::string::npos) << c.what << "\n"
                                                                                             << log;
    }
}

// The definition holds p0, a float, and p1, the curve. One curve that cannot be made fails the
// whole layout, unlike an unknown type, which is only left out.
TEST_F(ParameterLayout, ACurveOnAHostWithoutTheParametricSuiteFailsBothLayouts) {
    DefinitionText xml;
    xml.page("P", {xml.group({"float", "curve"})});
    const auto definition = xml.parse();
    // Must come after the host is built, since its constructor sets this pointer. The fixture's
    // host puts back the original pointer when it is destroyed.
    OFX::Private::gParametricParameterSuite = nullptr;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(manager.createParameters(*definition, host.descriptor(), pages));
    testing::internal::GetCapturedStderr();
    DescriptorHost pagedHost;
    // Cleared a second time because building pagedHost has just set the pointer again.
    OFX::Private::gParametricParameterSuite = nullptr;
    XMLParameterManager::PageMap pagedPages;
    newLogText();
    EXPECT_FALSE(manager.createAndOrganizeWithPages(*definition, pagedHost.descriptor(), pagedPages));
    // Only the prefix is checked, as the rest of the message is not fixed by this test.
    EXPECT_NE(newLogText().find("[ERROR] ERROR in createAndOrganizeWithPages: "), std::string::npos);
    // The curve must not be left behind half made in the host.
    EXPECT_EQ(pagedHost.param("p1"), nullptr);
}

}  // namespace
}  // namespace manager_test
