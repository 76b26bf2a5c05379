/*
 * Feeds small broken effect definitions to the parser and compares the error it reports with the
 * exact expected text. The builders at the top produce the repetitive XML, and the table in the
 * first test pairs each document with its message. Several rows contain two mistakes at once, so
 * they also fix which check runs first. The last test covers input that fails before any section
 * is read: a null pointer, malformed XML and a root that is no effect.
 */
#include "XMLEffectDefinitionTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace parser_test {
namespace {

// The one declared parameter, "p", that the ui, condition and overlay cases can refer to. A case
// that needs an unknown reference uses another name, such as "q" or "zz", so that the lookup fails
// and not the declaration.
const std::string kParam = R"(<parameters><parameter name="p" type="float"/></parameters>)";

// Builds `count` valid buffers named d0, d1 and so on, then appends `extra` as the last one. The
// fixed names let a case provoke a clash: deviceBuffers(2, ...) declares d0 and d1, so an extra
// buffer called "d1" is a duplicate. With a count of 0, the extra buffer stands alone and its own
// mistake is the one reported.
std::string deviceBuffers(int count, const std::string& extra = "") {
    std::string buffers = "<device_buffers>";
    for (int i = 0; i < count; ++i)
        buffers += R"(<buffer name="d)" + std::to_string(i) + R"(" type="float" count="1"/>)";
    return buffers + extra + "</device_buffers>";
}

// `count` overlays of one kind, each inside the previous one; the outermost is
// bound to "p".
std::string overlayChain(const std::string& kind, int count) {
    // The outermost element is opened here because it carries the param attribute, so the opening
    // loop starts at 1 and the closing loop at 0. For a count of 3 that is one opening tag plus
    // two from the loop, matched by three closing tags. A count below 1 would leave the first tag
    // unclosed.
    std::string xml = "<" + kind + R"( param="p">)";
    for (int i = 1; i < count; ++i) xml += "<" + kind + ">";
    for (int i = 0; i < count; ++i) xml += "</" + kind + ">";
    return xml;
}

// Puts the groups into a <ui> section after the declaration of "p", so a reference to "p" inside a
// group resolves and the case fails for the reason it is about.
std::string grouped(const std::string& groups) {
    return kParam + "<ui>" + groups + "</ui>";
}

// One broken document and the message it must produce; `what` appears just in the failure output.
struct ErrorCase {
    const char* what;
    std::string xml;
    // Compared as a whole, so blanks count: the reference " p " is looked up untrimmed and its
    // message has two spaces after the colon. The expected "stod" is the text of the exception
    // that std::stod throws with libstdc++, both for a word and for a number out of range such as
    // 1e999. Another standard library may word it differently.
    std::string expected;
};

class ParserErrors : public ParserLogTest {};

// Most cases go through withPipeline() so that a missing pipeline can't be the error found.
// effectXml() is used where the root attributes or the pipeline are themselves in question, or
// where two errors compete. Those competing cases fix the order of reading: root attributes come
// first, and parameters come before both the ui section and the pipeline check, even if the
// document lists ui first. Moving a section in the parser changes which message a user sees.
TEST_F(ParserErrors, EveryValidationErrorIsReportedWithItsExactText) {
    // Order matters within a section too. The buffer of type "double" also lacks a count, but its
    // type is reported. The condition on "zz" lacks an operator, and that is reported before the
    // unknown name. Eight buffers plus a second "d0" make nine, yet the duplicate is named and not
    // the excess. Ten and 20000 nested overlays both report level 9, so parsing has to stop at the
    // first level beyond 8 and not descend further. Group names are listed by byte value, which
    // puts 'Alpha' and 'Beta' before 'alpha'.
    const ErrorCase cases[] = {
        // root element
        {"no name", effectXml(kPipeline, R"(category="C")"), "Effect must have a name attribute"},
        {"empty name", effectXml(kPipeline, R"(name="" category="C")"), "Effect must have a name attribute"},
        {"no category", effectXml(kPipeline, R"(name="N")"), "Effect must have a category attribute"},
        // inputs and resources
        {"source without name", withPipeline(R"(<inputs><source label="x"/></inputs>)"),
         "Input source must have a name attribute"},
        {"texture without name or file", withPipeline(R"(<resources><texture/></resources>)"),
         "Resource texture must have a name attribute"},
        {"texture without file", withPipeline(R"(<resources><texture name="t"/></resources>)"),
         "Resource texture must have a file attribute"},
        // parameters
        {"parameter without name", withPipeline(R"(<parameters><parameter type="float"/></parameters>)"),
         "Parameter must have a name attribute"},
        {"parameter without type", withPipeline(R"(<parameters><parameter name="p" type=""/></parameters>)"),
         "Parameter must have a type attribute"},
        {"option without value",
         withPipeline(
             R"(<parameters><parameter name="c" type="choice"><option label="L"/></parameter></parameters>)"),
         "Option must have a value attribute"},
        {"component without name",
         withPipeline(
             R"(<parameters><parameter name="v" type="vec2"><component default="1"/></parameter></parameters>)"),
         "Component must have a name attribute"},
        {"packed default with a word",
         withPipeline(R"(<parameters><parameter name="c" type="color" default="1,x,0"/></parameters>)"),
         "stod"},
        {"packed default with an empty piece",
         withPipeline(R"(<parameters><parameter name="c" type="color" default="1,,0"/></parameters>)"),
         "stod"},
        {"packed min piece beyond the components",
         withPipeline(
             R"(<parameters><parameter name="v" type="vec2" default="0,0" min="0,0,a"/></parameters>)"),
         "stod"},
        {"packed default beyond the double range",
         withPipeline(R"(<parameters><parameter name="v" type="vec2" default="1e999,0"/></parameters>)"),
         "stod"},
        // ui
        {"empty top-level reference", withPipeline(kParam + "<ui><parameter></parameter></ui>"),
         "Top-level parameter reference in <ui> cannot be empty"},
        {"unknown top-level reference", withPipeline(kParam + "<ui><parameter>zz</parameter></ui>"),
         "Referenced top-level parameter does not exist: zz"},
        {"group without name", withPipeline(grouped("<group><parameter>p</parameter></group>")),
         "group must have a name attribute"},
        {"column without name",
         withPipeline(grouped(R"(<group name="G"><column><parameter>p</parameter></column></group>)")),
         "Column must have a name attribute"},
        {"empty reference", withPipeline(grouped(R"(<group name="G"><parameter/></group>)")),
         "Parameter reference cannot be empty"},
        {"reference with blanks",
         withPipeline(grouped(R"(<group name="G"><parameter> p </parameter></group>)")),
         "Referenced parameter does not exist:  p "},
        {"unknown reference in a column",
         withPipeline(
             grouped(R"(<group name="G"><column name="c"><parameter>q</parameter></column></group>)")),
         "Referenced parameter does not exist: q"},
        {"reference without parameters section",
         withPipeline(R"(<ui><group name="G"><parameter>p</parameter></group></ui>)"),
         "Referenced parameter does not exist: p"},
        {"empty group", withPipeline(grouped(R"(<group name="G" tooltip="t"/>)")),
         "group must contain either columns or direct parameter references"},
        // pages
        {"page without name", withPipeline(R"(<pages><page><top-level/></page></pages>)"),
         "<page> must have a name attribute"},
        {"empty group reference", withPipeline(R"(<pages><page name="P"><group></group></page></pages>)"),
         "<group> reference in <page> 'P' cannot be empty"},
        {"unknown group, names in byte order",
         withPipeline(grouped(R"(<group name="Beta"><parameter>p</parameter></group>)"
                              R"(<group name="Alpha"><parameter>p</parameter></group>)"
                              R"(<group name="alpha"><parameter>p</parameter></group>)") +
                      R"(<pages><page name="P"><group>Gamma</group></page></pages>)"),
         "Unknown group 'Gamma' referenced in <page> 'P'. Available groups: 'Alpha', 'Beta', 'alpha'"},
        {"unknown group without ui", withPipeline(R"(<pages><page name="P"><group>G</group></page></pages>)"),
         "Unknown group 'G' referenced in <page> 'P'. Available groups: "},
        {"unknown page element", withPipeline(R"(<pages><page name="P"><column/></page></pages>)"),
         "Unknown element <column> in <page> 'P'. Valid elements: <group>, <top-level/>"},
        // accumulation buffers
        {"accumulation buffer without name",
         withPipeline(R"(<accumulation_buffers><buffer strobe_param="p"/></accumulation_buffers>)"),
         "Accumulation buffer must have a name attribute"},
        {"duplicate accumulation buffer",
         withPipeline(R"(<accumulation_buffers><buffer name="a"/><buffer name="a"/></accumulation_buffers>)"),
         "Duplicate accumulation buffer name: a"},
        // device buffers
        {"device buffer without name", withPipeline(deviceBuffers(0, R"(<buffer type="float" count="1"/>)")),
         "Device buffer must have a name attribute"},
        {"device buffer without type", withPipeline(deviceBuffers(0, R"(<buffer name="b" count="1"/>)")),
         "Device buffer 'b' must have a type attribute"},
        {"device buffer of another type",
         withPipeline(deviceBuffers(0, R"(<buffer name="b" type="double"/>)")),
         "Device buffer 'b' has invalid type 'double'. Valid types: float, float2, float3, float4, int, "
         "uint32, "
         "uint64"},
        {"device buffer without count", withPipeline(deviceBuffers(0, R"(<buffer name="b" type="uint64"/>)")),
         "Device buffer 'b' must have a count attribute"},
        {"duplicate device buffer",
         withPipeline(deviceBuffers(2, R"(<buffer name="d1" type="int" count="image"/>)")),
         "Duplicate device buffer name: d1"},
        {"nine device buffers", withPipeline(deviceBuffers(9)), "Too many device buffers (9). Maximum is 8"},
        {"duplicate among nine device buffers",
         withPipeline(deviceBuffers(8, R"(<buffer name="d0" type="float" count="1"/>)")),
         "Duplicate device buffer name: d0"},
        // pipeline
        {"no pipeline", effectXml(kParam), "Effect must have a <pipeline> section with <process> children"},
        {"count dispatch without buffer",
         effectXml(R"(<pipeline><process><cuda file="k.cu" dispatch="count"/></process></pipeline>)"),
         "Kernel 'k.cu' has dispatch=\"count\" but no buffer attribute"},
        // identity conditions
        {"condition without parameter",
         withPipeline(kParam + R"(<identity_conditions><condition/></identity_conditions>)"),
         "Condition must have a parameter element"},
        {"condition parameter without name",
         withPipeline(
             kParam +
             R"(<identity_conditions><condition><parameter operator="equal"/></condition></identity_conditions>)"),
         "Parameter in condition must have a name attribute"},
        {"condition parameter without operator",
         withPipeline(
             kParam +
             R"(<identity_conditions><condition><parameter name="zz"/></condition></identity_conditions>)"),
         "Parameter in condition must have an operator attribute"},
        {"condition on an unknown parameter",
         withPipeline(
             kParam +
             R"(<identity_conditions><condition><parameter name="q" operator="equal"/></condition></identity_conditions>)"),
         "Referenced parameter does not exist: q"},
        // overlays
        {"overlays nested one level too deep",
         withPipeline("<overlays>" + overlayChain("vector", 10) + "</overlays>"),
         "Overlay <vector> nested too deeply (9 levels). Maximum is 8"},
        {"overlays nested thousands of levels deep",
         withPipeline("<overlays>" + overlayChain("scale2d", 20000) + "</overlays>"),
         "Overlay <scale2d> nested too deeply (9 levels). Maximum is 8"},
        {"too deep below a dropped overlay",
         withPipeline("<overlays><point>" + overlayChain("radius", 9) + "</point></overlays>"),
         "Overlay <radius> nested too deeply (9 levels). Maximum is 8"},
        // errors of earlier sections come first
        {"parameter error before the missing pipeline",
         effectXml(R"(<parameters><parameter name="p"/></parameters>)"),
         "Parameter must have a type attribute"},
        {"root error before section errors",
         effectXml(R"(<inputs><source/></inputs>)" + std::string(kPipeline), R"(category="C")"),
         "Effect must have a name attribute"},
        {"parameters read before ui whatever the document order",
         withPipeline(R"(<ui><parameter>p</parameter></ui><parameters><parameter name="p"/></parameters>)"),
         "Parameter must have a type attribute"},
    };
    // Each document is parsed on its own, and EXPECT_EQ lets the loop continue after a mismatch,
    // so one run shows all messages that changed. The XML is printed because the builders hide it
    // from the table.
    for (const ErrorCase& c : cases) EXPECT_EQ(parseError(c.xml), c.expected) << c.what << "\n" << c.xml;
}

// These inputs never reach the section checks. A null pointer and a foreign root are judged by the
// return value and the log line together, because parseFromEmbeddedXML() signals failure by
// returning false and does not throw here.
TEST_F(ParserErrors, TextThatIsNoDefinitionFailsWithItsOwnLine) {
    XMLEffectDefinition nullText;
    // The result is dropped on purpose: reading the log here means that the next newLogText()
    // returns just what the parse call wrote.
    newLogText();
    EXPECT_FALSE(nullText.parseFromEmbeddedXML(nullptr));
    EXPECT_TRUE(logged(newLogText(), "[ERROR] Embedded XML content is null"));

    // The closing tag is misspelled, so the text is not well-formed XML, and the message is the
    // XML library's own wording passed on unchanged.
    EXPECT_EQ(parseError(R"(<effect name="N" category="C"></effct>)"), "Start-end tags mismatch");

    // This text is well-formed and has a name, a category and a pipeline, so the root element's
    // name is the one thing left to reject.
    XMLEffectDefinition noEffect;
    EXPECT_FALSE(noEffect.parseFromEmbeddedXML(R"(<plugin name="N" category="C"><pipeline/></plugin>)"));
    EXPECT_TRUE(logged(newLogText(), "[ERROR] Embedded XML does not contain an effect element"));
}

}  // namespace
}  // namespace parser_test
