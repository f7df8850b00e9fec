// The logic's XML readers (the schema, the named rules' programs) bound the nesting of
// the texts they take: the parser recurses once per level, so a text nested deeper than
// any real one is refused as damaged, with the place of the first level too deep, and is
// never parsed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "logic/schema/schema.h"
#include "logic/schema/xml_load.h"

namespace {

// `depth` levels of elements: the reader's own outer element, then `inner` down to the
// deepest, each closed in turn.
std::string nested(const std::string& outer, size_t depth) {
  std::string s = "<" + outer + ">";
  s.reserve(7 * depth + 2 * outer.size() + 8);
  for (size_t i = 1; i < depth; ++i) s += "<a>";
  for (size_t i = 1; i < depth; ++i) s += "</a>";
  return s + "</" + outer + ">";
}

// Where the (kXmlMaxNesting + 1)-th level opens in nested(outer, ...).
size_t firstTooDeep(const std::string& outer) { return outer.size() + 2 + 3 * (kXmlMaxNesting - 1); }

TEST(XmlNesting, EachReaderRefusesTextsNestedPastItsLimitWherever) {
  struct Reader {
    const char* name;
    const char* outer;
    XmlLoadStatus (*load)(std::string_view);
  } readers[] = {
      {"config/schema.xml", "SchemaDataSet", [](std::string_view t) { return loadSchema(t); }},
      {"a named rule's program", "s", [](std::string_view t) { return NamedRule::add("deep", "", t); }},
  };
  const size_t depths[] = {3, kXmlMaxNesting, kXmlMaxNesting + 1, 30'000, 1'000'000};
  for (const Reader& r : readers) {
    for (const size_t depth : depths) {
      SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(depth) + " levels");
      const XmlLoadStatus st = r.load(nested(r.outer, depth));
      if (depth <= kXmlMaxNesting) {
        EXPECT_TRUE(st.ok) << st.message;
      } else {
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.message, "elements nested deeper than 256 levels");
        EXPECT_EQ(st.offset, firstTooDeep(r.outer));
      }
    }
  }
  // Refused, the schema holds nothing, and the rule was not added.
  ASSERT_NE(schemaDataSet(), nullptr);
  EXPECT_TRUE(schemaDataSet()->nodes.empty());
  resetNamedRules();
  EXPECT_FALSE(NamedRule::add("deep", "", nested("s", 1'000'000)).ok);
  EXPECT_EQ(findNamedRuleByName("deep"), nullptr);
  resetLogicFormulaState();
}

// The deepest element of a parsed document (1 for a lone root; 0 without elements).
size_t parsedDepth(rapidxml::xml_node<char>* node) {
  size_t most = 0;
  for (auto* c = node->first_node(); c; c = c->next_sibling())
    if (c->type() == rapidxml::node_element) most = std::max(most, 1 + parsedDepth(c));
  return most;
}

// The walk counts the levels the parser enters, and no others: what only looks like an
// element (in a comment, CDATA, an attribute's value, the document type) opens none, a
// closing tag or a whole element ends its own, and an element the text leaves open still
// counts up to where the parser would stop. Each text passes at the depth the parser
// finds in it, and one level less stops at its deepest element's "<".
TEST(XmlNesting, TheWalkCountsTheLevelsTheParserEnters) {
  struct Case {
    const char* what;
    std::string text;  // its first element at the deepest level is the one named z
    size_t depth;
  } cases[] = {
      {"whole elements", "<a><b/><b><z/></b></a>", 3},
      {"siblings", "<a><b></b><b></b><b><z></z></b></a>", 3},
      {"closing tags with blanks", "<a><b></b \n><b><z></z ></b></a>", 3},
      {"a comment", "<a><!-- <b><c><d> --><z></z></a>", 2},
      {"CDATA", "<a><![CDATA[<b><c><d>]]><b/><b><z/></b></a>", 3},
      {"attribute values", "<a x='<b><c>' y=\"<d>\"><z q = '>'></z></a>", 2},
      {"declaration, PI, document type",
       "<?xml version='1.0'?><?pi <b>?><!DOCTYPE a [<!ELEMENT a (b)><!-- [<b>] -->]><a><z></z></a>", 2},
      {"another <! node", "<a><!ENTITY <b> ><z></z></a>", 2},
      {"character data", "<a>x &lt; y<z>z</z>\n</a>", 2},
      {"a byte order mark", "\xEF\xBB\xBF<a><z></z></a>", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> buffer(c.text.begin(), c.text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> doc;
    ASSERT_NO_THROW(doc.parse<rapidxml::parse_default>(buffer.data()));
    ASSERT_EQ(parsedDepth(&doc), c.depth);
    EXPECT_EQ(xmlNestingPastLimit(c.text, c.depth), std::string_view::npos);
    EXPECT_EQ(xmlNestingPastLimit(c.text, c.depth - 1), c.text.find("<z"));
    EXPECT_EQ(xmlNestingPastLimit(c.text, 0), c.text.find("<a"));
  }

  // Texts the parser stops on: the levels before the stop count, none after it.
  struct Broken {
    const char* what;
    std::string text;
    size_t tooDeepAt;  // with the limit 2
  } broken[] = {
      {"left open", "<a>x<b>y<c>z<d>", 8},
      {"a second root", "<a/><b><c><d>", 10},
      {"an unquoted attribute before", "<a><b x=1><c><d>", std::string_view::npos},
      {"an unclosed comment before", "<a><!-- <b><c><d>", std::string_view::npos},
      {"a zero byte before", std::string("<a><b>\0<c><d>", 13), std::string_view::npos},
      {"text outside the root before", "x<a><b><c>", std::string_view::npos},
  };
  for (const Broken& b : broken) EXPECT_EQ(xmlNestingPastLimit(b.text, 2), b.tooDeepAt) << b.what;
}

}  // namespace
