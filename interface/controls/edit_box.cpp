/*
 * Holds a text as a sequence of elements, each a character or a pointer to an owned object such as
 * a link or colour marker, and lets it be edited, selected, scrolled and drawn. layoutLines cuts
 * the sequence into lines, index ranges that the caret, mouse and drawing code all work on. Edits
 * by key, paste or setText pass through replaceElements, which checks the limits and lays the text
 * out again, while appendLine adds text without those checks. The text is drawn into a texture
 * kept between frames, so whatever changes its look must set the redraw flag; the caret and link
 * underline are drawn over it each frame.
 */
#include "interface/controls/edit_box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "app/events/input_services.h"
#include "core/math/float_math.h"
#include "core/strings/scratch_array.h"
#include "core/util/clipboard_text.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/controls/text.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"

namespace gfx = plat::gfx;

namespace {

constexpr int kVkShift = 0x10;
constexpr int kVkControl = 0x11;

// The modifiers as they were at the key being handled (a quick chord may be released
// before its messages are handled).
bool shiftHeld() { return input_services().key_held_at_message(kVkShift); }
bool ctrlHeld() { return input_services().key_held_at_message(kVkControl); }

std::vector<EditElement> charElements(std::u16string_view text) {
  std::vector<EditElement> out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(CharElement(c));
  return out;
}

bool isLineFeed(EditElement e) { return IsCharElement(e) && CharOf(e) == u'\n'; }

// Fills [x0, x1) x [y0, y1) of an ARGB buffer with one colour, clipped to the buffer.
void fillPixels(void* bits, int pitch, int width, int height, int x0, int y0, int x1, int y1, std::uint32_t argb) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width), y1 = std::min(y1, height);
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<char*>(bits) + std::ptrdiff_t(y) * pitch);
    // Clipping can leave x1 below x0, as with x0 = 120 in a buffer 100 wide; the max then makes
    // the range empty instead of reversed.
    std::fill(row + x0, row + std::max(x0, x1), argb);
  }
}

}  // namespace

// Line feeds and tabs are in the list, so word moves cross line ends. Characters outside it, such
// as the underscore and square brackets, count as parts of a word.
bool IsWordSeparator(char16_t c) {
  static constexpr std::u16string_view kSeparators = u" \n\t:;\"',./?`~!@#$%^&*()-+=\\|{}";
  return kSeparators.find(c) != std::u16string_view::npos;
}

EditBox::EditBox() : font(ui().defaultFont) {
  flags |= variableSize;
  bar = new ScrollBar;
  // scrollY follows the bar: code that wants to scroll vertically sets the bar's position and lets
  // this callback store the value and ask for a redraw.
  bar->onChange = [this](float p) {
    scrollY = FloatToIntTrunc(p);
    flags |= redraw;
  };
  appendChild(bar);
}

// The elements hold plain pointers to their objects, so the vector's own destructor would not free
// them.
EditBox::~EditBox() { FreeEditObjects(elements.data(), elements.data() + elements.size()); }

void EditBox::load(const LoadContext& context) {
  Control::load(context);
  TBlockPar& block = context.block;
  // An embedded box reads no scroll bar settings and gets a bar width of 0, which leaves the full
  // width, less the margins, to the text.
  if (!context.embedded) {
    LoadEmbeddedPart(block, "scrollbar", bar);
    wheelScrollStepSize = block.getFloat("wheelScrollStepSize", 50);
    stepSize = short(block.getInt("stepSize", 20));
    scrollBarWidth = short(block.getInt("scrollBarWidth", 0));
    SetFlagBit(flags, leftScrollbar, block.getNumber("leftScrollbar", 0) != 0);
  } else {
    scrollBarWidth = 0;
  }
  caretWidth = short(block.getInt("caretWidth", 2));
  const std::array<short, 4> m = block.getVec4s("margins", {0, 1, 0, 0});
  marginLeft = m[0];
  marginTop = m[1];
  marginRight = m[2];
  marginBottom = m[3];
  baselineOffset = short(block.getInt("baselineOffset", 0));
  // Below 1 there is no limit on the count: a single-line box then limits the text to what fits
  // its width, and a multi-line box takes any number.
  charsLimit = short(block.getInt("charsLimit", 0));
  passwordChar = char16_t(block.getInt("passwordChar", 0));
  SetFlagBit(flags, readonly, block.getNumber("readonly", 0) != 0);
  SetFlagBit(flags, noFocus, block.getNumber("noFocus", 0) != 0);
  ReadFontKey(block, "font", nullptr, font);
  caretColor = ReadColorKey(block, "caretColor", 0xFFC8FAFFu);
  color = ReadColorKey(block, "color", 0xFFFFFFFFu);
  selectionColor = ReadColorKey(block, "selectionColor", 0xFFFFFF00u);
  selectionBgColor = ReadColorKey(block, "selectionBgColor", 0xFF6464FFu);
  const std::uint32_t outline = ReadColorKey(block, "outlineColor", 0xFF000000u);
  const std::uint32_t outlineAlpha = std::uint32_t(block.getInt("outlineColorAlpha", 0)) & 0xFF;
  // The alpha comes from its own key and replaces the one in the colour: 0xFF000000 with alpha 128
  // gives 0x80000000. Alpha 0 makes the whole value 0, which renderText takes as no outline.
  outlineColor = outlineAlpha == 0 ? 0 : (outline & 0x00FFFFFFu) | (outlineAlpha << 24);
  const bool left = (flags & leftScrollbar) != 0;
  bar->designPos = bar->pos = {short(left ? 0 : size.x - scrollBarWidth), 0};
  bar->designSize = bar->size = {scrollBarWidth, size.y};
  const short a[4] = {short(left ? 0 : 100), 0, short(left ? 0 : 100), 100};
  std::copy(a, a + 4, bar->anchors);
  bar->page = size.y;
  bar->minimum = 0;
}

bool EditBox::hitTest(Tvec<short, 2> p) { return p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y; }

SizedFont* EditBox::currentFont() {
  // A font whose stamp is out of date is loaded again here, so callers ask for it anew instead of
  // keeping the pointer. The result can be null, and each caller has to cope with that.
  if (font.font && font.stamp != FontGeneration()) font.load(100);
  return font.font;
}

void EditBox::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  font.load(100);
  // Objects store their width, unlike characters, which are measured at each use, so a newly
  // loaded font makes these widths stale.
  measureObjects(0);
  bar->step = float(scaleUi(stepSize));
}

void EditBox::updateSize() {
  Control::updateSize();
  // The caret is kept as an index across the layout, because its line and column mean something
  // else once the text wraps at another width.
  const int index = caretIndex();
  layoutLines(0);
  if (!(flags & displayOnly)) {
    setCaretIndex(index);
    scrollToCaret();
  }
  bar->page = size.y;
  ResetTexture(texture);
  flags |= redraw;
}

// ---- measuring and layout --------------------------------------------------------------

void EditBox::measureObjects(int from) {
  SizedFont* f = currentFont();
  for (std::size_t i = std::size_t(from); i < elements.size(); ++i) {
    const EditElement e = elements[i];
    if (IsCharElement(e)) continue;
    EditObject* o = ObjectOf(e);
    o->width = 0;
    if (f)
      for (char16_t c : o->text) o->width += f->glyph(c)->advance;
  }
}

int EditBox::elementWidth(EditElement e) {
  SizedFont* f = currentFont();
  // With a password character each element, an object too, is as wide as that one glyph, matching
  // renderText, which draws one glyph per element.
  if (passwordChar) return f ? f->glyph(passwordChar)->advance : 0;
  if (IsCharElement(e)) return f ? f->glyph(CharOf(e))->advance : 0;
  return ObjectOf(e)->width;
}

int EditBox::widths(int first, int last) {
  int w = 0;
  for (int i = first; i < last; ++i) w += elementWidth(elements[std::size_t(i)]);
  return w;
}

int EditBox::lineHeight() {
  SizedFont* f = currentFont();
  return f ? f->lineHeight : 1;
}

int EditBox::textAreaWidth() const {
  // The design sizes are scaled at use: at scale 1 a box 200 wide with a bar of 16 and side
  // margins of 4 leaves 176 for the text.
  return size.x - scaleUi(scrollBarWidth) - scaleUi(marginRight) - scaleUi(marginLeft);
}

void EditBox::layoutLines(int from) {
  // A line is a half-open range, and the line feed or space it breaks at belongs to no line:
  // "ab\ncd" gives {0, 2} and {3, 5}. At least one line always results, even for empty text, and
  // the caret code relies on that.
  const int n = elementCount();
  if (!multiLine()) {
    lines.assign(1, Line{0, n});
  } else {
    // The lines before the one that holds (or ends at) from stay as they are.
    const std::size_t keep = std::size_t(lineHolding(from));
    // The line that holds from is laid out again from its own start, since new elements after it
    // may change where it breaks.
    int lineStart = keep < lines.size() ? std::min(lines[keep].start, from) : 0;
    lines.resize(keep);
    const int wrap = textAreaWidth();
    int run = 0;
    for (int i = lineStart; i < n; ++i) {
      const EditElement e = elements[std::size_t(i)];
      if (isLineFeed(e)) {
        lines.push_back({lineStart, i});
        lineStart = i + 1;
        run = 0;
        continue;
      }
      run += elementWidth(e);
      // The first element of a line stays on it even when wider than the area; otherwise an empty
      // line would be put before it.
      if (run <= wrap || i == lineStart) continue;
      // The search for a break goes back from the overflowing element. With glyphs 10 wide and a
      // wrap of 60, "aa bb cc" overflows at index 6, finds the space at 5 and gives {0, 5} and {6,
      // 8}.
      int space = i;
      while (space >= lineStart &&
             !(IsCharElement(elements[std::size_t(space)]) && CharOf(elements[std::size_t(space)]) == u' '))
        --space;
      if (space >= lineStart) {
        lines.push_back({lineStart, space});
        lineStart = space + 1;
        run = widths(space + 1, i + 1);
      } else {
        // Without a space the line is cut right before the overflowing element and nothing is left
        // out: seven letters 10 wide at a wrap of 60 give {0, 6} and {6, 7}.
        lines.push_back({lineStart, i});
        lineStart = i;
        run = elementWidth(e);
      }
    }
    lines.push_back({lineStart, n});
  }
  bar->minimum = 0;
  // The maximum is the height of the whole content. For a single line it equals the page, so there
  // is nothing to scroll.
  bar->maximum = multiLine() ? float(scaleUi(marginTop) + scaleUi(marginBottom) + lineHeight() * int(lines.size()))
                             : float(size.y);
  // The object under the cursor may just have been freed by replaceElements, and its stored place
  // is out of date in any case.
  hovered = nullptr;
  if (caretLine >= int(lines.size())) caretLine = int(lines.size()) - 1;
  const Line& l = lines[std::size_t(caretLine)];
  caretColumn = std::clamp(caretColumn, 0, l.end - l.start);
}

// ---- caret and geometry ----------------------------------------------------------------

int EditBox::lineHolding(int index) const {
  // Finds the first line whose end is not before the index. An index shared by two lines, as 6 is
  // in {0, 6} and {6, 7}, counts as the end of the first. The last line is left out of the search
  // so that a larger index falls to it.
  const auto found = std::lower_bound(lines.begin(), lines.end() - 1, index,
                                      [](const Line& l, int i) { return l.end < i; });
  return int(found - lines.begin());
}

void EditBox::setCaretIndex(int index) {
  const int line = lineHolding(index);
  caretLine = line;
  const Line& l = lines[std::size_t(line)];
  caretColumn = std::clamp(index - l.start, 0, l.end - l.start);
}

Tvec<int, 2> EditBox::caretPoint() {
  const Line& l = lines[std::size_t(caretLine)];
  // The point leaves out the width of a left scroll bar, as the points from textPoint do, so it
  // can be handed back to caretFromPoint; renderSelf adds that width when drawing.
  return {scaleUi(marginLeft) + widths(l.start, l.start + caretColumn) - scrollX,
          lineHeight() * caretLine + scaleUi(marginTop) - scrollY};
}

int EditBox::lineAt(int y) {
  // A font of pixel height 0 has a line height of 0: it counts as 1 here.
  const int lh = std::max(lineHeight(), 1);
  return std::clamp((scrollY + y - scaleUi(marginTop)) / lh, 0, int(lines.size()) - 1);
}

void EditBox::caretFromPoint(int x, int y) {
  const int target = scrollX + x - scaleUi(marginLeft);
  const int line = lineAt(y);
  const Line& l = lines[std::size_t(line)];
  int column = l.end - l.start;
  int before = 0;
  for (int i = l.start; i < l.end; ++i) {
    const int w = elementWidth(elements[std::size_t(i)]);
    // The middle of an element decides: a point in its left half puts the caret before it, one in
    // the right half after it. Past the last element the caret stays at the line's end.
    if (before + w / 2 >= target) {
      column = i - l.start;
      break;
    }
    before += w;
  }
  caretLine = line;
  caretColumn = column;
  scrollToCaret();
}

void EditBox::scrollToCaret() {
  const int lh = lineHeight();
  const int offset = std::max(std::min(scrollY, lh * caretLine),
                              scaleUi(marginBottom) + scaleUi(marginTop) + (caretLine + 1) * lh - size.y);
  if (offset != scrollY) bar->setPosition(float(offset), true);
  // Only a single line with a character limit can be wider than the box; without one
  // replaceElements refuses text that does not fit.
  if (!multiLine() && charsLimit >= 1) {
    const Line& l = lines[std::size_t(caretLine)];
    const int w = widths(l.start, l.start + caretColumn);
    const int total = widths(l.start, l.end);
    const int margins = scaleUi(marginRight) + scaleUi(marginLeft);
    // The caret is first brought into view, then the scroll is cut back so that no gap stays after
    // the text. In a box 100 wide without margins, a caret at 130 of 150 gives 30; once the text
    // shrinks to 90 the result is 0.
    int x = std::min(scrollX, w);
    x = std::max(x, w + margins - size.x);
    x = std::min(x, total + margins - size.x);
    scrollX = std::max(x, 0);
  }
  // Phase 0 lies in the visible part of the blink, so a caret that has just moved shows at once.
  blinkPhase = 0;
  flags |= redraw;
}

// ---- content ---------------------------------------------------------------------------

std::u16string EditBox::getText() const { return EditElementsText(elements.data(), elements.data() + elements.size()); }

std::u16string EditBox::getEncodedText() const {
  std::u16string out;
  WriteEncodedText(elements.data(), elements.data() + elements.size(), out);
  return out;
}

std::u16string EditBox::wouldBeText(int start, int count, std::u16string_view text) const {
  const EditElement* e = elements.data();
  std::u16string out = EditElementsText(e, e + start);
  out += text;
  out += EditElementsText(e + start + count, e + elements.size());
  return out;
}

// text is the plain text of fresh and is what the limits are checked against. A refusal returns
// false with nothing changed and leaves the objects in fresh to the caller; on success they belong
// to the box.
bool EditBox::replaceElements(int start, int count, const std::vector<EditElement>& fresh, std::u16string_view text,
                              bool moveCaret) {
  const int n = elementCount();
  start = std::clamp(start, 0, n);
  count = std::clamp(count, 0, n - start);
  const EditElement* e = elements.data();
  // Joining the whole text is costly for a long one, so it is skipped when neither the callback
  // nor the single-line rules need it.
  const bool checkText = changeApproval || !multiLine();
  const std::u16string wouldBe = checkText ? wouldBeText(start, count, text) : std::u16string();
  if (changeApproval && !changeApproval(wouldBe)) return false;
  if (encodedLengthLimit != 0) {
    // Length of the whole, less the part taken out, plus the part put in: 50 - 10 + 15 = 55 is
    // refused under a limit of 54.
    const std::int64_t after = EncodedLength(e, e + n) - EncodedLength(e + start, e + start + count) +
                               EncodedLength(fresh.data(), fresh.data() + fresh.size());
    if (after > encodedLengthLimit) return false;
  }
  if (multiLine()) {
    // With a limit of 10 and 9 elements, replacing 2 by 3 characters gives 10 and passes;
    // replacing them by 4 gives 11 and is refused.
    if (charsLimit >= 1 && charsLimit < std::int64_t(n) + std::int64_t(text.size()) - count) return false;
  } else {
    if (wouldBe.find(u'\n') != std::u16string::npos) return false;
    if (charsLimit < 1) {
      std::int64_t w = 0;
      if (SizedFont* f = currentFont())
        for (char16_t c : wouldBe) w += f->glyph(c)->advance;
      if (w > textAreaWidth()) return false;
    } else if (charsLimit < std::int64_t(wouldBe.size())) {
      return false;
    }
  }
  // The objects are freed while their pointers are still in the vector, as erase would only drop
  // the pointers.
  FreeEditObjects(e + start, e + start + count);
  elements.erase(elements.begin() + start, elements.begin() + start + count);
  elements.insert(elements.begin() + start, fresh.begin(), fresh.end());
  // The layout has to come before setCaretIndex, which looks the index up in the lines.
  layoutLines(0);
  flags |= redraw;
  if (moveCaret) {
    setCaretIndex(start + int(fresh.size()));
    scrollToCaret();
  }
  // The anchor is an index into the old elements and may point elsewhere now. Letting go of the
  // capture also ends a selection being dragged with the mouse.
  anchor = -1;
  if (ui().capture.get() == this) ui().setCapture(nullptr, false);
  return true;
}

void EditBox::setText(std::u16string_view text, bool caretToEnd) {
  // Setting the same text again keeps the caret, selection and scroll. With an object present the
  // text is replaced even if it reads the same, because the object has to go.
  if (std::all_of(elements.begin(), elements.end(), IsCharElement) && getText() == text) return;
  // The caret's place in the view is taken before the change, so that afterwards it can go to the
  // element nearest that place.
  const Tvec<int, 2> at = caretPoint();
  if (!replaceElements(0, elementCount(), charElements(text), text, false)) return;
  if (caretToEnd) {
    setCaretIndex(elementCount());
    scrollToCaret();
  } else {
    caretFromPoint(at.x, at.y);
  }
}

bool EditBox::replaceRange(int index, std::u16string_view text, const void* payload, int payloadSize) {
  auto* link = new EditObject;
  link->text.assign(text);
  // renderSelf uses this value as the underline's colour, where -1 reads as 0xFFFFFFFF.
  link->value = -1;
  if (payload && payloadSize > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    link->payload.assign(bytes, bytes + payloadSize);
  }
  // replaceElements measures no objects, so the link needs its width before it goes in.
  if (SizedFont* f = currentFont())
    for (char16_t c : link->text) link->width += f->glyph(c)->advance;
  if (replaceElements(index, 0, {ObjectElement(link)}, text, true)) return true;
  // The refused link was not taken into the elements and is still owned here.
  delete link;
  return false;
}

bool EditBox::insertText(std::u16string_view text) {
  int start = caretIndex(), end = start;
  // The selection may run either way: an anchor at 8 and a caret at 3 replace elements 3 to 7.
  if (hasSelection()) start = std::min(anchor, end), end = std::max(anchor, end);
  return replaceElements(start, end - start, charElements(text), text, true);
}

void EditBox::appendLine(std::u16string_view encoded) {
  const int first = elementCount();
  if (!elements.empty()) elements.push_back(CharElement(u'\n'));
  ReadEncodedText(encoded, elements);
  measureObjects(first);
  // This must be asked before the layout raises the maximum. With a maximum of 300 and a page of
  // 100, a position of 200 follows the new line, while a reader who has scrolled up to 150 is left
  // there.
  const bool atEnd = bar->maximum - bar->page <= bar->position;
  layoutLines(first);
  flags |= redraw;
  if (atEnd) {
    setCaretIndex(elementCount());
    scrollToCaret();
  }
  anchor = -1;
  if (ui().capture.get() == this) ui().setCapture(nullptr, false);
}

void EditBox::selectAll() {
  anchor = 0;
  setCaretIndex(elementCount());
  scrollToCaret();
  flags |= redraw;
}

void EditBox::focusAndSelectAll() {
  ui().setFocus(this, false);
  selectAll();
}

// ---- keys ------------------------------------------------------------------------------

bool EditBox::keyEvent(int kind, int code) {
  // Kind 0 is a key going down and kind 2 a typed character. Backspace, Tab and Enter are left
  // unhandled by keyDown and done in character.
  bool handled = false;
  if (kind == 0)
    handled = keyDown(code);
  else if (kind == 2)
    handled = character(code);
  if (handled) flags |= redraw;
  return handled;
}

void EditBox::moveCaretTo(int index, bool keepSelection) {
  setCaretIndex(index);
  scrollToCaret();
  if (!keepSelection) anchor = -1;
}

bool EditBox::keyDown(int code) {
  const bool shift = shiftHeld();
  const int caret = caretIndex();
  // The selection starts at the caret's place before the key moves it. Without Shift an anchor
  // equal to the caret is an empty selection and is dropped.
  if (shift && anchor < 0) anchor = caret;
  if (!shift && anchor == caret) anchor = -1;
  if (ctrlHeld()) {
    switch (code) {
      case kVkShift:
        if (anchor < 0) anchor = caret;
        return true;
      case 'A':
        selectAll();
        return true;
      case vkey::home:
        moveCaretTo(0, shift);
        return true;
      case vkey::end:
        moveCaretTo(elementCount(), shift);
        return true;
      case vkey::insert:
      case 'C':
        copy();
        return true;
      case 'V':
        paste();
        return true;
      case 'X':
        cut();
        return true;
      case vkey::left:
        moveCaretTo(wordLeft(caret), true);
        return true;
      case vkey::right:
        moveCaretTo(wordRight(caret), true);
        return true;
      default:
        return false;
    }
  }
  // With a selection the arrows go to its edge instead of one step on: for elements 3 to 7, Left
  // gives index 3 and Right gives 8.
  if (!shift && anchor >= 0 && (code == vkey::left || code == vkey::right)) {
    const int from = std::min(anchor, caret), to = std::max(anchor, caret);
    moveCaretTo(code == vkey::left ? from : to, false);
    return true;
  }
  // This refers into lines, which an edit rebuilds, so the cases that change the text must not use
  // it afterwards.
  const Line& line = lines[std::size_t(caretLine)];
  switch (code) {
    case vkey::escape:
      if (!onEscape || !onEscape(this)) {
        // The callback may already have given the focus to something else, which must not lose it
        // here.
        if (ui().focus.get() == this) ui().setFocus(nullptr, false);
      }
      if (!shift) anchor = -1;
      return true;
    case kVkShift:
      if (anchor < 0) anchor = caret;
      return true;
    // The arrows change line and column directly. Where a long word is cut the end of one line and
    // the start of the next share an index, and going through setCaretIndex would put the caret
    // back on the upper line.
    case vkey::left:
      if (caretColumn > 0)
        --caretColumn;
      else if (caretLine > 0)
        --caretLine, caretColumn = lines[std::size_t(caretLine)].end - lines[std::size_t(caretLine)].start;
      scrollToCaret();
      if (!shift) anchor = -1;
      return true;
    case vkey::right:
      if (caretColumn < line.end - line.start)
        ++caretColumn;
      else if (caretLine + 1 < int(lines.size()))
        ++caretLine, caretColumn = 0;
      scrollToCaret();
      if (!shift) anchor = -1;
      return true;
    case vkey::up:
    case vkey::down: {
      // The caret is placed as if clicked one line higher or lower at the same x, so it lands on
      // the nearest element boundary there. On the first or last line lineAt keeps it on that
      // line.
      const Tvec<int, 2> p = caretPoint();
      caretFromPoint(p.x, p.y + (code == vkey::up ? -lineHeight() : lineHeight()));
      if (!shift) anchor = -1;
      return true;
    }
    case vkey::home:
      caretColumn = 0;
      scrollToCaret();
      if (!shift) anchor = -1;
      return true;
    case vkey::end:
      caretColumn = line.end - line.start;
      scrollToCaret();
      if (!shift) anchor = -1;
      return true;
    case vkey::insert:
      if (shift && !(flags & readonly)) paste();
      return true;
    case vkey::del:
      if (flags & readonly) return true;
      if (shift)
        cut();
      else if (hasSelection())
        deleteRange(std::min(anchor, caret), std::max(anchor, caret));
      else if (caret < elementCount())
        deleteRange(caret, caret + 1);
      if (!shift) anchor = -1;
      return true;
    default:
      return false;
  }
}

bool EditBox::deleteRange(int start, int end) { return replaceElements(start, end - start, {}, u"", true); }

bool EditBox::character(int code) {
  // A read-only box leaves each character unhandled, Tab and Enter included.
  if (flags & readonly) return false;
  switch (code) {
    case 9:
      return moveFocusToSibling(shiftHeld());
    case 8: {
      if (shiftHeld()) return true;
      const int caret = caretIndex();
      if (hasSelection())
        deleteRange(std::min(anchor, caret), std::max(anchor, caret));
      else if (caret > 0)
        deleteRange(caret - 1, caret);
      return true;
    }
    case 13: {
      if (multiLine()) {
        insertText(u"\n");
        return true;
      }
      if (ui().focus.get() == this) ui().setFocus(nullptr, false);
      if (onEnter && onEnter(this)) return true;
      // A callback that closed the window took the box out of the tree: no parent then,
      // and nothing is clicked.
      Control* owner = parent();
      return owner && owner->clickDefaultButton();
    }
    // keyDown has already dealt with Escape; taking its character here keeps it from being
    // inserted as text.
    case 27:
      return true;
    default: {
      const char16_t c = char16_t(code);
      insertText(std::u16string_view(&c, 1));
      return true;
    }
  }
}

bool EditBox::moveFocusToSibling(bool backwards) {
  Control* owner = parent();
  if (!owner) return false;
  auto step = [&](Control* c) { return backwards ? c->prevSibling() : c->nextSibling(); };
  auto wraps = [&]() { return backwards ? owner->lastChild() : owner->firstChild(); };
  auto eligible = [](Control* c) {
    auto* box = dynamic_cast<EditBox*>(c);
    return box && !(box->flags & noFocus) ? box : nullptr;
  };
  EditBox* target = nullptr;
  // Siblings after this box in the chosen direction come first, then those from the other end up
  // to this box. For A, B, C with the focus in B, Tab tries C and then A.
  for (Control* c = step(this); c && !target; c = step(c)) target = eligible(c);
  for (Control* c = wraps(); c && c != this && !target; c = step(c)) target = eligible(c);
  if (!target) return false;
  target->focusAndSelectAll();
  anchor = -1;
  flags |= redraw;
  return true;
}

void EditBox::copy() {
  // A password stays off the clipboard, where every other program could read it.
  if (!hasSelection() || passwordChar) return;
  const int caret = caretIndex();
  const EditElement* e = elements.data();
  const std::u16string text = EditElementsText(e + std::min(anchor, caret), e + std::max(anchor, caret));
  servlib::clipboard_set_text(text.c_str());
}

void EditBox::cut() {
  // A password is not cut either: copy would put nothing on the clipboard and the text would be
  // lost.
  if (!hasSelection() || passwordChar || (flags & readonly)) return;
  copy();
  const int caret = caretIndex();
  deleteRange(std::min(anchor, caret), std::max(anchor, caret));
}

void EditBox::paste() {
  if (flags & readonly) return;
  const servlib::wstring_c text = servlib::clipboard_get_text();
  // The clipboard text goes in whole or not at all: replaceElements refuses a text beyond a limit
  // and does not shorten it.
  insertText(text.view());
}

// ---- words -----------------------------------------------------------------------------

bool EditBox::separatorAt(int index) const {
  const EditElement e = elements[std::size_t(index)];
  // An object counts as part of a word, so word moves and double clicks pass over a link as if it
  // were a letter.
  return IsCharElement(e) && IsWordSeparator(CharOf(e));
}

// Skips the separators before the index, then the word before them: in "one two" it goes from 7 to
// 4 and from 4 to 0. wordRight skips the word first, so from 0 it stops at 4, the start of the
// next word.
int EditBox::wordLeft(int i) const {
  while (i > 0 && separatorAt(i - 1)) --i;
  while (i > 0 && !separatorAt(i - 1)) --i;
  return i;
}

int EditBox::wordRight(int i) const {
  const int n = elementCount();
  while (i < n && !separatorAt(i)) ++i;
  while (i < n && separatorAt(i)) ++i;
  return i;
}

// ---- mouse -----------------------------------------------------------------------------

Tvec<short, 2> EditBox::textPoint(Tvec<short, 2> point) const {
  if (flags & leftScrollbar) point.x = short(point.x - scaleUi(scrollBarWidth));
  return point;
}

void EditBox::onEvent(MouseEventType type, Tvec<short, 2> point) {
  const Tvec<short, 2> p = textPoint(point);
  if (type == MouseEventType::mouseMove) {
    hovered = nullptr;
    if (!(flags & displayOnly)) ui().setCursor("beam");
    const int line = lineAt(p.y);
    const Line& l = lines[std::size_t(line)];
    const int target = scrollX + p.x - scaleUi(marginLeft);
    int before = 0;
    for (int i = l.start; i < l.end; ++i) {
      const EditElement e = elements[std::size_t(i)];
      const int w = elementWidth(e);
      // The first element whose right edge lies beyond the point is the one under the cursor; here
      // its whole width counts, not half as for the caret.
      if (before + w > target) {
        if (!IsCharElement(e)) {
          hovered = ObjectOf(e);
          // Stored without the scroll offset, which renderSelf subtracts, so the underline stays
          // with its link when the text scrolls.
          hoveredPos = {short(scaleUi(marginLeft) + before), short(scaleUi(marginTop) + lineHeight() * line)};
          ui().setCursor("hand");
        }
        break;
      }
      before += w;
    }
    if ((flags & displayOnly) && !hovered) g_mouseEventHandled = false;
    return;
  }
  // Over a link a button event goes to the callback and does not move the caret, take the focus or
  // start a selection.
  if (hovered) {
    if (onLink) onLink(type, hovered->text, hovered->payload.data(), int(hovered->payload.size()));
    return;
  }
  if (flags & displayOnly) {
    g_mouseEventHandled = false;
    return;
  }
  if (type == MouseEventType::lbDown) {
    caretFromPoint(p.x, p.y);
    // With Shift held the old anchor stays, so the click extends the selection to the new caret.
    if (!shiftHeld()) anchor = caretIndex();
    flags |= redraw;
    // While the button is held the capture sends the moves to mouseEvent, which moves the caret
    // while the anchor stays, and so the selection grows.
    ui().setCapture(this, false);
    if (!(flags & noFocus)) ui().setFocus(this, false);
  } else if (type == MouseEventType::lbDblClick) {
    int start = caretIndex(), end = start;
    while (start > 0 && !separatorAt(start - 1)) --start;
    while (end < elementCount() && !separatorAt(end)) ++end;
    anchor = start;
    setCaretIndex(end);
    flags |= redraw;
  }
}

bool EditBox::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool) {
  if (type == MouseEventType::mouseMove) {
    const Tvec<short, 2> p = textPoint(point);
    caretFromPoint(p.x, p.y);
  } else if (type == MouseEventType::lbUp) {
    ui().setCapture(nullptr, false);
  } else if (type == MouseEventType::lbDblClick) {
    onEvent(type, point);
    ui().setCapture(nullptr, false);
  }
  return true;
}

bool EditBox::wheel(float delta) {
  // A single-line box has nothing to scroll and leaves the wheel unhandled.
  if (!multiLine()) return false;
  bar->scrollBy(delta * ScaledDesignAmount(wheelScrollStepSize));
  return true;
}

// ---- drawing ---------------------------------------------------------------------------

void EditBox::renderText() {
  const int areaW = size.x - scaleUi(scrollBarWidth), areaH = size.y;
  if (areaW < 1 || areaH < 1 || !g_device) return;
  if (texture.texture && (texture.width != areaW || texture.height != areaH)) ResetTexture(texture);
  if (!texture.texture && !texture.create(true, 1, std::uint16_t(areaW), std::uint16_t(areaH), gfx::fmt::A8R8G8B8))
    return;
  gfx::LockedRect locked{};
  if (!texture.lock(0, &locked)) return;
  auto* bits = static_cast<std::uint32_t*>(locked.bits);
  CompositeGlyphImages(locked.pitch, bits, areaW, areaH, true, nullptr, 0, 0, 0);
  SizedFont* f = currentFont();
  if (!f) {
    texture.unlock();
    return;
  }
  const int lh = lineHeight();
  const int left = scaleUi(marginLeft), top = scaleUi(marginTop);
  const int lineCount = int(lines.size());
  // The first line whose bottom is below the view's top.
  int first = lh > 0 ? std::max(0, (scrollY - top) / lh) : 0;
  while (first < lineCount && top + lh * (first + 1) - scrollY <= 0) ++first;
  // The colour of the last marker before the first visible line, back to a line feed.
  std::uint32_t marker = 0;
  // The first visible line may start in the middle of coloured text, so the marker in force is
  // looked up backwards.
  if (first < lineCount) {
    for (int i = lines[std::size_t(first)].start - 1; i >= 0; --i) {
      const EditElement e = elements[std::size_t(i)];
      if (isLineFeed(e)) break;
      if (!IsCharElement(e) && ObjectOf(e)->isMarker()) {
        marker = std::uint32_t(ObjectOf(e)->value);
        break;
      }
    }
  }
  const int caret = caretIndex();
  // Without an anchor the range is empty, so no element counts as selected.
  const int selFrom = anchor >= 0 ? std::min(anchor, caret) : 0, selTo = anchor >= 0 ? std::max(anchor, caret) : 0;
  const int r = f->haloMargin();
  TempArrayBuf<GlyphImage> halos;
  TempArrayBuf<GlyphImage> glyphs;
  auto place = [&](GlyphBitmap* g, int penX, int penY, std::uint32_t colour) {
    const GlyphImage piece = GlyphPiece(g, penX, penY, colour);
    glyphs.push(piece);
    // The halo image is larger by the margin on each side: a glyph of 8 x 12 at (20, 30) with a
    // margin of 2 gets one of 12 x 16 at (18, 28).
    if (outlineColor != 0) {
      GlyphImage halo = piece;
      halo.x -= r;
      halo.y -= r;
      halo.width += 2 * r;
      halo.height += 2 * r;
      halo.pixels = f->haloBitmap(*g);
      halo.colour = outlineColor;
      halos.push(halo);
    }
  };
  for (int li = first; li < lineCount; ++li) {
    const int lineTop = top + lh * li - scrollY;
    if (lineTop >= areaH) break;
    const Line& l = lines[std::size_t(li)];
    // A marker's colour runs on over wrapped lines and ends at a line feed, so it is reset only
    // when the element before this line is one.
    if (li > first && l.start > 0 && isLineFeed(elements[std::size_t(l.start - 1)])) marker = 0;
    const int penY = lineTop + f->ascent + baselineOffset;
    int penX = left - scrollX;
    for (int i = l.start; i < l.end; ++i) {
      const EditElement e = elements[std::size_t(i)];
      const int w = elementWidth(e);
      const bool selected = i >= selFrom && i < selTo;
      const std::uint32_t textColour = selected ? selectionColor : color;
      // The background is written at once while the glyphs are only collected, so every background
      // lies under all glyphs.
      if (selected) fillPixels(bits, locked.pitch, areaW, areaH, penX, lineTop, penX + w, lineTop + lh, selectionBgColor);
      EditObject* o = IsCharElement(e) ? nullptr : ObjectOf(e);
      if (o && o->isMarker()) marker = std::uint32_t(o->value);
      // A marker's colour wins over the text and selection colours, and an object's own nonzero
      // value wins over the marker. A marker of value 0 brings back the plain colour.
      std::uint32_t colour = marker ? marker : textColour;
      if (o && !o->isMarker() && o->value != 0) colour = std::uint32_t(o->value);
      if (passwordChar) {
        place(f->glyph(passwordChar), penX, penY, colour);
      } else if (!o) {
        place(f->glyph(CharOf(e)), penX, penY, colour);
      } else {
        int x = penX;
        for (char16_t c : o->text) {
          GlyphBitmap* g = f->glyph(c);
          place(g, x, penY, colour);
          x += g->advance;
        }
      }
      penX += w;
    }
  }
  // All halos go in before the first glyph, so that one letter's outline does not cover its
  // neighbour.
  CompositeGlyphImages(locked.pitch, bits, areaW, areaH, false, halos.data(), halos.count(), 0, 0);
  CompositeGlyphImages(locked.pitch, bits, areaW, areaH, false, glyphs.data(), glyphs.count(), 0, 0);
  texture.unlock();
}

void EditBox::renderSelf(Tvec<short, 2> p) {
  skin.draw(1, 1, 1, p, size, alpha);
  // A texture lost with the device is rendered again too.
  if ((flags & redraw) || !texture.texture) {
    flags &= ~redraw;
    renderText();
  }
  const int barW = scaleUi(scrollBarWidth);
  const int areaX = p.x + ((flags & leftScrollbar) ? barW : 0);
  if (texture.texture)
    DrawTextTexture(texture.texture, float(areaX), float(p.y), float(areaX + size.x - barW), float(p.y + size.y),
                    alpha, alpha, alpha, alpha);
  const float box[4] = {float(p.x), float(p.y), float(p.x + size.x), float(p.y + size.y)};
  if (ui().focus.get() == this) {
    blinkPhase += g_renderDevice.frameDt * 1.1f;
    // Keeps the phase in [0, 1), even after a long frame: 2.3 becomes 0.3. The caret shows below
    // 0.6.
    blinkPhase -= std::floor(blinkPhase);
    if (blinkPhase < 0.6f) {
      const Tvec<int, 2> c = caretPoint();
      const float x = float(areaX + c.x), y = float(p.y + c.y);
      FillSolidRect(x, y, x + float(scaleUi(caretWidth)), y + float(lineHeight()), caretColor, box);
    }
  }
  // hovered keeps its last value when the cursor leaves the box, so the underline also asks
  // whether the box is still under the cursor.
  if (ui().hover.get() == this && hovered) {
    SizedFont* f = currentFont();
    const float thickness = std::max(1.0f, f ? f->underlineThickness : 0.0f);
    const float x = float(areaX + hoveredPos.x - scrollX);
    const float y = float(p.y + hoveredPos.y + lineHeight() - scrollY);
    FillSolidRect(x, y, x + float(hovered->width), y + thickness, std::uint32_t(hovered->value), box);
  }
  if (multiLine()) {
    bar->flags &= ~hidden;
  } else if (!(bar->flags & hidden)) {
    bar->setVisible(false);
    // The capture may be held by a control inside the bar, hence the walk up the parents; kept, it
    // would go on sending mouse events to a hidden control.
    for (Control* c = ui().capture.get(); c; c = c->parent())
      if (c == bar) {
        ui().setCapture(nullptr, false);
        break;
      }
  }
}
