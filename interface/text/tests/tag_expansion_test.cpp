#include "interface/text/tag_expansion.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/localization/localization.h"
#include "interface/text/markup.h"
#include "platform/text.h"

namespace {

std::string narrow(std::u16string_view s) { return plat::utf16ToUtf8(s); }

// Answers expressions from a table (anything else gives "?") and records each one.
struct RecordingSnippets final : TagSnippetEvaluator {
  std::map<std::u16string, std::u16string> answers;
  std::vector<std::u16string> asked;
  std::u16string evaluate(std::u16string_view expression) override {
    asked.emplace_back(expression);
    auto it = answers.find(std::u16string(expression));
    return it == answers.end() ? u"?" : it->second;
  }
};

// Answers names from a table; a name with no entry is not translated. Records each
// question as "name|value".
struct RecordingChain final : TagTranslatorChain {
  std::map<std::u16string, std::u16string> answers;
  // When set, this answers each name and the table is not consulted, so no tag counts as
  // untranslated.
  std::u16string (*compute)(std::u16string_view name) = nullptr;
  std::vector<std::string> asked;
  bool translate(std::u16string_view name, std::u16string_view value, std::u16string& out) override {
    asked.push_back(narrow(name) + "|" + narrow(value));
    if (compute) {
      out = compute(name);
      return true;
    }
    auto it = answers.find(std::u16string(name));
    if (it == answers.end()) return false;
    out = it->second;
    return true;
  }
};

class TagExpansion : public testing::Test {
 protected:
  // The lookup hands out pointers, so the strings are static and outlive the call. The text for
  // "loop" contains its own key, which makes its expansion feed itself.
  void SetUp() override {
    set_localization_lookup([](const AString& key) -> const WideString* {
      static const WideString hello(u"Hello");
      static const WideString loop(u"<=loop>");
      if (key == AString("hello")) return &hello;
      if (key == AString("loop")) return &loop;
      return nullptr;
    });
  }
  void TearDown() override { set_localization_lookup(nullptr); }
};

TEST_F(TagExpansion, RewritesSnippetsKeysAndNamedTags) {
  // One copy fits, but two make 1,200,000 units. The overflow case expects both tags to be asked
  // before the text is replaced by kExpandOverflow.
  const std::u16string bigHalf(600000, u'x');
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string expected;
    std::vector<std::string> translatorAsked;
    std::vector<std::u16string> evaluated;
    bool withChain = true;
  };
  // Expected questions are listed in the order they are asked. For example <Greet> is answered
  // with "<=hello>, <$1+2$>", and scanning that answer again yields "Hello, 3" and one evaluated
  // snippet, 1+2. The tag <A=x=y> is cut at its last = and is asked as "A=x|y".
  const Case cases[] = {
      {"layout tags pass", u"a <color=1,2,3>b</color> <br>", u"a <color=1,2,3>b</color> <br>", {}, {}},
      {"localized key", u"[<=hello>]", u"[Hello]", {}, {}},
      {"missing key shows red", u"<=nokey>", u"<color=255,0,0><|=nokey></color>", {}, {}},
      {"key narrowed", u"<=h\u00e9>", u"<color=255,0,0><|=h?></color>", {}, {}},
      {"snippet", u"<$1+2$>!", u"3!", {}, {u"1+2"}},
      {"answered tag", u"n=<Count=5>", u"n=7", {"Count|5"}, {}},
      {"unanswered tag stays", u"<Other=5> <=hello>", u"<Other=5> Hello", {"Other|5"}, {}},
      {"no chain: tag stays", u"<Count=5>", u"<Count=5>", {}, {}, false},
      {"split at the last =", u"<A=x=y>", u"<A=x=y>", {"A=x|y"}, {}},
      {"empty tag asks the chain", u"<>", u"<>", {"|"}, {}},
      {"replacement is scanned again", u"<Greet>", u"Hello, 3", {"Greet|"}, {u"1+2"}},
      {"delimiter !", u"<!1+2!>", u"3", {}, {u"1+2"}},
      {"delimiter \"", u"<\"1+2\">", u"3", {}, {u"1+2"}},
      {"delimiter #", u"<#1+2#>", u"3", {}, {u"1+2"}},
      {"delimiter %", u"<%a$>%>", u"5", {}, {u"a$>"}},
      {"no expression gives empty text", u"[<$>][<$$>]", u"[][]", {}, {}},
      {"unclosed tag ends", u"<=hello> <Count <=hello", u"Hello <Count <=hello", {}, {}},
      {"unclosed snippet ends", u"<=hello> <$1+2 <=hello>", u"Hello <$1+2 <=hello>", {}, {}},
      {"lone < at the end", u"<=hello><", u"Hello<", {}, {}},
      {"growth overflows", u"<Big><Big>", std::u16string(kExpandOverflow), {"Big|", "Big|"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh recorders for each case keep questions from an earlier row out of the exact
    // comparisons below.
    RecordingSnippets snippets;
    snippets.answers = {{u"1+2", u"3"}, {u"a$>", u"5"}};
    RecordingChain chain;
    chain.answers = {{u"Count", u"7"}, {u"Greet", u"<=hello>, <$1+2$>"}, {u"Big", bigHalf}};
    std::u16string text = c.text;
    TranslateTextTags(text, c.withChain ? &chain : nullptr, &snippets);
    EXPECT_EQ(narrow(text), narrow(c.expected));
    EXPECT_EQ(chain.asked, c.translatorAsked);
    EXPECT_EQ(snippets.asked, c.evaluated);
  }
}

TEST_F(TagExpansion, WorkOfOneCallIsBounded) {
  RecordingSnippets snippets;
  RecordingChain chain;
  // A translator answering its own tag, a localized text holding its own key.
  chain.answers = {{u"Self", u"<Self>"}};
  std::u16string text = u"a<Self>b";
  TranslateTextTags(text, &chain, &snippets);
  EXPECT_EQ(text, kExpandOverflow);
  // The extra question is the one that breaks the limit: the chain is asked once more after the
  // permitted replacements, and the whole text then becomes kExpandOverflow.
  EXPECT_EQ(chain.asked.size(), std::size_t(kMaxTagReplacements) + 1);

  text = u"<=loop>";
  TranslateTextTags(text, &chain, &snippets);
  EXPECT_EQ(text, kExpandOverflow);

  // Replacements that each insert 10006 units and vanish again: the text stays small,
  // but 2000 of them insert more than 2^24 units in all.
  chain.asked.clear();
  // "<Chunk>" becomes "<Drop", 10000 z and ">", which is 5 + 10000 + 1 = 10006 units. The rescan
  // asks for that long name, which is not "Chunk", and gets empty text. 2000 rounds insert
  // 20,012,000 units, above 16,777,216.
  chain.compute = [](std::u16string_view name) -> std::u16string {
    if (name == u"Chunk") return u"<Drop" + std::u16string(10000, u'z') + u">";
    return u"";
  };
  text.clear();
  for (int i = 0; i < 2000; ++i) text += u"<Chunk>";
  TranslateTextTags(text, &chain, &snippets);
  EXPECT_EQ(text, kExpandOverflow);
  // Staying below the replacement limit shows that the total of inserted units stopped the work,
  // not the number of replacements.
  EXPECT_LT(chain.asked.size(), std::size_t(kMaxTagReplacements));
  // Within the bounds the same work completes.
  text.clear();
  // 100 rounds insert 1,000,600 units, and each tag and its answer vanish, so the result is empty.
  for (int i = 0; i < 100; ++i) text += u"<Chunk>";
  TranslateTextTags(text, &chain, &snippets);
  EXPECT_EQ(text, u"");
}

TEST_F(TagExpansion, EscapedNameFromATranslatorShowsAsItIs) {
  RecordingSnippets snippets;
  RecordingChain chain;
  // The name carries a snippet, a localization key and its own tag. Since replacements are scanned
  // again, any of them would be acted on if the translator had not escaped it.
  const std::u16string name = u"<$1$>Bob<=hello><Name>";
  chain.answers = {{u"Name", EscapeMarkup(name)}};
  std::u16string text = u"Player: <Name>.";
  TranslateTextTags(text, &chain, &snippets);
  EXPECT_EQ(text, u"Player: " + EscapeMarkup(name) + u".");
  EXPECT_TRUE(snippets.asked.empty());
  EXPECT_EQ(chain.asked, std::vector<std::string>{"Name|"});
}

// For any text t, the expansion of EscapeMarkup(t) asks nobody and changes nothing.
TEST_F(TagExpansion, EscapedTextIsLeftAlone) {
  // The repeated < and > make tag-like runs frequent. The array also holds a terminating zero, so
  // the last usable index is its size minus 2.
  const char16_t alphabet[] = u"<<<>>=$!\"#%|/aZ 1\u00e9";
  // The fixed seed keeps the sequence of generator values the same from run to run, so a failing
  // text can be met again.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, int(std::size(alphabet)) - 2);
  std::uniform_int_distribution<int> len(0, 40);
  // Replaces the fixture's lookup, so that a single localization request fails the test. TearDown
  // clears this one as well.
  set_localization_lookup([](const AString&) -> const WideString* {
    ADD_FAILURE() << "localized";
    return nullptr;
  });
  for (int n = 0; n < 2000; ++n) {
    std::u16string t;
    for (int i = len(rng); i > 0; --i) t += alphabet[pick(rng)];
    RecordingSnippets snippets;
    RecordingChain chain;
    // The empty name and "Z" have answers, so a surviving "<>" or "<Z>" would visibly turn into X.
    chain.answers = {{u"", u"X"}, {u"Z", u"X"}};
    const std::u16string escaped = EscapeMarkup(t);
    std::u16string text = escaped;
    TranslateTextTags(text, &chain, &snippets);
    ASSERT_EQ(text, escaped) << narrow(t);
    ASSERT_TRUE(snippets.asked.empty()) << narrow(t);
    ASSERT_TRUE(chain.asked.empty()) << narrow(t);
  }
}

}  // namespace
