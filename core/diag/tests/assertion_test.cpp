/*
 * Checks the assertion text, the dialog's mapping from button to result, the check macros and the
 * trimming of function signatures, with no real box on screen. A recorder takes the place of the
 * platform's message box handler, keeps each request and gives the answer the test chose. Dialog
 * and macro tests fail a check, then read the recorded boxes to see what was shown and how often.
 * Handler and silence flags outlive a single call, so a recorder must be destroyed before the next
 * handler owner relies on the old one, and a silenced site stays silent.
 */
#include "core/diag/assertion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "platform/text.h"

namespace {

// Records every box and answers with a chosen button.
class BoxRecorder {
 public:
  explicit BoxRecorder(plat::MsgAnswer answer) : answer_(answer) {
    // The handler holds a pointer to this recorder, so the recorder must stay in place and live
    // until its destructor puts the earlier handler back. Nested recorders must end in reverse
    // order.
    previous_ = plat::setMessageBoxHandler([this](const plat::MessageBoxRequest& r) {
      boxes.push_back(r);
      // Read at the time of the box, so answer() changes the reply to later boxes without a new
      // handler.
      return answer_;
    });
  }
  ~BoxRecorder() { plat::setMessageBoxHandler(previous_); }
  void answer(plat::MsgAnswer a) { answer_ = a; }
  std::string text(size_t i) const { return plat::utf16ToUtf8(boxes.at(i).text); }

  std::vector<plat::MessageBoxRequest> boxes;

 private:
  plat::MsgAnswer answer_;
  plat::MessageBoxHandler previous_;
};

// Null leaves the extra line out, while an empty string still gets one, as "(  )" with two spaces.
TEST(AssertionText, LayoutWithAndWithoutExtraLine) {
  struct Case {
    const char* extra;
    const char* expected;
  } cases[] = {
      {nullptr, "in Load():\n\n    x > 0\n\narchive: line 57\n"},
      {"bad header", "in Load():\n\n    x > 0\n    ( bad header )\n\narchive: line 57\n"},
      {"", "in Load():\n\n    x > 0\n    (  )\n\narchive: line 57\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(servlib::assertion_text("x > 0", c.extra, "Load", "archive", 57), c.expected)
        << (c.extra ? c.extra : "(null)");
  }
}

TEST(AssertionDialog, ShowsBoxAndMapsAnswers) {
  struct Case {
    plat::MsgAnswer answer;
    int result;
  } cases[] = {
      {plat::MsgAnswer::Abort, kAssertBreak},
      {plat::MsgAnswer::Retry, kAssertContinue},
      {plat::MsgAnswer::Ignore, kAssertSilence},
      {static_cast<plat::MsgAnswer>(0), kAssertContinue},  // the box could not be shown
      {plat::MsgAnswer::Ok, kAssertContinue},
  };
  for (const Case& c : cases) {
    // A recorder for each case starts the box count at zero, so the size check below sees this
    // case's box alone.
    BoxRecorder rec(c.answer);
    EXPECT_EQ(AssertionDialog("x > 0", nullptr, "Load", "archive", 57), c.result);
    ASSERT_EQ(rec.boxes.size(), 1u);
    const plat::MessageBoxRequest& box = rec.boxes[0];
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.caption, u"Debug Assertion Triggered");
    EXPECT_EQ(box.buttons, plat::MsgButtons::AbortRetryIgnore);
    EXPECT_EQ(box.icon, plat::MsgIcon::Error);
    EXPECT_EQ(rec.text(0), "in Load():\n\n    x > 0\n\narchive: line 57\n");
  }
}

TEST(AssertionDialog, ExtraTextInAnsiCodePageIsShownAsCyrillic) {
  BoxRecorder rec(plat::MsgAnswer::Retry);
  // Each byte from 0xC0 up maps to U+0410 plus its distance from 0xC0: 0xCF is 15 further, giving
  // U+041F.
  AssertionDialog("0", "\xCF\xF0\xE8", "f", "a", 1);  // "При" in Windows-1251
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_NE(rec.boxes[0].text.find(u"( \u041F\u0440\u0438 )"), std::u16string::npos);
}

// Two separate check sites; each returns the fallback value after a failed check.
int siteA(int v) {
  ORV_ASSERT(v > 0);
  return v > 0 ? v : -1;
}
int siteB(int v) {
  ORV_ASSERT_TEXT(v > 0, "site b");
  return v > 0 ? v : -2;
}

TEST(AssertionCheck, HoldsSilentlyRetryRepeatsIgnoreSilencesOnlyItsSite) {
  BoxRecorder rec(plat::MsgAnswer::Retry);
  EXPECT_EQ(siteA(5), 5);
  EXPECT_TRUE(rec.boxes.empty());

  // Retry: the caller's fallback runs and the next failure shows the box again.
  EXPECT_EQ(siteA(0), -1);
  EXPECT_EQ(siteA(0), -1);
  ASSERT_EQ(rec.boxes.size(), 2u);
  std::string text = rec.text(0);
  // The function as the compiler spells it: "{anonymous}::siteA()" or
  // "(anonymous namespace)::siteA()".
  EXPECT_EQ(text.rfind("in ", 0), 0u) << text;
  // The search begins at "::", which both spellings share.
  EXPECT_NE(text.find("::siteA():\n\n    v > 0\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("assertion_test.cpp: line "), std::string::npos) << text;

  // Ignore silences site A for good, and only site A.
  rec.answer(plat::MsgAnswer::Ignore);
  EXPECT_EQ(siteA(0), -1);
  EXPECT_EQ(rec.boxes.size(), 3u);
  // Back to Retry, so that a box left out now can come only from the site's flag. The count stays
  // at 3: two Retry boxes and the one that was ignored.
  rec.answer(plat::MsgAnswer::Retry);
  EXPECT_EQ(siteA(0), -1);
  EXPECT_EQ(rec.boxes.size(), 3u);
  EXPECT_EQ(siteB(0), -2);
  ASSERT_EQ(rec.boxes.size(), 4u);
  EXPECT_NE(rec.text(3).find("\n    ( site b )\n"), std::string::npos);
}

TEST(AssertionCheck, ExplicitFunctionNameAndConditionText) {
  BoxRecorder rec(plat::MsgAnswer::Retry);
  // The condition's own source text is shown, quotes included, and the "()" after the name is
  // added by the text layout.
  ORV_ASSERT_IN("refl::Archive::notImplemented", 0 && "Not implemented!");
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.text(0).rfind(
                "in refl::Archive::notImplemented():\n\n    0 && \"Not implemented!\"\n\n", 0),
            0u)
      << rec.text(0);
}

TEST(AssertionCheckDeathTest, AbortBreaksIntoTheDebugger) {
  // This style starts the program anew for the child, so siteA's silence flag is clear there even
  // if the Ignore test has already set it here. A silenced siteA would return and the child would
  // exit with 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) {
          return plat::MsgAnswer::Abort;
        });
        siteA(0);
        std::exit(0);
      },
      testing::KilledBySignal(SIGTRAP), "");
}

// The return type, parameters, trailing const and template bindings go, but spaces and parentheses
// that belong to the name stay: "operator bool", "operator()". Spaces or commas inside template
// arguments do not end the return type, as in "std::map<int, int> ns::make(...)", which gives
// "ns::make". Text without a signature comes back unchanged.
TEST(QualifiedFunctionName, FromDecoratedSignatures) {
  struct Case {
    const char* pretty;
    const char* name;
  } cases[] = {
      {"bool refl::Archive::notImplemented()", "refl::Archive::notImplemented"},
      {"int siteA(int)", "siteA"},
      {"const char* refl::TypeLibrary::findByName(const char*) const",
       "refl::TypeLibrary::findByName"},
      {"refl::Serializer::Serializer(void*, bool (*)(void*, refl::Archive&))",
       "refl::Serializer::Serializer"},
      {"bool refl::Serializer::operator()(refl::Archive&)", "refl::Serializer::operator()"},
      {"bool ns::X::operator<(const ns::X&) const", "ns::X::operator<"},
      {"ns::X::operator bool() const", "ns::X::operator bool"},
      {"std::map<int, int> ns::make(std::pair<int, int>)", "ns::make"},
      {"void ns::Box<T>::put(T) [with T = std::vector<int>]", "ns::Box<T>::put"},
      {"void ns::Box<std::vector<int>>::put(T) [T = std::vector<int>]",
       "ns::Box<std::vector<int>>::put"},
      {"int ns::at(int (&)[4]) [N = 4]", "ns::at"},
      {"const char *ns::Box<std::vector<int>>::get(T) [T = int]", "ns::Box<std::vector<int>>::get"},
      {"int &ns::ref()", "ns::ref"},
      {"main()::<lambda()>", "main()::<lambda()>"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(servlib::qualified_function_name(c.pretty), c.name);
}

}  // namespace
