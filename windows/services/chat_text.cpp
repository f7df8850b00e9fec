/*
 * Turns the stored chat messages that pass the active tab's filter into wrapped lines, draws them
 * into a texture and works out what the mouse is over. Layout fills `lines` with start and end
 * positions in each message. Drawing, highlighting and hit testing walk those same positions and
 * add up the same glyph and picture widths, so a width rule changed in one place must change in
 * the others. The column width, scroll offset and font are shared by these steps. The message
 * store and the scroll bar belong to others, so a change in either has to come back here as a
 * layout or a new offset.
 */
#include "windows/services/chat_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "core/math/float_math.h"
#include "core/strings/scratch_array.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/text/markup.h"
#include "net/session/client.h"
#include "platform/gfx/gfx.h"
#include "render/device/render_device.h"

namespace gfx = plat::gfx;

namespace {

using Mark = ChatData::Message::Mark;

// Before a global configuration exists the callers read one default-constructed record, so they
// need no null check of their own.
const ChatConfig& chatConfig() {
  static const ChatConfig defaults;
  const Config* config = Config::globalPtr();
  return config ? config->chat : defaults;
}

std::uint32_t channelColour(int channel) { return chatConfig().colors[channel]; }

// A tinted piece of colour 0 would be drawn as raw pixels; keep it an invisible tint.
std::uint32_t tint(std::uint32_t colour) { return colour ? colour : 0x00FFFFFFu; }

// Layout lines keep positions as 16-bit pairs while the walk uses ChatPosition. These two
// functions convert between them, so character and mark indices have to fit 16 bits to survive the
// trip.
ChatPosition position(ChatLine::Position p) { return {p.character, p.mark}; }
ChatLine::Position linePosition(ChatPosition p) {
  return {static_cast<std::int16_t>(p.character), static_cast<std::int16_t>(p.mark)};
}

// The mark index of the link end that closes the link starting at index start, or the
// number of marks when it has none.
std::size_t linkEndOf(const ChatData::Message& message, std::size_t start) {
  // The search begins after the start mark itself. With marks LinkStart, Colour, LinkEnd and start
  // 0 the result is 2; without the LinkEnd it is 3, the size, which the caller tests for.
  std::size_t i = start + 1;
  while (i < message.marks.size() && message.marks[i].kind != Mark::LinkEnd) ++i;
  return i;
}

// The link in force at a line's start: the marks before it opened and closed links.
const Mark* linkBefore(const ChatData::Message& message, ChatLine::Position start) {
  // Replays the marks before the line. For marks LinkStart, Image, LinkEnd, a line starting at
  // mark 2 is still inside the link, and a line starting at mark 3 gets null.
  const Mark* open = nullptr;
  for (int i = 0; i < start.mark; ++i) {
    const Mark& m = message.marks[std::size_t(i)];
    if (m.kind == Mark::LinkStart) open = &m;
    else if (m.kind == Mark::LinkEnd) open = nullptr;
  }
  return open;
}

}  // namespace

// The result of locate(). `line` is set once the point is on a line of a message with an author,
// even if kind stays None. `link` is set only together with kind Link and points into the
// message's marks, so it must not be kept once the store's marks may have moved.
struct ChatWindow::Text::Hit {
  enum Kind { None, Author, Gap, Link, Plain } kind = None;
  int line = -1;
  const Mark* link = nullptr;
};

ChatWindow::Text::Text(ChatTextOwner& owner) : font(ui().defaultFont), owner_(owner) {
  // The skin is the hover highlight, drawn at the size of an author cell or a link span.
  flags |= variableSize;
}

ChatWindow::Text::~Text() = default;

// A font loaded before the last change of FontGeneration() is loaded again before its glyphs are
// used. Null means that no font is loaded yet, and the callers then lay out or draw nothing.
SizedFont* ChatWindow::Text::currentFont() {
  if (font.font && font.stamp != FontGeneration()) font.load(chatConfig().fontScale);
  return font.font;
}

// Gives the picture of a mark, scaled by both the interface and the chat font: scale 150 with font
// scale 80 asks for 120 percent. Layout, drawing and hit testing get their widths here, which
// keeps them in step. May return null, which the callers count as width 0.
const ScaledImageContainer* ChatWindow::Text::markImage(Mark& mark) {
  ChatData* store = ChatData::globalPtr();
  if (!store) return nullptr;
  // Both factors come from the settings: the product is kept from overflowing.
  const int percent = int(std::clamp<std::int64_t>(std::int64_t(ui().scale) * chatConfig().fontScale / 100,
                                                   INT32_MIN, INT32_MAX));
  // Generation and percentage are kept once for the whole store, so a mismatch found through one
  // mark drops the cached pointers of all messages. Dropping just this mark's pointer would leave
  // the others stale under a stamp that says they are current.
  if (store->cachedImageGeneration != FontGeneration() || store->cachedImagePercent != percent) {
    // The pictures were freed by a cache flush, or are of another size.
    for (ChatData::Message& message : store->messages)
      for (Mark& m : message.marks) m.cachedImage = nullptr;
    store->cachedImageGeneration = FontGeneration();
    store->cachedImagePercent = percent;
  }
  // A null result is not remembered as a failure, so the next call asks for the picture again.
  if (!mark.cachedImage) mark.cachedImage = GetScaledImage(mark.image.c_str(), percent, percent);
  return mark.cachedImage;
}

// The stored width is relative to an interface scale of 100: 80 at scale 150 is 120 pixels. In a
// view 200 pixels wide the upper limit is 100, so 100 is returned; in one 110 wide the limit is 10
// and the minimum of 30 wins.
int ChatWindow::Text::columnWidth() {
  const ChatConfig::Tab* tab = owner_.activeTab();
  if (!tab) return 0;
  // Rounded, so that a width stored from a drag comes back as the pixels dragged. The
  // stored width comes from the settings file: kept to the pixel range of a control.
  const double pixels = double(tab->authorColumnWidth) * ui().scale / 100.0;
  // The comparison with 0 also turns a NaN from the settings into 0, and the cap is applied before
  // the rounding, so lround gets a value that fits.
  const int stored = pixels > 0 ? int(std::lround(std::min(pixels, 32767.0))) : 0;
  // The limits of the view's last layout; the stored width stays the player's, so a
  // small window met on the way (its scale, its width) does not change the column of a
  // larger one. In a view too narrow for both limits the lower one wins.
  if (!columnLimited_) return stored;
  return std::max(kMinColumn, std::min(stored, columnLimit_));
}

// Relies on the lines of one message standing next to each other. Above 0 the index must be a
// valid one; 0 is returned without touching the list, so an empty list is fine there.
int ChatWindow::Text::firstLineOf(int line) const {
  while (line > 0 && lines[std::size_t(line - 1)].message == lines[std::size_t(line)].message) --line;
  return line;
}

// ---- layout ------------------------------------------------------------------------------

void ChatWindow::Text::relayout(int first) {
  // From 0 on, everything is rebuilt. From a later message on, only the lines at the tail with
  // that index or higher are dropped first, so laying the last message out twice does not
  // duplicate its lines.
  if (first <= 0) {
    // The lines are new: the hovered link is found again by the next move.
    hoveredLink = nullptr;
    first = 0;
    lines.clear();
  } else {
    // A line appended to the store moved no other: the lines before first and the hover stay.
    while (!lines.empty() && lines.back().message >= first) lines.pop_back();
  }
  ChatData* store = ChatData::globalPtr();
  const ChatConfig::Tab* tab = owner_.activeTab();
  // Refreshes the font before the loop, since layOutMessage() reads font.font directly. Without a
  // store, tab or font, nothing is added and the scroll range below is still brought up to date.
  SizedFont* f = currentFont();
  if (store && tab && f) {
    const int margin = scaleUiInt(kMargin), gap = scaleUiInt(kGap), column = columnWidth();
    for (std::size_t i = std::size_t(first); i < store->messages.size(); ++i) {
      ChatData::Message& message = store->messages[i];
      if (!(tab->filter & (1u << message.channel))) continue;
      // The text width leaves a margin on both sides. At scale 100, a view of 300 with a column of
      // 80 gives 300 - 6 = 294 for a message without an author and 294 - 88 = 206 for one with.
      int width = size.x - 2 * margin;
      if (!message.author.empty()) width -= column + gap;
      layOutMessage(int(i), message, width);
    }
  }
  updateScrollRange();
  flags |= redraw;
}

// Wraps greedily in one walk. `start` is where the open line begins, `breakAt` the last place it
// may be split, and `wordWidth` the width since then. With glyphs 10 wide and width 50, "abc defg"
// overflows at the e (60), is split after the space, and the new line goes on with "de", 20 wide.
// Needs a loaded font.
void ChatWindow::Text::layOutMessage(int index, ChatData::Message& message, int width) {
  SizedFont* f = font.font;
  ChatPosition start;
  ChatPosition breakAt = start;
  int lineWidth = 0, wordWidth = 0;
  // Closing a line also moves breakAt to the new start. An equal breakAt and start therefore means
  // that the open line has no place to split yet.
  auto store = [&](ChatPosition end) {
    lines.push_back({index, linePosition(start), linePosition(end)});
    start = end;
    breakAt = end;
  };
  ChatMessageWalk walk(message);
  for (; !walk.atEnd(); walk.next()) {
    const ChatPosition at = walk.position();
    int w = 0;
    if (walk.atMark()) {
      Mark& mark = message.marks[std::size_t(at.mark)];
      if (mark.kind != Mark::Image) continue;  // colours and links take no width
      const ScaledImageContainer* image = markImage(mark);
      w = image ? image->width : 0;
      // A line may be split before a smile, so its width starts a new word. Other pictures count
      // as part of the word they stand in.
      if (mark.isSmile) {
        breakAt = at;
        wordWidth = 0;
      }
    } else {
      const char16_t c = walk.character();
      if (c == u'\n') {
        // The line ends at the line feed; the next starts after it, as a message does.
        store(at);
        // Overrides what store() has just set, so that the line feed belongs to neither line and
        // is not measured or drawn.
        start = breakAt = ChatPosition{at.character + 1, at.mark};
        lineWidth = wordWidth = 0;
        continue;
      }
      w = f->glyph(c)->advance;
      // The space still counts towards the line's width, so trailing spaces can run past the edge;
      // the wrap then happens at the next glyph that has a width.
      if (c == u' ') {
        // A space never wraps by itself; the next word starts after it.
        lineWidth += w;
        wordWidth = 0;
        breakAt = ChatPosition{at.character + 1, at.mark};
        continue;
      }
    }
    wordWidth += w;
    lineWidth += w;
    if (lineWidth > width) {
      // The unfinished word moves to the next line, so its width becomes that line's width. The
      // check that follows is needed because that word alone can still be too wide.
      if (breakAt != start) {
        store(breakAt);
        lineWidth = wordWidth;
      }
      // The comparison with start leaves a glyph wider than the whole line on a line of its own.
      // Without it an empty line would be stored before that glyph.
      if (lineWidth > width && at != start) {
        // One word longer than the line: broken before this glyph, which starts the next line.
        store(at);
        lineWidth = wordWidth = w;
      }
    }
  }
  // Closes the last line without a condition. An empty text thus still gets one line, where the
  // author's name can be drawn, and a text ending in a line feed gets an empty line after it.
  store(walk.position());
}

void ChatWindow::Text::updateScrollRange() {
  ScrollBar& bar = owner_.scrollBar();
  SizedFont* f = font.font;
  const int lineHeight = f ? f->lineHeight : 0;
  // The full content height in pixels: 10 lines of 14 with a margin of 3 give 146. The product is
  // taken in 64 bits, so that many lines do not overflow an int.
  bar.maximum = float(std::int64_t(lineHeight) * std::int64_t(lines.size()) + 2 * scaleUiInt(kMargin));
  // Setting the position to itself makes the bar apply its new limits to it. The offset is then
  // read back from the bar, so that the text follows whatever value came out.
  bar.setPosition(bar.position, false);
  setScrollOffset(FloatToIntTrunc(bar.position));
}

void ChatWindow::Text::onMessageRemoved(int index) {
  // The store's marks may have moved.
  hoveredLink = nullptr;
  // The lines must be erased before the indices drop. After the decrement the next message would
  // carry the removed index and lose its lines too. Lines of messages 0, 1, 1, 2 become 0, 1 when
  // message 1 goes.
  std::erase_if(lines, [index](const ChatLine& line) { return line.message == index; });
  for (ChatLine& line : lines)
    if (line.message > index) --line.message;
  flags |= redraw;
}

void ChatWindow::Text::layOutMessages(bool lastOnly) {
  const ChatData* store = ChatData::globalPtr();
  const int count = store ? int(store->messages.size()) : 0;
  // With a single stored message the last index is 0, so this becomes a full layout. An empty or
  // missing store also leads there and leaves the list empty.
  relayout(lastOnly && count > 0 ? count - 1 : 0);
}

bool ChatWindow::Text::atNewestLine() {
  const ScrollBar& bar = owner_.scrollBar();
  // The position is the pixel offset of the view's top. With a maximum of 146 and a page of 100
  // the end is reached at 46; content shorter than the page makes the right side negative, so
  // position 0 counts as the end.
  return bar.position >= bar.maximum - bar.page;
}

void ChatWindow::Text::scrollToNewestLine() {
  ScrollBar& bar = owner_.scrollBar();
  bar.setPosition(bar.maximum, false);
  setScrollOffset(FloatToIntTrunc(bar.position));
}

void ChatWindow::Text::setScrollOffset(int offset) {
  // An unchanged offset keeps the texture, so repeated calls cost no redraw.
  if (offset == scrollOffset) return;
  scrollOffset = offset;
  flags |= redraw;
}

void ChatWindow::Text::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  font.load(chatConfig().fontScale);
  if (font.font) owner_.scrollBar().step = float(font.font->lineHeight);
}

void ChatWindow::Text::updateSize() {
  Control::updateSize();
  // Both limit fields are set before relayout(), because columnWidth() reads them to find the
  // wrapping width.
  columnLimited_ = true;
  columnLimit_ = size.x - kRightRoom;
  // The page first, so that the layout clamps the scroll value for the new height.
  owner_.scrollBar().page = float(size.y);
  relayout(0);
  // The old texture has the old size. Once it is gone, renderSelf() sees no texture and
  // drawLines() creates one at the new size.
  ResetTexture(texture);
}

// ---- drawing -----------------------------------------------------------------------------

void ChatWindow::Text::renderSelf(Tvec<short, 2> p) {
  if (lines.empty()) return;
  // A texture lost with the device is drawn again too.
  if ((flags & redraw) || !texture.texture) {
    // Cleared before drawing. If no texture could be created, the missing texture itself makes the
    // next frame try again.
    flags &= ~redraw;
    drawLines();
  }
  // Drawn before the texture, so the text lies on top of the highlight.
  drawHighlight(p);
  if (texture.texture && g_device)
    DrawTextTexture(texture.texture, float(p.x), float(p.y), float(p.x + size.x), float(p.y + size.y), alpha, alpha,
                    alpha, alpha);
}

// Collects glyph and picture pieces for the visible lines and composites them in one call while
// the texture is locked. After a successful lock there must be no return before the unlock at the
// end.
void ChatWindow::Text::drawLines() {
  if (size.x < 1 || size.y < 1 || !g_device) return;
  ChatData* store = ChatData::globalPtr();
  SizedFont* f = currentFont();
  if (!store || !f) return;
  if (!texture.texture &&
      !texture.create(false, 1, std::uint16_t(size.x), std::uint16_t(size.y), gfx::fmt::A8R8G8B8))
    return;
  gfx::LockedRect locked{};
  if (!texture.lock(0, &locked)) return;
  auto* bits = static_cast<std::uint32_t*>(locked.bits);

  const ChatConfig& config = chatConfig();
  const int margin = scaleUiInt(kMargin), gap = scaleUiInt(kGap), column = columnWidth();
  const int lineHeight = f->lineHeight;
  const int count = int(lines.size());
  // With offset 100, margin 3 and line height 14, the first visible line is 97 / 14 = 6; for a
  // view 100 high the last is 197 / 14 = 14. Lines cut by an edge are included.
  const int firstVisible = std::max(0, (scrollOffset - margin) / lineHeight);
  const int lastVisible = std::min(count - 1, (scrollOffset - margin + size.y) / lineHeight);

  TempArrayBuf<GlyphImage> glyphs;
  auto glyphAt = [&](GlyphBitmap* g, int x, int y, std::uint32_t colour, bool underline, int advance) {
    GlyphImage piece = GlyphPiece(g, x, y, tint(colour));
    // The underline is placed relative to the piece's own corner, hence the subtraction of piece.x
    // and piece.y. Its length is the advance rather than the piece's width, so the underlines of
    // neighbouring glyphs join.
    if (underline) {
      piece.underlineThickness = f->underlineThickness;
      piece.underlineX = x - piece.x;
      piece.underlineY = y - f->underlinePosition - piece.y;
      piece.underlineLength = advance;
    }
    glyphs.push(piece);
  };

  const Mark* link = nullptr;
  // Starts at the first line of the message cut by the view's top, because a link opened in a line
  // above must still be in force below; those lines are walked with draw false. When the view is
  // past the last line, the start is count: the loop does not run and firstLineOf() gets no
  // invalid index.
  for (int li = firstVisible > count - 1 ? count : firstLineOf(firstVisible); li <= lastVisible; ++li) {
    const ChatLine& line = lines[std::size_t(li)];
    ChatData::Message& message = store->messages[std::size_t(line.message)];
    const bool first = li == 0 || lines[std::size_t(li - 1)].message != line.message;
    const bool draw = li >= firstVisible;
    const bool hasAuthor = !message.author.empty();
    const int y = lineHeight * li + margin + f->ascent - scrollOffset;
    if (first) link = nullptr;
    const std::uint32_t channel = channelColour(message.channel);

    if (first && hasAuthor && draw) {
      std::uint32_t nameColour = config.authorsColor;
      // The name takes the channel's red, green and blue with its opacity scaled by cnAlpha. An
      // opacity of 255 and a factor of 0.5 give 127. The clamp keeps the value within its 8 bits
      // when shifted back.
      if (config.colorizeAuthors) {
        const int a = std::clamp(FloatToIntTrunc(float(channel >> 24) * prm().cnAlpha), 0, 255);
        nameColour = (channel & 0x00FFFFFFu) | (std::uint32_t(a) << 24);
      }
      const std::u16string_view name = message.authorName();
      int nameWidth = 0;
      for (char16_t c : name) nameWidth += f->glyph(c)->advance;
      GlyphBitmap* dotGlyph = f->glyph(u'.');
      // Three quarters of the dot's advance, rounded to the nearest pixel: 4 gives 3, and 3 gives
      // 2.
      const int dot = (dotGlyph->advance * 3 + 2) / 4;
      std::size_t kept = name.size();
      int shown = nameWidth;
      // With a column of 50, dots of 3 and glyphs of 8, five glyphs fit (40 + 6 = 46) and a sixth
      // would need 54. A column too narrow for even one glyph leaves just the two dots.
      if (nameWidth > column) {
        // The longest start of the name that fits with two dots.
        kept = 0;
        int width = 0;
        while (kept < name.size()) {
          const int next = width + f->glyph(name[kept])->advance;
          if (next + 2 * dot > column) break;
          width = next;
          ++kept;
        }
        shown = width + 2 * dot;
      }
      // Right-aligned: the name, or its shortened form, ends at the column's right edge, where the
      // colon follows in the gap.
      int x = margin + column - shown;
      for (std::size_t i = 0; i < kept; ++i) {
        GlyphBitmap* g = f->glyph(name[i]);
        glyphAt(g, x, y, nameColour, false, g->advance);
        x += g->advance;
      }
      if (kept < name.size())
        for (int i = 0; i < 2; ++i, x += dot) glyphAt(dotGlyph, x, y, nameColour, false, dot);
      glyphAt(f->glyph(u':'), margin + column, y, nameColour, false, 0);
    }

    // Every line starts in the channel colour; a colour change lasts to the line's end.
    std::uint32_t colour = channel;
    int x = hasAuthor ? margin + column + gap : margin;
    const ChatPosition end = position(line.end);
    for (ChatMessageWalk walk(message, position(line.start)); !walk.atEnd() && walk.position() != end; walk.next()) {
      if (walk.atMark()) {
        Mark& mark = message.marks[std::size_t(walk.position().mark)];
        switch (mark.kind) {
          // A colour mark with value 0 goes back to the channel's colour.
          case Mark::Colour: colour = mark.colour.argb() ? mark.colour.argb() : channel; break;
          case Mark::LinkStart: link = &mark; break;
          case Mark::LinkEnd: link = nullptr; break;
          default: {
            const ScaledImageContainer* image = markImage(mark);
            if (!image) break;
            if (draw && image->pixels) {
              GlyphImage piece;
              piece.x = x;
              // Centres the picture on the middle of the ascent. With an ascent of 12 and a
              // picture 16 high, the top is 14 above the baseline and the bottom 2 below it.
              piece.y = y - (f->ascent + image->height) / 2;
              piece.width = image->width;
              piece.height = image->height;
              piece.pixels = image->pixels;
              // Colour 0 draws the picture's own pixels, the case that tint() avoids for glyphs.
              piece.colour = 0;
              glyphs.push(piece);
            }
            x += image->width;
            break;
          }
        }
        continue;
      }
      GlyphBitmap* g = f->glyph(walk.character());
      if (draw) {
        // A link without a colour of its own keeps the running text colour and is still
        // underlined.
        const std::uint32_t linkColour = link ? link->colour.argb() : 0;
        glyphAt(g, x, y, linkColour ? linkColour : colour, link != nullptr, g->advance);
      }
      x += g->advance;
    }
  }
  CompositeGlyphImages(locked.pitch, bits, size.x, size.y, true, glyphs.data(), glyphs.count(), 0, 0);
  texture.unlock();
}

void ChatWindow::Text::drawHighlight(Tvec<short, 2> p) {
  if (ui().hover.get() != this || (hoveredAuthor.empty() && !hoveredLink)) return;
  ChatData* store = ChatData::globalPtr();
  SizedFont* f = currentFont();
  if (!store || !f) return;
  const int margin = scaleUiInt(kMargin), gap = scaleUiInt(kGap), column = columnWidth();
  const int lineHeight = f->lineHeight;
  const int count = int(lines.size());
  // A highlight cell is one pixel shorter than the line at the top and at the bottom, so cells on
  // neighbouring lines do not touch.
  auto cell = [&](int line, int x, int width) {
    const int top = lineHeight * line + margin - scrollOffset + 1;
    skin.draw(1, 1, 1, {short(p.x + x), short(p.y + top)}, {short(width), short(lineHeight - 2)}, alpha);
  };
  const int firstVisible = std::max(0, (scrollOffset - margin) / lineHeight);
  const int lastVisible = std::min(count - 1, (scrollOffset - margin + size.y) / lineHeight);
  if (!hoveredAuthor.empty()) {
    for (int li = firstVisible; li <= lastVisible; ++li) {
      // The name is drawn on a message's first line alone, so continuation lines get no cell. Each
      // visible message by the hovered author is marked, not just the one under the cursor.
      if (firstLineOf(li) != li) continue;
      if (store->messages[std::size_t(lines[std::size_t(li)].message)].authorName() == hoveredAuthor)
        cell(li, margin, column);
    }
    return;
  }
  if (hoveredLinkLine < 0 || hoveredLinkLine >= count) return;
  const int messageIndex = lines[std::size_t(hoveredLinkLine)].message;
  ChatData::Message& message = store->messages[std::size_t(messageIndex)];
  const int textX = message.author.empty() ? margin : margin + column + gap;
  // Stays set across lines. A link that wraps is marked to the end of its text on one line and
  // goes on from the text's left edge on the next, as `from` starts again at textX.
  bool inside = false;
  for (int li = hoveredLinkLine; li < count && lines[std::size_t(li)].message == messageIndex; ++li) {
    const ChatLine& line = lines[std::size_t(li)];
    int x = textX, from = textX;
    const ChatPosition end = position(line.end);
    for (ChatMessageWalk walk(message, position(line.start)); !walk.atEnd() && walk.position() != end; walk.next()) {
      if (walk.atMark()) {
        Mark& mark = message.marks[std::size_t(walk.position().mark)];
        // Compared by address: the same link text may occur twice in a message, and just the
        // hovered one is marked.
        if (&mark == hoveredLink) {
          inside = true;
          from = x;
        } else if (mark.kind == Mark::LinkEnd && inside) {
          inside = false;
          if (x > from) cell(li, from, x - from);
        } else if (mark.kind == Mark::Image) {
          if (const ScaledImageContainer* image = markImage(mark)) x += image->width;
        }
        continue;
      }
      x += f->glyph(walk.character())->advance;
    }
    if (inside && x > from) cell(li, from, x - from);
  }
}

// ---- mouse -------------------------------------------------------------------------------

ChatWindow::Text::Hit ChatWindow::Text::locate(Tvec<short, 2> point) {
  Hit hit;
  ChatData* store = ChatData::globalPtr();
  SizedFont* f = currentFont();
  if (!store || !f || lines.empty()) return hit;
  const int margin = scaleUiInt(kMargin), gap = scaleUiInt(kGap), column = columnWidth();
  const int li = (scrollOffset + point.y - margin) / f->lineHeight;
  if (li < 0 || li >= int(lines.size())) return hit;
  const ChatLine& line = lines[std::size_t(li)];
  ChatData::Message& message = store->messages[std::size_t(line.message)];
  // Lines without an author (system lines) never react.
  if (message.author.empty()) return hit;
  hit.line = li;
  // Measured from the column's right edge. With margin 3, column 80 and gap 8, x up to 82 is the
  // author cell, 83 to 90 the gap, and 91 on the text.
  const int dx = point.x - margin - column;
  if (dx < 0) {
    if (firstLineOf(li) == li) hit.kind = Hit::Author;
    return hit;
  }
  if (dx < gap) {
    hit.kind = Hit::Gap;
    return hit;
  }
  hit.kind = Hit::Plain;
  // A line that begins in the middle of a wrapped link has no start mark of its own, so the link
  // in force is looked up first.
  const Mark* link = linkBefore(message, line.start);
  int x = margin + column + gap;
  const ChatPosition end = position(line.end);
  for (ChatMessageWalk walk(message, position(line.start)); !walk.atEnd() && walk.position() != end; walk.next()) {
    int w = 0;
    if (walk.atMark()) {
      Mark& mark = message.marks[std::size_t(walk.position().mark)];
      if (mark.kind == Mark::LinkStart) link = &mark;
      else if (mark.kind == Mark::LinkEnd) link = nullptr;
      else if (mark.kind == Mark::Image) {
        if (const ScaledImageContainer* image = markImage(mark)) w = image->width;
      }
    } else {
      w = f->glyph(walk.character())->advance;
    }
    // The span includes its left edge and excludes its right one, so a point on a border belongs
    // to one piece, and marks without width cannot be hit.
    if (point.x >= x && point.x < x + w) {
      if (link) {
        hit.kind = Hit::Link;
        hit.link = link;
      }
      return hit;
    }
    x += w;
  }
  return hit;
}

const ChatWindow::Text::Mark* ChatWindow::Text::linkAt(Tvec<short, 2> point) {
  const Hit hit = locate(point);
  return hit.kind == Hit::Link ? hit.link : nullptr;
}

void ChatWindow::Text::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (type != MouseEventType::mouseMove && type != MouseEventType::lbDown) {
    g_mouseEventHandled = false;
    return;
  }
  if (type == MouseEventType::mouseMove) {
    // Each move starts with no hover, and the cases below set it again. Leaving a link or an
    // author therefore ends the highlight. A press keeps the hover as it is.
    hoveredAuthor.clear();
    hoveredLink = nullptr;
  }
  const Hit hit = locate(point);
  ChatData* store = ChatData::globalPtr();
  bool handled = false;
  switch (hit.kind) {
    case Hit::Author: {
      // The store needs no null check here: without one, locate() reports None.
      const ChatData::Message& message = store->messages[std::size_t(lines[std::size_t(hit.line)].message)];
      if (type == MouseEventType::mouseMove) {
        hoveredAuthor = std::u16string(message.authorName());
      } else if (Client* client = currentClient()) {
        client->openWhisper(message.authorName());
      }
      handled = true;
      break;
    }
    case Hit::Gap:
      // With the placement locked the gap does not react, and the event is left unhandled.
      if (chatConfig().lockPlacement) break;
      if (type == MouseEventType::mouseMove) {
        ui().setCursor("hresize");
      } else {
        // Keeps the distance between the cursor and the column width: a press at x 85 on a column
        // of 80 stores -5, and a move to 105 then gives 100. The column does not jump when the
        // drag starts.
        store->dragStart[0] = static_cast<std::int16_t>(columnWidth() - point.x);
        ui().setCapture(this, false);
      }
      handled = true;
      break;
    case Hit::Link:
      if (type == MouseEventType::mouseMove) {
        hoveredLink = hit.link;
        // The message's first line is kept, not the one under the cursor, because drawHighlight()
        // looks for the start mark from there on.
        hoveredLinkLine = firstLineOf(hit.line);
        ui().setCursor("hand");
      } else if (Client* client = currentClient()) {
        const ChatData::Message& message = store->messages[std::size_t(lines[std::size_t(hit.line)].message)];
        const std::size_t start = std::size_t(hit.link - message.marks.data());
        const std::size_t end = linkEndOf(message, start);
        const int from = hit.link->position;
        // A link without an end mark runs to the end of the text. Marks out of order give an empty
        // string instead of a negative length.
        const int to = end < message.marks.size() ? message.marks[end].position : int(message.text.size());
        const std::u16string text = message.text.substr(std::size_t(from), std::size_t(std::max(0, to - from)));
        // The data may go with the store's lines while the session handles the press.
        const std::vector<std::uint8_t> data = hit.link->data;
        client->onChatLink(MouseEventType::lbDown, text, data.data(), int(data.size()));
      }
      handled = true;
      break;
    default:
      break;
  }
  if (!handled) g_mouseEventHandled = false;
}

bool ChatWindow::Text::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) {
  if (type == MouseEventType::mouseMove) {
    // The capture taken in onEvent() sends the moves here until the button is released.
    setColumnFromDrag(point.x);
    return true;
  }
  if (type == MouseEventType::lbUp) {
    ui().setCapture(nullptr, false);
    return true;
  }
  return Control::mouseEvent(type, point, hit);
}

void ChatWindow::Text::setColumnFromDrag(int x) {
  ChatData* store = ChatData::globalPtr();
  ChatConfig::Tab* tab = owner_.activeTab();
  if (!store || !tab) return;
  // In a view too narrow for both limits the lower one wins.
  const int width = std::max(kMinColumn, std::min(store->dragStart[0] + x, size.x - kRightRoom));
  // The inverse of columnWidth(): 120 pixels at scale 150 are stored as 80. The new width changes
  // the wrapping of each message with an author, so everything is laid out again.
  tab->authorColumnWidth = float(width) * 100.0f / float(std::max(1, ui().scale));
  relayout(0);
}
