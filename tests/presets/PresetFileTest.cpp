// The preset file: the writer against a golden file, the reader as a table,
// and round trips of awkward texts and of numbers under a comma locale.

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "PresetTestSupport.h"
#include "definition/XMLEffectDefinition.h"
#include "presets/PresetManager.h"

namespace {

// One parameter of every definition type, plus the names and types the
// writer leaves out.
const char* const kDefinitionXml = R"(<?xml version="1.0"?>
<effect name="Preset Probe" category="Tests" version="2.5">
  <parameters>
    <parameter name="third" type="double" default="0.5"/>
    <parameter name="gain" type="float" default="1"/>
    <parameter name="count" type="int" default="2"/>
    <parameter name="mode" type="choice" default="0">
      <option value="a"/><option value="b"/><option value="c"/><option value="d"/>
    </parameter>
    <parameter name="enabled" type="bool" default="true"/>
    <parameter name="title" type="string" default="x"/>
    <parameter name="lut" type="filepath" default=""/>
    <parameter name="center" type="vec2" default="0.5,0.5"/>
    <parameter name="offset" type="vec3" default="0,0,0"/>
    <parameter name="tint" type="color" default="1,1,1"/>
    <parameter name="quad" type="vec4" default="0,0,0,0"/>
    <parameter name="overlay_rgba" type="color_rgba" default="1,1,1,1"/>
    <parameter name="falloff" type="curve"/>
    <parameter name="reset" type="pushbutton"/>
    <parameter name="preset_file" type="string"/>
    <parameter name="unset" type="double"/>
  </parameters>
  <pipeline/>
</effect>)";

// Holds a value for each parameter of the definition but "unset", followed by names the definition
// lacks. The golden file is compared byte for byte with what the writer makes of this map, so a
// change to a value or name here can need the same change there. One third has no exact decimal
// form and 1e-12 is tiny, so those two entries also pin how many digits and which notation the
// writer uses.
PresetManager::ValueMap probeValues() {
    return {
        {"third", ParameterValue(1.0 / 3.0)},
        {"gain", ParameterValue(1e-12)},
        {"count", ParameterValue(-7)},
        {"mode", ParameterValue(3)},
        {"enabled", ParameterValue(true)},
        {"title", ParameterValue("A & B <\"quoted\">")},
        {"lut", ParameterValue("/luts/film.cube")},
        {"center", ParameterValue(0.1, 0.5)},
        {"offset", ParameterValue(1.0, -2.0, 100.0)},
        {"tint", ParameterValue(0.25, 0.5, 0.75)},
        {"quad", ParameterValue(1.0, 2.0, 3.0, 4.0)},
        {"overlay_rgba", ParameterValue(0.1, 0.2, 0.3, 1.0)},
        {"falloff", ParameterValue(0.0)},
        {"reset", ParameterValue(true)},
        {"preset_file", ParameterValue("never.xml")},
        // Extra values: framework names that are skipped, others by kind.
        {"Blend", ParameterValue(0.5)},
        {"preset_name", ParameterValue("mine")},
        {"show_overlays", ParameterValue(true)},
        {"audio_stem_1", ParameterValue(2)},
        {"audio_gain_1", ParameterValue(0.75)},
        {"audio_on_1", ParameterValue(false)},
        {"audio_label", ParameterValue("kick")},
        {"aux_point", ParameterValue(1.0, 2.0)},
    };
}

// The file with its one unstable text, the creation time, replaced.
std::string maskCreated(std::string text, std::string* created) {
    const std::string open = "<created>";
    const std::size_t begin = text.find(open);
    const std::size_t end = text.find("</created>");
    // The end < begin test keeps the unsigned lengths below from wrapping when the closing tag
    // comes first. On this early return *created stays as the caller left it; the golden test
    // passes an empty string, which isTimestamp then rejects.
    if (begin == std::string::npos || end == std::string::npos || end < begin) return text;
    *created = text.substr(begin + open.size(), end - begin - open.size());
    // Has to follow the copy into *created, because it overwrites the same characters. The golden
    // file must therefore carry the word MASKED between its own created tags.
    return text.replace(begin + open.size(), end - begin - open.size(), "MASKED");
}

// Checks the form only: a 'd' in the shape stands for one digit and each other character must
// match itself. "9999-99-99T99:99:99" would pass, while a text with a trailing zone letter fails
// on its length.
bool isTimestamp(const std::string& text) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    // Equal lengths, 19 characters here, keep text[i] in range in the loop.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast is needed because isdigit has undefined behaviour for negative char values,
        // which bytes from 0x80 up can be.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    }
    return true;
}

TEST(PresetWriter, MatchesGoldenFileForEveryDefinitionType) {
    TempFolder folder;
    const auto definition = parseOrFail(kDefinitionXml);
    const std::string path = folder.path() + "/probe.xml";
    // An assertion rather than an expectation, since reading back a file that was not saved would
    // only add misleading failures.
    ASSERT_TRUE(PresetManager::savePreset(path, "Preset Probe", "2.5", probeValues(), *definition));

    std::string created;
    EXPECT_EQ(maskCreated(readFile(path), &created),
              readFile(std::string(VA_TEST_DATA_DIR) + "/golden_preset.xml"));
    EXPECT_TRUE(isTimestamp(created)) << created;
}

TEST(PresetWriter, WritesClassicNumbersUnderCommaLocale) {
    // Copied into a string because the pointer setlocale returns may refer to storage that the
    // next setlocale call overwrites.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale leaves the locale as it was, so skipping at this point needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    TempFolder folder;
    const auto definition = parseOrFail(kDefinitionXml);
    const std::string path = folder.path() + "/comma.xml";
    // The result is kept and asserted only after the locale is back: a failing ASSERT returns from
    // the test at once and would leave the comma locale set for later tests in the same process.
    const bool saved = PresetManager::savePreset(
        path, "Preset Probe", "2.5", {{"third", ParameterValue(0.5)}, {"center", ParameterValue(0.25, 1.5)}},
        *definition);
    std::string name, version;
    const auto values = PresetManager::loadPreset(path, name, version);
    // Both the save and the load have now run under the comma locale, so the checks below cover
    // writing and parsing alike.
    std::setlocale(LC_NUMERIC, previous.c_str());

    ASSERT_TRUE(saved);
    const std::string text = readFile(path);
    EXPECT_NE(text.find("value=\"0.5\""), std::string::npos) << text;
    // The comma separates components, so a decimal comma would be ambiguous: 0.25 and 1.5 would
    // come out as "0,25,1,5", which reads as four numbers.
    EXPECT_NE(text.find("value=\"0.25,1.5\""), std::string::npos) << text;
    // The definition names many more parameters, but those without a value in the map do not show
    // up after loading.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_DOUBLE_EQ(values.at("third").asDouble(), 0.5);
    float x = 0, y = 0;
    values.at("center").asVec2(x, y);
    EXPECT_FLOAT_EQ(x, 0.25f);
    EXPECT_FLOAT_EQ(y, 1.5f);
}

// What one <param> element reads back as; kind empty: the name is absent.
struct ReadCase {
    const char* element;          // one <param .../> element
    // Often differs from the type attribute: float reads back as "double", choice as "int", color
    // as "vec3", color_rgba as "vec4" and filepath as "string".
    const char* kind;             // expected ParameterValue::getType, or "" for absent
    // A bool is given as 1 or 0. The list stays empty for strings and for absent names.
    std::vector<double> numbers;  // expected payload: one number, or vector components
    const char* text;             // expected string payload for kind "string"
    // A null only turns the log check off for that row; it does not assert that nothing was
    // logged.
    const char* logLine;          // an expected log fragment, or nullptr
};

// Number rows follow the prefix rules of stod and stoi: " 2.5px" skips the blank and stops at the
// p, giving 2.5, and "3.7" read as an int stops at the dot, giving 3. Surplus vector components
// are dropped, so "1,2,3" as vec2 gives 1 and 2, but too few leave the name out. An unrecognised
// bool text such as "True" or "yes" reads as false, not as absent. stod accepts "nan" and "-inf",
// hence their separate log text.
const ReadCase kReadCases[] = {
    {R"(<param name="v" type="float" value="0.3333333333"/>)", "double", {0.3333333333}, nullptr, nullptr},
    {R"(<param name="v" type="float" value=" 2.5px"/>)", "double", {2.5}, nullptr, nullptr},
    {R"(<param name="v" type="int" value="-12"/>)", "int", {-12}, nullptr, nullptr},
    {R"(<param name="v" type="int" value="3.7"/>)", "int", {3}, nullptr, nullptr},
    {R"(<param name="v" type="choice" value="3"/>)", "int", {3}, nullptr, nullptr},
    {R"(<param name="v" type="bool" value="true"/>)", "bool", {1}, nullptr, nullptr},
    {R"(<param name="v" type="bool" value="1"/>)", "bool", {1}, nullptr, nullptr},
    {R"(<param name="v" type="bool" value="True"/>)", "bool", {0}, nullptr, nullptr},
    {R"(<param name="v" type="bool" value="yes"/>)", "bool", {0}, nullptr, nullptr},
    {R"(<param name="v" type="vec2" value="0.1000000015,0.5"/>)",
     "vec2",
     {0.1000000015, 0.5},
     nullptr,
     nullptr},
    {R"(<param name="v" type="vec2" value="1,2,3"/>)", "vec2", {1, 2}, nullptr, nullptr},
    {R"(<param name="v" type="vec2" value="1"/>)", "", {}, nullptr, nullptr},
    {R"(<param name="v" type="vec3" value="1,2"/>)", "", {}, nullptr, nullptr},
    {R"(<param name="v" type="vec3" value="1, 2,3"/>)", "vec3", {1, 2, 3}, nullptr, nullptr},
    {R"(<param name="v" type="color" value="0.25,0.5,0.75"/>)", "vec3", {0.25, 0.5, 0.75}, nullptr, nullptr},
    {R"(<param name="v" type="vec4" value="1,2,3"/>)", "", {}, nullptr, nullptr},
    {R"(<param name="v" type="color_rgba" value="1,2,3,4"/>)", "vec4", {1, 2, 3, 4}, nullptr, nullptr},
    {R"(<param name="v" type="string" value=" spaced  text "/>)", "string", {}, " spaced  text ", nullptr},
    {R"(<param name="v" type="filepath" value="/a/b.cube"/>)", "string", {}, "/a/b.cube", nullptr},
    // Types the format does not read back, and a missing type, are left out silently.
    {R"(<param name="v" type="curve" value=""/>)", "", {}, nullptr, nullptr},
    {R"(<param name="v" value="1"/>)", "", {}, nullptr, nullptr},
    {R"(<param name="v" type="Float" value="1"/>)", "", {}, nullptr, nullptr},
    // Unreadable numbers are left out with a line naming the conversion.
    {R"(<param name="v" type="float" value="abc"/>)",
     "",
     {},
     nullptr,
     "Failed to parse preset param 'v': stod"},
    {R"(<param name="v" type="float" value=""/>)", "", {}, nullptr, "Failed to parse preset param 'v': stod"},
    {R"(<param name="v" type="float" value="1e999"/>)",
     "",
     {},
     nullptr,
     "Failed to parse preset param 'v': stod"},
    {R"(<param name="v" type="float" value="nan"/>)",
     "",
     {},
     nullptr,
     "Failed to parse preset param 'v': not a finite number"},
    {R"(<param name="v" type="float" value="-inf"/>)",
     "",
     {},
     nullptr,
     "Failed to parse preset param 'v': not a finite number"},
    {R"(<param name="v" type="vec2" value="0.5,NaN"/>)",
     "",
     {},
     nullptr,
     "Failed to parse preset param 'v': not a finite number"},
    {R"(<param name="v" type="vec3" value="1,x,3"/>)",
     "",
     {},
     nullptr,
     "Failed to parse preset param 'v': stod"},
    {R"(<param name="v" type="int" value="99999999999"/>)",
     "",
     {},
     nullptr,
     "Failed to parse preset param 'v': stoi"},
    {R"(<param name="v" type="choice" value="none"/>)",
     "",
     {},
     nullptr,
     "Failed to parse preset param 'v': stoi"},
};

// The text goes in unescaped, so callers pass finished elements, one or several. The effect "E"
// and version "1" are fixed here, and the duplicate-name test relies on them.
std::string presetWith(const std::string& params) {
    return "<?xml version=\"1.0\" "
           "encoding=\"UTF-8\"?>\n<preset><meta><effect>E</effect><version>1</version></meta>"
           "<parameters>" +
           params + "</parameters></preset>";
}

TEST(PresetReader, ConvertsEachTypeAsTheFormatSays) {
    TempFolder folder;
    const std::string path = folder.path() + "/case.xml";
    for (const ReadCase& c : kReadCases) {
        // All rows fail on the same source lines, so the trace is what tells which element was
        // being read.
        SCOPED_TRACE(c.element);
        writeFile(path, presetWith(c.element));
        // A fresh capture for each row keeps a line logged for an earlier row from satisfying this
        // one.
        LogCapture log;
        std::string name, version;
        const auto values = PresetManager::loadPreset(path, name, version);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        }
        if (std::string(c.kind).empty()) {
            EXPECT_TRUE(values.empty());
            continue;
        }
        // Guards the at() below, which would throw for a missing name. A failure here ends the
        // whole test, so the remaining rows are not run.
        ASSERT_EQ(values.count("v"), 1u);
        const ParameterValue& value = values.at("v");
        ASSERT_EQ(value.getType(), c.kind);
        // Made a string so that the comparisons below compare characters and not pointers.
        const std::string kind = c.kind;
        if (kind == "double") {
            EXPECT_DOUBLE_EQ(value.asDouble(), c.numbers[0]);
        } else if (kind == "int") {
            EXPECT_EQ(value.asInt(), static_cast<int>(c.numbers[0]));
        } else if (kind == "bool") {
            EXPECT_EQ(value.asBool(), c.numbers[0] != 0);
        } else if (kind == "string") {
            EXPECT_EQ(value.asString(), c.text);
        } else {
            // Vectors of two, three and four components are all read through asVec4. Only as many
            // components as the row lists are compared, so what asVec4 puts in the others is not
            // checked; a row may list at most four.
            float v[4] = {0, 0, 0, 0};
            value.asVec4(v[0], v[1], v[2], v[3]);
            for (std::size_t i = 0; i < c.numbers.size(); ++i)
                EXPECT_FLOAT_EQ(v[i], static_cast<float>(c.numbers[i]));
        }
    }
}

// Six elements go in and two values come out: the 5 has no name, the 6 has an empty one, b cannot
// be parsed, and the second a replaces the first.
TEST(PresetReader, KeepsTheLaterOfTwoNamesAndSkipsNamelessOnes) {
    TempFolder folder;
    const std::string path = folder.path() + "/dup.xml";
    writeFile(path,
              presetWith(
                  R"(<param name="a" type="int" value="1"/><param type="int" value="5"/>)"
                  R"(<param name="" type="int" value="6"/><param name="b" type="float" value="x"/>)"
                  R"(<param name="a" type="float" value="2.5"/><param name="c" type="bool" value="true"/>)"));
    LogCapture log;
    // Starting from "old" proves that loading overwrites both outputs with the file's meta texts.
    std::string name = "old", version = "old";
    const auto values = PresetManager::loadPreset(path, name, version);
    EXPECT_EQ(name, "E");
    EXPECT_EQ(version, "1");
    ASSERT_EQ(values.size(), 2u);
    // The later element replaces the type along with the value: a was an int of 1 and ends as a
    // double of 2.5.
    EXPECT_EQ(values.at("a").getType(), "double");
    EXPECT_DOUBLE_EQ(values.at("a").asDouble(), 2.5);
    EXPECT_TRUE(values.at("c").asBool());
    // The logged count is that of the values returned, not of the elements in the file.
    EXPECT_TRUE(log.contains("Preset loaded: " + path + " (2 parameters)")) << log.text();
}

// Each file the reader cannot use: the log line of the format, and the
// reason the user is given.
TEST(PresetReader, ReportsFilesItCannotUse) {
    TempFolder folder;
    const std::string fifo = folder.path() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string big = folder.path() + "/big.xml";
    writeFile(big, "");
    // One byte above the limit, so the test sits right at the boundary. The file must exist before
    // truncate can extend it. The expected reason spells out both sizes, so a new limit means
    // editing that row too.
    ASSERT_EQ(truncate(big.c_str(), PresetManager::kMaxPresetFileBytes + 1), 0);  // sparse
    struct Case {
        const char* file;     // file name; content below, or none when null
        const char* content;  // nullptr: the file is as made above, or missing
        const char* logLine;
        const char* reason;  // after the path
    } cases[] = {
        {"missing.xml", nullptr, "Failed to load preset file: ", ": No such file or directory"},
        {"broken.xml", "<preset><parameters>",
         "Failed to load preset file: ", " is not well-formed XML (Start-end tags mismatch at byte 19)"},
        {"other.xml", "<settings><parameters/></settings>",
         "Invalid preset file (no <preset> root): ", " has no <preset> root element"},
        {"empty.xml", "<preset><parameters/></preset>", "Preset loaded: ", " holds no values"},
        // A folder or a FIFO where the file should be reads like an unreadable
        // file, without blocking on the FIFO; a huge file is refused by its
        // size before it is read.
        {"", nullptr, "Failed to load preset file: ", " is not a regular file"},
        {"fifo.xml", nullptr, "Failed to load preset file: ", " is not a regular file"},
        {"big.xml", nullptr, "Failed to load preset file: ",
         " holds 16777217 bytes, more than the 16777216 bytes a preset file may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // An empty file name selects the folder itself, without a trailing slash, because the log
        // line and the reason are both expected to contain exactly this path.
        const std::string path = *c.file ? folder.path() + "/" + c.file : folder.path();
        if (c.content) writeFile(path, c.content);
        LogCapture log;
        std::string name = "keep", version = "keep", reason;
        // An empty map alone does not tell failure from success: empty.xml is logged as loaded and
        // still returns nothing, so the reason is what separates the cases.
        EXPECT_TRUE(PresetManager::loadPreset(path, name, version, &reason).empty());
        // Leaves out broken.xml and empty.xml, whose contents have a preset tag; for the other
        // five cases the outputs must stay untouched. The null check matters because a std::string
        // cannot be built from a null pointer.
        if (std::string(c.content ? c.content : "").find("<preset>") == std::string::npos) {
            EXPECT_EQ(name, "keep");
            EXPECT_EQ(version, "keep");
        }
        EXPECT_TRUE(log.contains(c.logLine + path)) << log.text();
        // Full equality pins even the parser's offset: the content of broken.xml is 20 bytes long,
        // and byte 19, counted from 0, is its last. Editing that content changes the number.
        EXPECT_EQ(reason, path + c.reason);
    }
}

TEST(PresetReader, ReadsMetaWithoutParametersAndParametersWithoutMeta) {
    TempFolder folder;
    const std::string metaOnly = folder.path() + "/meta.xml";
    writeFile(metaOnly, "<preset><meta><effect>Other Effect</effect></meta></preset>");
    LogCapture log;
    std::string name = "x", version = "x";
    EXPECT_TRUE(PresetManager::loadPreset(metaOnly, name, version).empty());
    EXPECT_EQ(name, "Other Effect");
    // Once a meta element is present both outputs are set, so the earlier "x" does not survive
    // even though the file has no version.
    EXPECT_EQ(version, "");  // a missing child reads as the empty text
    EXPECT_TRUE(log.contains("Preset loaded: " + metaOnly + " (0 parameters)")) << log.text();

    const std::string paramsOnly = folder.path() + "/params.xml";
    writeFile(paramsOnly,
              R"(<preset><parameters><param name="n" type="int" value="4"/></parameters></preset>)");
    // Reset because the first load changed both; without a meta element they must come back as
    // they are.
    name = "kept";
    version = "kept";
    const auto values = PresetManager::loadPreset(paramsOnly, name, version);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(version, "kept");
}

TEST(PresetRoundTrip, KeepsSpecialCharactersAndUtf8) {
    TempFolder folder;
    const auto definition = parseOrFail(kDefinitionXml);
    const std::string title = "Grüße ✓ <tag> & \"quotes\" 'apostrophes' ]]> 日本";
    // Not a name in the definition, so this entry also shows that a parameter's name, not just its
    // value, is escaped.
    const std::string extraName = "note <ü&>";
    const std::string effect = "Effekt & <Ü> \"Ω\"";
    const PresetManager::ValueMap values = {
        {"title", ParameterValue(title)},
        {"lut", ParameterValue("/pfad mit leerzeichen/ä.cube")},
        {extraName, ParameterValue("zweite Zeile\tmit Tab")},
    };
    // Quotes, ampersands and angle brackets are legal in POSIX file names, and the path must reach
    // the file system without any XML escaping.
    const std::string path = folder.path() + "/Grüße & <more>.xml";
    ASSERT_TRUE(PresetManager::savePreset(path, effect, "v1 \"beta\"", values, *definition));

    std::string name, version;
    const auto read = PresetManager::loadPreset(path, name, version);
    EXPECT_EQ(name, effect);
    EXPECT_EQ(version, "v1 \"beta\"");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read.at("title").asString(), title);
    EXPECT_EQ(read.at("lut").asString(), "/pfad mit leerzeichen/ä.cube");
    // XML attribute normalization turns a raw tab into a space, so the tab survives only when
    // written as a character reference.
    EXPECT_EQ(read.at(extraName).asString(), "zweite Zeile\tmit Tab");
}

// Control characters other than tab, line feed and carriage return cannot
// stand in an XML 1.0 document, not even as character references: they are
// dropped with a line naming the parameter, so every file stays well-formed.
TEST(PresetRoundTrip, DropsWhatXmlCannotHoldAndKeepsTabsAndLineEnds) {
    TempFolder folder;
    const auto definition = parseOrFail(kDefinitionXml);
    // An array, so that sizeof covers the text past the embedded nul, where a plain C string would
    // end. EF BF BF encodes U+FFFF, which XML 1.0 excludes, and FF never occurs in valid UTF-8.
    const char title[] = "bell\x07, nul\0, esc\x1B, \xEF\xBF\xBF, bad \xFF.";
    const PresetManager::ValueMap values = {
        {"title", ParameterValue(std::string(title, sizeof title - 1))},
        {"lut", ParameterValue("tab\tline\ncr\r")},
        {"note", ParameterValue("\x01")},
    };
    const std::string path = folder.path() + "/controls.xml";
    LogCapture log;
    // Dropping characters is a warning only, so the save still succeeds.
    ASSERT_TRUE(PresetManager::savePreset(path, "Preset Probe", "2.5", values, *definition));
    EXPECT_TRUE(
        log.contains("[ERROR] WARNING: Preset parameter 'title': characters a preset file cannot hold were "
                     "dropped from its text\n"))
        << log.text();
    EXPECT_TRUE(log.contains("[ERROR] WARNING: Preset parameter 'note': characters")) << log.text();
    EXPECT_FALSE(log.contains("parameter 'lut'")) << log.text();
    // No character reference but those of the tab and the line ends, and no
    // control character but the layout's own.
    std::string file = readFile(path);
    // Removes one occurrence of each reference, so a second copy of any of them is caught by the
    // search for "&#" below. The position is asserted first because erasing at npos would throw.
    for (const std::string allowed : {"&#09;", "&#10;", "&#13;"}) {
        const std::size_t at = file.find(allowed);
        ASSERT_NE(at, std::string::npos) << allowed << "\n" << file;
        file.erase(at, allowed.size());
    }
    EXPECT_EQ(file.find("&#"), std::string::npos) << file;
    // The cast keeps bytes from 0x80 up from counting as negative. A raw carriage return fails
    // here, since it may appear only as a reference.
    for (char c : file)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') << int(c);

    std::string name, version;
    const auto read = PresetManager::loadPreset(path, name, version);
    // Each bad character vanishes without a substitute: the three bytes of U+FFFF leave nothing
    // between two separators, hence ", ,".
    EXPECT_EQ(read.at("title").asString(), "bell, nul, esc, , bad .");
    EXPECT_EQ(read.at("lut").asString(), "tab\tline\ncr\r");
    // A text that loses all its characters is still written and reads back as empty; were the name
    // absent, at() would throw.
    EXPECT_EQ(read.at("note").asString(), "");
}

}  // namespace
