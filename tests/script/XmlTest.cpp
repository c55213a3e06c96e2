// dulmo's XML writer: the layout of a report and the escaping of what
// libraries and scripts put into its texts.
#include "script/Xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Xml, LaysOutElementsWithTextChildrenOrNeither) {
  TXmlElement root("testsuites");
  root.Attribute("name", "dulmo run");
  root.Attribute("tests", 2ULL);
  TXmlElement& suite = root.Child("testsuite");
  suite.Attribute("name", "a.dls");
  suite.Child("testcase").Attribute("name", "passes");
  TXmlElement& failing = suite.Child("testcase");
  TXmlElement& failure = failing.Child("failure");
  failure.Attribute("message", "");
  failure.Text("");
  root.Child("empty");
  EXPECT_EQ(root.Document(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<testsuites name=\"dulmo run\" tests=\"2\">\n"
                             "  <testsuite name=\"a.dls\">\n"
                             "    <testcase name=\"passes\" />\n"
                             "    <testcase>\n"
                             "      <failure message=\"\"></failure>\n"
                             "    </testcase>\n"
                             "  </testsuite>\n"
                             "  <empty />\n"
                             "</testsuites>\n");
}

TEST(Xml, EscapesWhatXmlReservesInAttributesAndText) {
  struct TCase {
    std::string given;
    std::string attribute; // as written between the quotes
    std::string text;      // as written between the tags
  };
  const TCase cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a<b>c&d", "a&lt;b>c&amp;d", "a&lt;b&gt;c&amp;d"},
      {"say \"x\" 'y'", "say &quot;x&quot; 'y'", "say \"x\" 'y'"},
      // Line ends and tabs stay in text; in an attribute a reader would
      // turn them into blanks.
      {"a\tb\nc\rd", "a&#09;b&#10;c&#13;d", "a\tb\nc\rd"},
      {std::string("\x01\x1f", 2), "&#01;&#31;", "&#01;&#31;"},
      {"\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac"}, // UTF-8 as it is
      {"", "", ""},
  };
  for (const TCase& c : cases) {
    TXmlElement element("e");
    element.Attribute("v", c.given);
    element.Text(c.given);
    EXPECT_EQ(element.Document(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e v=\"" +
                                      c.attribute + "\">" + c.text + "</e>\n")
        << c.given;
  }
}

} // namespace
