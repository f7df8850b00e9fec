// The shell's hint port over a chat text view on the real session object: an item link
// under the cursor gives the item its data carry, and the session's tooltip on the fake
// clocks is that item's template; plain text and other controls give no link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/shell_chat_port.h"
#include "app/shell/shell_hint_port.h"
#include "hints/templates.h"
#include "interface/controls/text.h"
#include "interface/text/tests/text_fixture.h"
#include "net/session/tests/session_fixture.h"
#include "windows/services/chat_data.h"
#include "windows/services/tests/chat_text_fakes.h"

namespace session_test {
namespace {

// The item template: "item" and the item's id.
struct ItemIdLexem final : Lexem {
  void build(TString<char16_t>& out, const HintContext& context) override {
    out += u"item ";
    for (char c : context.item ? std::to_string(context.item->itemId()) : std::string("none")) out += char16_t(c);
  }
};

class ChatHintTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    SetTextFileLoader(&LoadTextFile);
    ASSERT_TRUE(InitFreeType());
    TextFiles()["ui/fonts/DejaVuSans.ttf"] = DejaVuBytes();
    LoadFontsFromText("default=DejaVuSans.ttf,12\n");
    ChatData::createGlobal();
    previousChat_ = setChatPort(&chat_);
    previousHints_ = setHintPort(&hints);
    HintsStaticStartup();
    hintTemplates()->item.lexems.push_back(refl::SharedPtr<Lexem>(new ItemIdLexem));
    window = new chat_test::TextWindow<Control>;
    window->pos = window->designPos = {20, 30};
    window->size = window->designSize = {400, 200};
    ui().root.appendChild(window);
    ChatData::global().windows.push_back({window, window});
    view = window->text;
    view->font.setName("default,100", false);
    view->designSize = view->size = {300, 100};
    view->updateLayout();
  }
  void TearDown() override {
    ui().root.removeChildren();
    HintsStaticShutdown();
    setHintPort(previousHints_);
    SessionTest::TearDown();
    setChatPort(previousChat_);
    ChatData::destroyGlobal();
    // The faces go before FreeType does, as at the engine's shut-down.
    StaticObjectBase::resetAll();
    FlushFontAndImageCaches();
    ReleaseFreeType();
    SetTextFileLoader(nullptr);
    TextFiles().clear();
  }
  // The width of a text in the view's font.
  int width(std::u16string_view text) {
    int w = 0;
    for (char16_t c : text) w += view->font.font->glyph(c)->advance;
    return w;
  }
  // The tooltip's text, or "(none)" when no tooltip window is up.
  std::string tooltip() {
    Control* hint = ui().root.findChild("hint", false);
    return hint ? utf8(static_cast<Text*>(hint->findChild("text", false))->text.view()) : "(none)";
  }

  ShellHintPort hints;
  chat_test::TextWindow<Control>* window = nullptr;
  ChatWindow::Text* view = nullptr;

 private:
  ShellChatPort chat_;
  ChatPort* previousChat_ = nullptr;
  HintPort* previousHints_ = nullptr;
};

TEST_F(ChatHintTest, ALinkUnderTheCursorGivesTheItemTooltip) {
  // One card slot ("c"), a zero, then the entry: item 100, count 1, no flags, one card 33.
  const std::u16string link = u"\x01[Sword]\x01" u"FFFFFFFF" u"63" u"00" u"64000000" u"01000000" u"0000" u"0100"
                              u"21000000\x01";
  ChatData::global().addMessage(u"see " + link + u" now", 2, u"Bob");
  ASSERT_EQ(view->lines.size(), 1u);
  const short textX = short(3 + 50 + 8);
  const Tvec<short, 2> overLink{short(window->pos.x + textX + width(u"see S") + 1), short(window->pos.y + 5)};
  const Tvec<short, 2> overText{short(window->pos.x + textX + 1), short(window->pos.y + 5)};

  const ItemRecord* item = nullptr;
  ASSERT_TRUE(hints.chatItemLink(*view, overLink, item));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->itemId(), 100u);
  EXPECT_FALSE(hints.chatItemLink(*view, overText, item));
  EXPECT_FALSE(hints.chatItemLink(*window, overLink, item));  // not a chat text

  // The session's tooltip, after the hint delay.
  ui().mousePos = overLink;
  ui().hover = view;
  client->updateHint();
  EXPECT_EQ(tooltip(), "(none)");
  advance(2000);
  client->updateHint();
  EXPECT_EQ(tooltip(), "item 100");
  // Over plain text the view's own (empty) hint: the tooltip goes.
  ui().mousePos = overText;
  client->updateHint();
  advance(2000);
  client->updateHint();
  EXPECT_EQ(tooltip(), "(none)");
  ui().hover = nullptr;
}

}  // namespace
}  // namespace session_test
