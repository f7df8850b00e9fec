/*
 * Feeds text with embedded script snippets through TranslateTextTags and compares the UTF-8 result
 * with the expected text. The VM and the captured `output` come from the shared fixture, so a test
 * clears `output` before checking the next report.
 */
#include <gtest/gtest.h>

#include <string>

#include "interface/script/script_text.h"
#include "interface/text/markup.h"
#include "script_fixture.h"

namespace {

using script_test::ScriptTest;

// The text is taken by value because TranslateTextTags rewrites it in place.
std::string expand(std::u16string text, Control* control = nullptr) {
  TranslateTextTags(text, control);
  return plat::utf16ToUtf8(text);
}

TEST_F(ScriptTest, SnippetsThroughTheVm) {
  run("function twice(x) { return x * 2 }");
  struct Case {
    std::u16string text;
    const char* expanded;
  };
  const Case cases[] = {
      {u"<$1+2$>", "3"},
      {u"a<!twice(4)!>b<%\"x\" + 1%>c", "a8bx1c"},
      {u"<#null#> <#true#> <#1.5#> <#vec2(1, 2)#>", "null true 1.5 1,2"},
      {u"<$this == getroottable()$>", "true"},
      {u"<$>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.text), c.expanded);
  EXPECT_EQ(output, "");
}

TEST_F(ScriptTest, SnippetFailuresGiveEmptyTextAndAreCompiledOnce) {
  output.clear();
  EXPECT_EQ(expand(u"[<$1 +$>]"), "[]");
  EXPECT_EQ(output, "\n<script>(1), column 11 : expression expected");
  // The failure is cached: the same expression is not compiled again.
  output.clear();
  EXPECT_EQ(expand(u"again [<$1 +$>]"), "again []");
  EXPECT_EQ(output, "");
  // A run-time error is reported at each evaluation and gives the empty text.
  EXPECT_EQ(expand(u"[<$nosuch$>]"), "[]");
  // The report runs over several lines; the cut at the first newline leaves the message alone.
  EXPECT_EQ(output.substr(0, output.find('\n')), "the index 'nosuch' does not exist");
}

TEST_F(ScriptTest, EscapedTextRunsNothing) {
  run("ran <- 0; function mark() { ::ran++; return \"x\" }");
  const std::u16string name = u"<$mark()$><=key><Name>";
  EXPECT_EQ(expand(EscapeMarkup(name)), plat::utf16ToUtf8(EscapeMarkup(name)));
  EXPECT_EQ(print("ran"), "0");
  // The first ten characters are exactly `<$mark()$>`, this time unescaped, so mark() runs once
  // and raises ran from 0 to 1.
  EXPECT_EQ(expand(name.substr(0, 10)), "x");
  EXPECT_EQ(print("ran"), "1");
}

}  // namespace
