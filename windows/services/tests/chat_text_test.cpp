// The chat text view over the chat store, in a small window of its own with one tab and a
// scroll bar, on a test font whose glyphs are solid blocks of fixed advance: the layout
// lines, the lines of removed messages, the author column, the texture and highlight
// drawing on the reference device, and the mouse as a timeline of injected events.
#include "windows/services/chat_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/tests/golden.h"
#include "app/config/prm.h"
#include "app/events/input_services.h"
#include "interface/controls/tests/controls_fixture.h"
#include "net/link/link_random.h"
#include "net/link/rsa.h"
#include "net/session/client.h"
#include "net/session/ports.h"
#include "platform/gfx/reference_device.h"
#include "render/device/device_lost.h"
#include "windows/services/tests/chat_fakes.h"
#include "windows/services/tests/chat_text_fakes.h"

namespace chat_test {
namespace {

using Mark = ChatData::Message::Mark;

// Test font: every glyph advances 6 pixels; letters are solid 4 x 6 blocks standing on the
// baseline, "." is 2 pixels wide and ":" one; lines are 10 pixels high, ascent 8.
constexpr int kAdvance = 6;
constexpr int kLineHeight = 10;
constexpr int kAscent = 8;
// The view's margin and gap at scale 100.
constexpr int kMargin = 3;
constexpr int kGap = 8;
// The pictures: item-link picture "a" 12 x 8, the smile ":)" 10 x 10.
constexpr int kLinkPictureWidth = 12;
constexpr int kSmileWidth = 10;

void blockGlyph(SizedFont* font, char16_t c, int width) {
  const int rows = 6;
  auto* g = static_cast<GlyphBitmap*>(::operator new(sizeof(GlyphBitmap) + std::size_t(width * rows)));
  *g = GlyphBitmap{kAdvance, rows, 0, width, rows, 0, nullptr};
  std::memset(g->pixels(), 255, std::size_t(width * rows));
  font->setGlyph(c, g);
}

// Events the view leaves go to the window, which notes them.
using TestChatWindow = TextWindow<ui_test::Probe>;

// What the session's chat port is asked: the bytes of each link handed to it.
struct RecordingChatPort final : ChatPort {
  const ItemRecord* linkedItem(const std::uint8_t* data, int size) override {
    links.emplace_back(data, data + size);
    return nullptr;
  }
  std::vector<std::vector<std::uint8_t>> links;
};

// Lines as "c.m-c.m" pairs (message index first when asked), separated by blanks.
std::string describe(const std::vector<ChatLine>& lines, bool withMessage = false) {
  std::string out;
  for (const ChatLine& l : lines) {
    if (!out.empty()) out += ' ';
    if (withMessage) out += std::to_string(l.message) + ":";
    out += std::to_string(l.start.character) + "." + std::to_string(l.start.mark) + "-" +
           std::to_string(l.end.character) + "." + std::to_string(l.end.mark);
  }
  return out;
}

class ChatTextTest : public ui_test::ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    folder_ = std::make_unique<config_test::ScopedTestDir>();
    RegisterChatChannels();
    Config::createGlobal();
    ChatData::createGlobal();
    font = ui().defaultFont.get();
    for (char16_t c = u'!'; c < 127; ++c) blockGlyph(font, c, 4);
    blockGlyph(font, u' ', 0);
    blockGlyph(font, u'.', 2);
    blockGlyph(font, u':', 1);
    font->lineHeight = kLineHeight;
    font->ascent = kAscent;
    font->underlinePosition = -1;
    font->underlineThickness = 1;
    addFile("ui/images/forms/chat/itemlinks/a.png", MakePng(32, kLinkPictureWidth, 8, 0xFF));
    addFile("ui/images/forms/chat/smiles/!).png", MakePng(32, kSmileWidth, 10, 0xFF));
    addSmileFile("!).png");
    chat = ui_test::addProbe<TestChatWindow>(&root(), "chat", 0, 0, 400, 200);
    view = chat->text;
    view->name = "view";
    view->designSize = view->size = {300, 100};
    view->updateLayout();
    store().windows.push_back({chat, chat});
  }
  void TearDown() override {
    ChatData::destroyGlobal();
    Config::destroyGlobal();
    folder_.reset();
    ControlsTest::TearDown();
  }
  static ChatData& store() { return ChatData::global(); }
  static ChatConfig& config() { return Config::global().chat; }
  void add(std::u16string_view text, std::u16string_view author = u"", int channel = 2) {
    store().addMessage(text, channel, author);
  }
  // The view's texture: whether the pixel is covered, and its value.
  std::uint32_t pixel(int x, int y) {
    std::uint32_t pitch = 0;
    const std::uint8_t* bytes = device->reference->levelBytes(view->texture.texture, 0, 0, &pitch);
    if (!bytes) return 0xDEADBEEF;
    std::uint32_t v;
    std::memcpy(&v, bytes + y * pitch + x * 4, 4);
    return v;
  }
  // One row of the texture from x0 to x1 as "#" (covered) and " ".
  std::string row(int y, int x0, int x1) {
    std::string out;
    for (int x = x0; x < x1; ++x) out += pixel(x, y) ? '#' : ' ';
    return out;
  }
  // A row through the glyphs of layout line i (their top row plus one).
  int glyphRow(int line) { return kLineHeight * line + kMargin + kAscent - view->scrollOffset - 5; }
  void render() { view->renderSelf(view->getAbsolutePos()); }
  void frame() {
    g_device->BeginScene();
    render();
    g_device->EndScene();
  }
  // A text pixel of that colour over nothing.
  static std::uint32_t over(std::uint32_t colour) { return BlendPixel(0, colour, int(255 * (colour >> 24)) >> 8); }
  // Whether the window under the view got an event of that type.
  static bool windowGot(MouseEventType type) {
    return ui_test::eventLog().find(std::string("chat:") + kMouseEventNames[int(type)] + "@") != std::string::npos;
  }

  SizedFont* font = nullptr;
  TestChatWindow* chat = nullptr;
  ChatWindow::Text* view = nullptr;

 private:
  std::unique_ptr<config_test::ScopedTestDir> folder_;
};

// ---- layout -------------------------------------------------------------------------------

TEST_F(ChatTextTest, LayoutLines) {
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string author;
    int textWidth;  // the width lines may take
    std::string lines;
  } cases[] = {
      {"a long word breaks inside itself", u"abcdefghijkl", u"", 30, "0.0-5.0 5.0-10.0 10.0-12.0"},
      {"a glyph alone at the line start stays", u"ab", u"", 4, "0.0-1.0 1.0-2.0"},
      {"words wrap after their space", u"ab cdefg", u"", 30, "0.0-3.0 3.0-8.0"},
      {"a smile starts a new line by itself", u"abcd:)e", u"", 30, "0.0-4.0 4.0-5.1"},
      {"a line feed ends the line", u"ab\ncd", u"", 30, "0.0-2.0 3.0-5.0"},
      {"a colour mark takes no width", u"\x01\x01" u"0000FFFF\x01" u"ab cdefg", u"", 30, "0.0-3.1 3.1-8.1"},
      {"a line with an author", u"abcdefgh", u"Bob", 30, "0.0-5.0 5.0-8.0"},
      {"the same line without one", u"abcdefgh", u"", 30 + 50 + kGap, "0.0-8.0"},
      {"a picture before a link", u"\x01[sword]\x01" u"FFFFFFFF6100\x01", u"", 30, "0.0-3.2 3.2-5.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store().clear();
    add(c.text, c.author);
    view->size.x = short(c.textWidth + 2 * kMargin + (c.author.empty() ? 0 : 50 + kGap));
    view->relayout(0);
    EXPECT_EQ(describe(view->lines), c.lines);
    const int count = int(view->lines.size());
    EXPECT_EQ(chat->bar->maximum, float(kLineHeight * count + 2 * kMargin));
  }
  // Pictures were measured at the interface scale: the link's picture is 12 wide, so "swo"
  // fills the 30 pixels above; the smile 10.
  EXPECT_EQ(store().messages[0].marks[1].cachedImage->width, kLinkPictureWidth);
}

TEST_F(ChatTextTest, OnlyTheActiveTabsChannelsAndLaterMessagesAreLaidOut) {
  add(u"near");
  add(u"guild", u"", 3);
  add(u"near again");
  EXPECT_EQ(describe(view->lines, true), "0:0.0-4.0 1:0.0-5.0 2:0.0-10.0");
  chat->tab.filter = CHAT_NEAR;
  view->relayout(0);
  EXPECT_EQ(describe(view->lines, true), "0:0.0-4.0 2:0.0-10.0");
  // From an index on: the lines before it stay, those from it are made again.
  view->relayout(2);
  EXPECT_EQ(describe(view->lines, true), "0:0.0-4.0 2:0.0-10.0");
}

TEST_F(ChatTextTest, RemovedMessagesTakeTheirLinesWithoutANewLayout) {
  add(u"ab");
  add(u"cd");
  add(u"ef");
  EXPECT_EQ(describe(view->lines, true), "0:0.0-2.0 1:0.0-2.0 2:0.0-2.0");
  // Narrower than a glyph: a new layout would break every line in two.
  view->size.x = 2 * kMargin + 4;
  view->onMessageRemoved(1);
  EXPECT_EQ(describe(view->lines, true), "0:0.0-2.0 1:0.0-2.0");
  view->size.x = 300;
  view->relayout(0);

  // The store drops a channel's oldest line while the view shows it.
  store().clear();
  add(u"\x01[ab]\x01" u"FFFFFFFF\x01", u"Bob", 4);
  for (int i = 0; i < ChatData::kMaxLinesPerChannel; ++i) add(std::u16string(std::size_t(1 + i % 3), u'x'));
  ASSERT_EQ(view->lines.size(), 101u);
  // A link hovered while the store drops a line: its marks may move, so the hover goes.
  chat->bar->setPosition(0, false);
  ui().mouseEvent(MouseEventType::mouseMove, {kMargin + 50 + kGap + 1, kMargin + 2});
  ASSERT_EQ(view->hoveredLink, &store().messages[0].marks[0]);
  add(u"newest");
  ASSERT_EQ(store().messages.size(), 101u);
  EXPECT_EQ(view->hoveredLink, nullptr);
  const std::vector<ChatLine> shifted = view->lines;
  ASSERT_EQ(shifted.size(), 101u);
  EXPECT_EQ(describe({shifted[0], shifted[1], shifted[100]}, true), "0:0.0-2.2 1:0.0-2.0 100:0.0-6.0");
  view->relayout(0);
  EXPECT_EQ(view->lines, shifted);
}

// The pictures of image marks are the font cache's: a flush frees them, and a new picture
// scale wants them at another size; either way the marks load them again.
TEST_F(ChatTextTest, MarkPicturesFollowTheCacheAndTheChatScale) {
  add(u"a:)");
  Mark& smile = store().messages[0].marks[0];
  ASSERT_NE(smile.cachedImage, nullptr);
  EXPECT_EQ(smile.cachedImage->width, kSmileWidth);
  FlushFontAndImageCaches();
  view->relayout(0);  // reads every picture's width
  EXPECT_EQ(describe(view->lines), "0.0-1.1");
  ASSERT_NE(smile.cachedImage, nullptr);
  EXPECT_EQ(smile.cachedImage->width, kSmileWidth);
  config().fontScale = 200;
  view->relayout(0);
  EXPECT_EQ(smile.cachedImage->width, 2 * kSmileWidth);
}

TEST_F(ChatTextTest, NewLinesKeepAViewAtTheNewestLineThere) {
  view->designSize = view->size = {300, 35};
  view->updateLayout();
  for (int i = 0; i < 6; ++i) add(u"line");
  // 6 lines of 10 and two margins: 66, a page of 35.
  EXPECT_EQ(chat->bar->maximum, 66.0f);
  EXPECT_EQ(view->scrollOffset, 31);
  chat->bar->setPosition(0, false);
  EXPECT_FALSE(view->atNewestLine());
  add(u"line");
  EXPECT_EQ(view->scrollOffset, 0);  // scrolled up: left there
  chat->bar->setPosition(1000, false);
  add(u"line");
  EXPECT_EQ(view->scrollOffset, 51);
}

// ---- author column ------------------------------------------------------------------------

TEST_F(ChatTextTest, LongNamesEndInTwoDotsBeforeTheColon) {
  struct Case {
    const char* what;
    float column;
    std::u16string author;
    std::string pixels;  // the row through the names, x from 0 to 60
  } cases[] = {
      // Letters at 7 .. 37, dots of (6 x 3 + 2) / 4 = 5 pixels at 43 and 48, ":" at 53.
      {"too long", 50, u"Abcdefghij", "       ####  ####  ####  ####  ####  ####  ##   ##   #      "},
      {"fits", 50, u"Abc", "                                   ####  ####  ####  #      "},
      // A server line's author as the session stores it: one colon, the view's.
      {"the session's name and colon", 50, u"Abc: ", "                                   ####  ####  ####  #      "},
      // The view is laid out: a stored width below the lower limit is drawn at 30 pixels,
      // the message's text after the gap at 41.
      {"below the lower limit", 8, u"Abc", "               ####  ####  ####  #       ####               "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store().clear();
    chat->tab.authorColumnWidth = c.column;
    add(u"x", c.author);
    frame();
    EXPECT_EQ(row(glyphRow(0), 0, 60), c.pixels);
  }
}

TEST_F(ChatTextTest, ColumnResizeStaysWithinItsLimits) {
  add(u"text", u"Bob");
  const short lineY = kMargin + 2;
  const short gapX = kMargin + 50 + 2;
  // The drag starts in the gap: the column follows the cursor, between 30 and width - 100.
  ui().mouseEvent(MouseEventType::lbDown, {gapX, lineY});
  ASSERT_EQ(ui().capture.get(), view);
  struct Step {
    short x;
    float column;
  } steps[] = {{gapX + 20, 70}, {5, 30}, {gapX + 400, 200}, {gapX - 10, 40}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    ui().mouseEvent(MouseEventType::mouseMove, {s.x, lineY});
    EXPECT_EQ(chat->tab.authorColumnWidth, s.column);
    EXPECT_EQ(describe(view->lines), "0.0-4.0");  // laid out again with the new column
  }
  ui().mouseEvent(MouseEventType::lbUp, {gapX, lineY});
  EXPECT_EQ(ui().capture.get(), nullptr);

  // The column keeps within the limits of the view's width of now; below 130 pixels the
  // lower limit wins. The stored widths stay the player's.
  struct Size {
    short width;
    float stored;
    int pixels;
  } sizes[] = {{300, 250, 200}, {300, 10, 30}, {120, 50, 30}, {200, 60, 60}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.width);
    chat->tab.authorColumnWidth = chat->other.authorColumnWidth = s.stored;
    view->designSize.x = view->size.x = s.width;
    view->updateLayout();
    EXPECT_EQ(view->columnWidth(), s.pixels);
    EXPECT_EQ(chat->tab.authorColumnWidth, s.stored);
    EXPECT_EQ(chat->other.authorColumnWidth, s.stored);
  }
  // A narrow view drags to 30 only.
  ui().mouseEvent(MouseEventType::lbDown, {kMargin + 60 + 2, lineY});
  ASSERT_EQ(ui().capture.get(), view);
  ui().mouseEvent(MouseEventType::mouseMove, {150, lineY});
  EXPECT_EQ(chat->tab.authorColumnWidth, 100);  // width 200: at most 100
  view->designSize.x = view->size.x = 120;
  view->updateLayout();
  ui().mouseEvent(MouseEventType::mouseMove, {150, lineY});
  EXPECT_EQ(chat->tab.authorColumnWidth, 30);
  ui().mouseEvent(MouseEventType::lbUp, {0, 0});
  // At scale 70 the lower limit still gives 30 pixels, not a width rounded below them.
  ui().scale = 70;
  chat->tab.authorColumnWidth = 10;
  view->updateSize();
  EXPECT_GE(view->columnWidth(), 30);
  ui().scale = 100;
  // A small view at a small scale (a small window) and back: the column is the one the
  // larger view had before, not one the small view's limits made.
  chat->tab.authorColumnWidth = 50;
  view->designSize.x = view->size.x = 300;
  view->updateLayout();
  ASSERT_EQ(view->columnWidth(), 50);
  ui().scale = 47;
  view->designSize.x = view->size.x = 120;
  view->updateLayout();
  EXPECT_EQ(view->columnWidth(), 30);
  ui().scale = 100;
  view->designSize.x = view->size.x = 300;
  view->updateLayout();
  EXPECT_EQ(view->columnWidth(), 50);
  EXPECT_EQ(chat->tab.authorColumnWidth, 50);
}

TEST_F(ChatTextTest, LockedPlacementShowsNoResizeCursor) {
  add(u"text", u"Bob");
  const Tvec<short, 2> gap{kMargin + 50 + 2, kMargin + 2};
  ui().requestedCursor = AString();
  EXPECT_TRUE(ui().mouseEvent(MouseEventType::mouseMove, gap));
  EXPECT_STREQ(ui().requestedCursor.c_str(), "hresize");
  config().lockPlacement = true;
  ui().requestedCursor = AString();
  ui_test::eventLog().clear();
  ui().mouseEvent(MouseEventType::mouseMove, gap);
  EXPECT_STRNE(ui().requestedCursor.c_str(), "hresize");
  ui().mouseEvent(MouseEventType::lbDown, gap);
  EXPECT_EQ(ui().capture.get(), nullptr);
  // Both left to the window.
  EXPECT_TRUE(windowGot(MouseEventType::mouseMove));
  EXPECT_TRUE(windowGot(MouseEventType::lbDown));
}

// ---- drawing ------------------------------------------------------------------------------

TEST_F(ChatTextTest, TheTextureIsDrawnAgainOnlyWhenStale) {
  add(u"ab");
  frame();
  ASSERT_NE(view->texture.texture, nullptr);
  const int y = glyphRow(0);
  EXPECT_EQ(pixel(kMargin, y), over(config().colors[2]));
  // Mark a pixel: a second frame without changes draws one quad and composites nothing.
  std::uint32_t pitch = 0;
  auto* bytes = const_cast<std::uint8_t*>(device->reference->levelBytes(view->texture.texture, 0, 0, &pitch));
  const std::uint32_t marker = 0x12345678;
  std::memcpy(bytes + y * pitch + 200 * 4, &marker, 4);
  g_device->BeginScene();
  const std::size_t before = draws();
  render();
  EXPECT_EQ(draws(), before + 1);
  EXPECT_EQ(pixel(200, y), marker);
  // A scroll makes it stale.
  view->setScrollOffset(1);
  render();
  EXPECT_EQ(pixel(200, y), 0u);
  // Without lines nothing is drawn.
  store().clear();
  const std::size_t empty = draws();
  render();
  EXPECT_EQ(draws(), empty);
  g_device->EndScene();
}

TEST_F(ChatTextTest, VisibleLinesColoursAndAuthorNames) {
  config().colors[0] = 0xFF0000FFu;
  config().colors[1] = 0xFF00FF00u;
  config().colors[3] = 0xFFFF0000u;
  config().colors[4] = 0x80FFFF00u;
  view->designSize = view->size = {300, 25};
  view->updateLayout();
  for (int channel : {0, 1, 3, 4, 0}) add(u"ab", u"", channel);
  // Scrolled by 20: lines 1 to 4 are drawn ((20 - 3) / 10 .. (20 - 3 + 25) / 10), each in
  // its channel's colour; line 1 shows only its lowest row.
  chat->bar->setPosition(20, false);
  ASSERT_EQ(view->scrollOffset, 20);
  frame();
  EXPECT_EQ(pixel(kMargin, 0), over(0xFF00FF00u));
  EXPECT_EQ(pixel(kMargin, glyphRow(2)), over(0xFFFF0000u));
  EXPECT_EQ(pixel(kMargin, glyphRow(3)), over(0x80FFFF00u));

  // A colour change lasts to the end of its layout line; a colour of 0 is the channel's.
  store().clear();
  view->designSize = view->size = {2 * kMargin + 36, 100};
  view->updateLayout();
  add(u"\x01\x01" u"0000FFFF\x01" u"ab cdefg");
  add(u"a\x01\x01" u"0000FFFF\x01" u"b\x01\x01" u"00000000\x01" u"c");
  ASSERT_EQ(describe(view->lines, true), "0:0.0-3.1 0:3.1-8.1 1:0.0-3.2");
  frame();
  const std::uint32_t channel = over(config().colors[2]), red = over(0xFFFF0000u);
  EXPECT_EQ(pixel(kMargin, glyphRow(0)), red);
  EXPECT_EQ(pixel(kMargin, glyphRow(1)), channel);
  EXPECT_EQ(pixel(kMargin, glyphRow(2)), channel);
  EXPECT_EQ(pixel(kMargin + kAdvance, glyphRow(2)), red);
  EXPECT_EQ(pixel(kMargin + 2 * kAdvance, glyphRow(2)), channel);

  // Author names: the channel colour with its alpha times "cnAlpha", or authorsColor.
  store().clear();
  view->designSize = view->size = {300, 100};
  view->updateLayout();
  prm().cnAlpha = 0.5f;
  add(u"x", u"A", 1);
  const int nameX = kMargin + view->columnWidth() - kAdvance;
  frame();
  EXPECT_EQ(pixel(nameX, glyphRow(0)), over(0x7F00FF00u));
  config().colorizeAuthors = false;
  config().authorsColor = 0xFF123456u;
  view->relayout(0);
  frame();
  EXPECT_EQ(pixel(nameX, glyphRow(0)), over(0xFF123456u));
  prm().cnAlpha = 0.8f;
}

TEST_F(ChatTextTest, HoverHighlightsEveryFirstLineOfTheAuthorAndALinksSpans) {
  defineSkins({"hl"});
  view->skin.name = "hl";
  view->updateLayout();
  add(u"one", u"Bob");
  add(u"two", u"Al");
  add(u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", u"Bob");  // two lines
  add(u"three", u"Bob");
  add(u"four", u"Bob: ");  // a server's line keeps the author with its colon; the same author
  ASSERT_EQ(view->lines.size(), 6u);
  ui().mouseEvent(MouseEventType::mouseMove, {kMargin + 40, kMargin + 2});
  EXPECT_EQ(view->hoveredAuthor, u"Bob");
  EXPECT_EQ(skinsDrawn([&] { render(); }), "hl hl hl hl");
  ui().mouseEvent(MouseEventType::mouseMove, {kMargin + 40, kMargin + 2 + kLineHeight});
  EXPECT_EQ(view->hoveredAuthor, u"Al");
  EXPECT_EQ(skinsDrawn([&] { render(); }), "hl");

  // A link broken over two lines: its two spans.
  store().clear();
  add(u"see \x01[abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz]\x01" u"FF00FFFF\x01 now", u"Bob");
  ASSERT_GE(view->lines.size(), 2u);
  ASSERT_EQ(describe(view->lines), "0.0-4.0 4.0-43.1 43.1-60.2");
  const short linkX = kMargin + 50 + kGap + 5 * kAdvance;
  ui().mouseEvent(MouseEventType::mouseMove, {linkX, kMargin + 2 + kLineHeight});
  ASSERT_EQ(view->hoveredLink, &store().messages[0].marks[0]);
  EXPECT_EQ(view->hoveredLinkLine, 0);
  EXPECT_STREQ(ui().requestedCursor.c_str(), "hand");
  add(u"more");  // an appended line moves no other: the hover stays
  ASSERT_EQ(view->hoveredLink, &store().messages[0].marks[0]);
  EXPECT_EQ(skinsDrawn([&] { render(); }), "hl hl");
  // Link text is drawn in its colour, underlined.
  EXPECT_EQ(pixel(linkX, glyphRow(1)), over(0xFFFF00FFu));
  EXPECT_NE(pixel(linkX + 5, glyphRow(1) + 6), 0u);  // the underline, between two glyphs
  EXPECT_EQ(pixel(kMargin + 50 + kGap + 5, glyphRow(0) + 6), 0u);  // none before the link
  // The cursor off the view: no highlight.
  ui().hover = nullptr;
  EXPECT_EQ(skinsDrawn([&] { render(); }), "");
}

TEST_F(ChatTextTest, ADeviceResetMakesTheTextureAgain) {
  add(u"ab");
  frame();
  ASSERT_NE(view->texture.texture, nullptr);
  DeviceLostNotifier::notifyLost();
  EXPECT_EQ(view->texture.texture, nullptr);
  DeviceLostNotifier::notifyReset();
  frame();
  ASSERT_NE(view->texture.texture, nullptr);
  EXPECT_EQ(pixel(kMargin, glyphRow(0)), over(config().colors[2]));
}

// ---- mouse --------------------------------------------------------------------------------

class ChatTextMouseTest : public ChatTextTest {
 protected:
  void SetUp() override {
    ChatTextTest::SetUp();
    std::uint8_t seed[256] = {5, 5};
    randomInitWithKey(seed);
    static const RsaPrivateKey key = [] {
      RsaPrivateKey k;
      rsaGenerateKey(k, 9);
      return k;
    }();
    client = std::make_unique<Client>(nullptr, key);
    previousPort_ = setChatPort(&port);
    injected_input().reset();
  }
  void TearDown() override {
    client.reset();
    setChatPort(previousPort_);
    ChatTextTest::TearDown();
  }
  std::unique_ptr<Client> client;
  RecordingChatPort port;

 private:
  ChatPort* previousPort_ = nullptr;
};

TEST_F(ChatTextMouseTest, Timeline) {
  add(u"system line");                                                   // line 0, no author
  add(u"hello", u"Bob: ");  // line 1, the author as the session stores a server line's
  add(u"take \x01[Sword]\x01" u"FF00FFFF" u"00050607\x01 now", u"Eve");  // line 2
  const short text = kMargin + 50 + kGap;
  auto lineY = [](int line) { return short(kMargin + kLineHeight * line + 2); };
  struct Step {
    MouseEventType type;
    short x, y;
    bool consumed;
    const char* what;
  } steps[] = {
      {MouseEventType::mouseMove, 10, lineY(0), false, "a system line never reacts"},
      {MouseEventType::lbDown, 20, lineY(0), false, "nor to a press"},
      {MouseEventType::mouseMove, 20, lineY(1), true, "over an author"},
      {MouseEventType::lbDown, 20, lineY(1), true, "a press opens the whisper"},
      {MouseEventType::mouseMove, short(text + 2), lineY(1), false, "plain text"},
      {MouseEventType::mouseMove, short(text + 6 * kAdvance), lineY(2), true, "over the link"},
      {MouseEventType::lbDown, short(text + 6 * kAdvance), lineY(2), true, "a press hands the link on"},
      {MouseEventType::rbDown, short(text + 6 * kAdvance), lineY(2), false, "other buttons are the window's"},
      {MouseEventType::lbDown, 20, lineY(5), false, "past the last line"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ui_test::eventLog().clear();
    EXPECT_TRUE(ui().mouseEvent(s.type, {s.x, s.y}));  // the window takes what the view leaves
    EXPECT_EQ(windowGot(s.type), !s.consumed) << ui_test::eventLog();
  }
  EXPECT_EQ(client->messageType, ChatWindow::Text::kWhisperMode);
  EXPECT_EQ(client->whisperTarget, u"Bob: ");  // one separator after the name
  ASSERT_EQ(port.links.size(), 1u);
  EXPECT_EQ(port.links[0], (std::vector<std::uint8_t>{0, 5, 6, 7}));
  // The hit test the hint port asks: the link, and none over plain text.
  EXPECT_EQ(view->linkAt({short(text + 6 * kAdvance), lineY(2)}), &store().messages[2].marks[0]);
  EXPECT_EQ(view->linkAt({short(text + 2), lineY(2)}), nullptr);
}

}  // namespace
}  // namespace chat_test
