/*
 * Checks message boxes and text prompts by the answers their actions note in one shared log: which
 * answer comes, that it comes once, and that the window is gone afterwards. The tests hold windows
 * through SafePtr, whose null reading proves the destruction. A button is either clicked by
 * raising its event count, which takes effect in the following frame(), or fired directly, which
 * acts at once. BoxOpener adds the case where an action opens the next window while the old one is
 * still going.
 */
#include "interface/forms/dialogs.h"

#include <functional>
#include <string>
#include <vector>

#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/tests/forms_fixture.h"

namespace forms_test {
namespace {

std::vector<std::string>& answers() {
  static std::vector<std::string> log;
  return log;
}

// Notes its answers; an optional function runs inside exec.
class NotingBoxAction : public MessageBoxAction {
 public:
  explicit NotingBoxAction(std::function<void(bool)> then = {}) : then_(std::move(then)) {}
  // The answer is noted before the optional function runs, so in the log it precedes whatever a
  // window opened or removed by that function notes.
  void exec(bool answer) override {
    answers().push_back(answer ? "yes" : "no");
    if (then_) then_(answer);
  }

 private:
  std::function<void(bool)> then_;
};

class NotingTextAction : public EditTextAction {
 public:
  explicit NotingTextAction(std::function<void()> then = {}) : then_(std::move(then)) {}
  void exec(const std::u16string& text) override {
    std::string narrow;
    for (char16_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    answers().push_back("text:" + narrow);
    if (then_) then_();
  }

 private:
  std::function<void()> then_;
};

// Opens boxes and prompts the way the session does: the held box or prompt is taken out
// first (it may still run its action while it goes); a box without an action reuses a
// previous box that someone still holds.
struct BoxOpener {
  Form* messageBox(MessageBoxAction* action, float timeout = 0) {
    // The handle is emptied before the removal because removing a box can run its action, and that
    // action may call messageBox again. The nested call then finds no held box and cannot remove
    // the same one twice.
    SafePtr<Control> previous = std::move(box);
    box = nullptr;
    remove(previous.get());
    Control* opened = nullptr;
    if (action) {
      opened = new MessageBoxForm(action, u"", u"", timeout);
    } else if (Control* kept = previous.get()) {
      opened = kept;
      if (!kept->parent()) ui().root.appendChild(kept);
    } else {
      opened = new MessageBoxForm(nullptr, u"", u"", timeout);
    }
    box = opened;
    return static_cast<Form*>(opened);
  }
  Form* editTextBox(EditTextAction* action, bool allowEmpty = false) {
    // Same order as in messageBox, for the same reason; a prompt is built anew each time and never
    // reused.
    SafePtr<Control> previous = std::move(prompt);
    prompt = nullptr;
    remove(previous.get());
    auto* opened = new EditTextForm(action, u"Name?", allowEmpty);
    prompt = opened;
    return opened;
  }
  static void remove(Control* window) {
    if (window && window->parent()) window->parent()->removeChild(window);
  }
  SafePtr<Control> box;
  SafePtr<Control> prompt;
};

class DialogsTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    answers().clear();
    writeData("ui/forms/messageBoxYesNo.form",
              "form=messageBoxYesNo {\nsize=300,100\n children { text=text { size=280,40\n }\n"
              " button=yes { size=80,20\n text=Yes\n }\n button=no { size=80,20\n text=No\n }\n"
              " button=close { size=10,10\n }\n }\n}\n");
    writeData("ui/forms/editText.form",
              "form=editText {\nsize=300,100\n children { text=title { size=280,20\n }\n"
              " editbox=text { size=200,20\n }\n button=ok { size=80,20\n }\n button=cancel { size=80,20\n }\n"
              " button=close { size=10,10\n }\n }\n}\n");
  }
  // The windows go while the interface of the base fixture still stands. Boxes removed here may
  // still answer "no", so the log is cleared last.
  void TearDown() override {
    opener.remove(opener.box.get());
    opener.remove(opener.prompt.get());
    FormsTest::TearDown();
    answers().clear();
  }
  // Only raises the count, so several clicks can wait for the same frame. The button must exist in
  // the layout, as the result of findChild is used unchecked.
  static void click(Control* window, const char* button) {
    window->findChild(button, true)->eventCounts[static_cast<int>(MouseEventType::lbClick)]++;
  }
  static std::string log() {
    std::string s;
    for (const std::string& a : answers()) s += a + " ";
    return s;
  }

  BoxOpener opener;
};

TEST_F(DialogsTest, BoxCaptionsAndAnswers) {
  auto* box = new MessageBoxForm(new NotingBoxAction, u"Да <b>", u"", 0);
  EXPECT_EQ(box->name.view(), "messageBoxYesNo");
  // The caption given for "yes" is shown as it stands, markup included, while the empty one for
  // "no" leaves the layout's own text.
  EXPECT_EQ(box->findChild("yes", true)->getCaptionText()->text.view(), u"Да <b>");
  EXPECT_EQ(box->findChild("no", true)->getCaptionText()->text.view(), u"No");
  SafePtr<Control> handle(box);
  // Both clicks wait for one frame: "yes" wins although "no" was clicked first, and only one
  // answer is noted.
  click(box, "no");
  click(box, "yes");
  frame({handle});
  EXPECT_EQ(handle.get(), nullptr);
  EXPECT_EQ(log(), "yes ");
}

TEST_F(DialogsTest, TimeOutOnTheGameClock) {
  // The timeout is in seconds and the clock in milliseconds: 10.0 still holds at 9999 and expires
  // at exactly 10000. A timeout of 0 means no limit, so the second box outlives a further 1000000.
  SafePtr<Control> timed(new MessageBoxForm(new NotingBoxAction, u"", u"", 10.0f));
  SafePtr<Control> never(new MessageBoxForm(new NotingBoxAction, u"", u"", 0.0f));
  advance(9999);
  frame({timed, never});
  EXPECT_NE(timed.get(), nullptr);
  advance(1);
  frame({timed, never});
  EXPECT_EQ(timed.get(), nullptr);
  EXPECT_EQ(log(), "no ");
  advance(1000000);
  frame({never});
  EXPECT_NE(never.get(), nullptr);
}

// A box answered "no" and one whose time ran out both answer false once, and go.
TEST_F(DialogsTest, NoAndExpiryAnswerFalseOnce) {
  for (bool expires : {false, true}) {
    SCOPED_TRACE(expires);
    answers().clear();
    SafePtr<Control> box(new MessageBoxForm(new NotingBoxAction, u"", u"", expires ? 0.5f : 0.0f));
    if (expires) {
      advance(500);
    } else {
      click(box.get(), "no");
    }
    frame({box});
    EXPECT_EQ(box.get(), nullptr);
    // A later frame over the emptied handle must not add a second answer.
    advance(1000);
    frame({box});
    EXPECT_EQ(log(), "no ");
  }
}

TEST_F(DialogsTest, BoxGoingAwayAnswersNoOnce) {
  // By its "close" button.
  SafePtr<Control> closed(new MessageBoxForm(new NotingBoxAction, u"", u"", 0));
  // The event is fired directly, so the box is gone without a frame.
  closed->findChild("close", true)->fireEvent(MouseEventType::lbClick, {1, 1});
  EXPECT_EQ(closed.get(), nullptr);
  EXPECT_EQ(log(), "no ");
  // Removed from outside.
  answers().clear();
  SafePtr<Control> outside(new MessageBoxForm(new NotingBoxAction, u"", u"", 0));
  BoxOpener::remove(outside.get());
  EXPECT_EQ(log(), "no ");
  // Without an action nothing is called.
  answers().clear();
  SafePtr<Control> silent(new MessageBoxForm(nullptr, u"", u"", 0));
  // A null action is allowed: the click still closes the box, and the log stays empty.
  click(silent.get(), "yes");
  frame({silent});
  EXPECT_EQ(silent.get(), nullptr);
  EXPECT_TRUE(answers().empty());
}

TEST_F(DialogsTest, ActionsThatAskAgain) {
  // A "yes" that opens the next box from its exec.
  opener.messageBox(new NotingBoxAction([this](bool) { opener.messageBox(new NotingBoxAction); }));
  SafePtr<Control> first = opener.box;
  click(first.get(), "yes");
  frame({first});
  EXPECT_EQ(first.get(), nullptr);
  ASSERT_NE(opener.box.get(), nullptr);
  // The next box is opened from the first one's exec, and replacing the first there must not add a
  // "no" after its "yes".
  EXPECT_EQ(log(), "yes ");

  // A box removed from outside whose "no" asks again, with an action and without: the
  // dying box is neither removed twice nor reused.
  for (bool withAction : {true, false}) {
    SCOPED_TRACE(withAction);
    // With a null action the opener would reuse a previous box it can still reach, so the second
    // pass shows that a dying box is not picked up again: the new one hangs under the root while
    // the old handle reads null.
    opener.messageBox(new NotingBoxAction([this, withAction](bool) {
      opener.messageBox(withAction ? new NotingBoxAction : nullptr);
    }));
    answers().clear();  // the box it replaced answered "no"
    SafePtr<Control> asking = opener.box;
    BoxOpener::remove(asking.get());
    EXPECT_EQ(asking.get(), nullptr);
    ASSERT_NE(opener.box.get(), nullptr);
    EXPECT_EQ(opener.box->parent(), &ui().root);
    EXPECT_EQ(log(), "no ");
  }
}

TEST_F(DialogsTest, PromptAcceptanceAndAnswer) {
  auto* prompt = new EditTextForm(new NotingTextAction, u"Имя <b>", false);
  SafePtr<Control> handle(prompt);
  EXPECT_EQ(prompt->name.view(), "editText");
  EXPECT_EQ(prompt->getChild<Text>("title")->text.view(), u"Имя <b>");
  auto* edit = prompt->getChild<EditBox>("text");
  EXPECT_EQ(ui().focus.get(), edit);
  Control* ok = prompt->findChild("ok", true);
  // Empty text, spaces, no-break spaces and a mix of both all count as empty, so with allowEmpty
  // false the "ok" button is disabled after the frame.
  for (const char16_t* typed : {u"", u"   ", u"\u00A0\u00A0", u" \u00A0\u00A0 "}) {
    edit->setText(typed, true);
    frame({handle});
    EXPECT_TRUE(ok->flags & Control::disabled);
  }
  // Outer spaces do not reach the action, and the less-than sign arrives escaped, which is why the
  // log shows an extra bar after it.
  edit->setText(u"  a<b  ", true);
  frame({handle});
  EXPECT_FALSE(ok->flags & Control::disabled);
  click(prompt, "ok");
  frame({handle});
  EXPECT_EQ(handle.get(), nullptr);
  EXPECT_EQ(log(), "text:a<|b ");

  // The ends are no-break spaces, so the pass for plain spaces removes nothing; the second pass
  // then strips them and leaves the inner plain spaces around the x.
  EXPECT_EQ(PromptAnswerText(u"\u00A0 x \u00A0", true), u" x ");  // spaces first, then no-break spaces
  EXPECT_EQ(PromptAnswerText(u"", false), u"");
}

TEST_F(DialogsTest, PromptClosedWithoutAnswer) {
  // Unlike a message box, a prompt that is cancelled, closed or removed from outside never calls
  // its action, even where empty text would be accepted.
  SafePtr<Control> cancelled(new EditTextForm(new NotingTextAction, u"", true));
  click(cancelled.get(), "cancel");
  frame({cancelled});
  EXPECT_EQ(cancelled.get(), nullptr);
  SafePtr<Control> closed(new EditTextForm(new NotingTextAction, u"", true));
  closed->findChild("close", true)->fireEvent(MouseEventType::lbClick, {1, 1});
  EXPECT_EQ(closed.get(), nullptr);
  SafePtr<Control> outside(new EditTextForm(new NotingTextAction, u"", true));
  BoxOpener::remove(outside.get());
  EXPECT_EQ(outside.get(), nullptr);
  EXPECT_TRUE(answers().empty());
}

TEST_F(DialogsTest, PromptWhoseAnswerOpensTheNextPrompt) {
  // Accepting "one" notes it and then opens the second prompt from inside exec, which takes the
  // first out of the opener. The second must survive the first one's end and hang under the root.
  opener.editTextBox(new NotingTextAction([this] { opener.editTextBox(new NotingTextAction); }), true);
  SafePtr<Control> first = opener.prompt;
  first->getChild<EditBox>("text")->setText(u"one", true);
  click(first.get(), "ok");
  frame({first});
  EXPECT_EQ(first.get(), nullptr);
  ASSERT_NE(opener.prompt.get(), nullptr);
  EXPECT_EQ(opener.prompt->parent(), &ui().root);
  EXPECT_EQ(log(), "text:one ");
}

}  // namespace
}  // namespace forms_test
