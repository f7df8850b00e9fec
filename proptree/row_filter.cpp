/*
 * Turns the filter text into patterns for name, value and type, marks the rows they keep and
 * highlights the matching part when a row is drawn. onFilterChanged drives it: it parses the text
 * into the tree's rowFilter, lets FilterMatcher set filterMatch and insideFilterMatch on the rows
 * from the leaves upwards, then has the tree laid out again. Painting later runs matchFilter on
 * the same rowFilter to find the characters to highlight, so marks and highlight follow one set of
 * rules.
 */
#include "proptree/row_filter.h"

#include <algorithm>
#include <string>

#include "core/util/text_convert.h"
#include "platform/window.h"
#include "proptree/property_row.h"
#include "proptree/tree_impl.h"
#include "proptree/tree_model.h"
#include "widgets/color.h"
#include "widgets/drawing.h"
#include "widgets/values/file_helpers.h"

namespace ww {
namespace {

constexpr int kKeyBackspace = 0x08;

// Filter text and row text both pass through here, which makes the comparison ignore case. The
// copy is changed in place and keeps its length, so positions found in it also serve for the
// original text. The text must not be null; both callers test that first.
std::u16string lowered(const char16_t* text) {
  std::u16string copy(text);
  servlib::make_lower(copy.data(), int(copy.size()));
  return copy;
}

// Reads the marks of the rows below, so those must already be set for the current filter. The
// row's own mark is not looked at.
bool anyBelowMatches(const PropertyRow& row) {
  for (const auto& child : row.children)
    if (child && (child->filterMatch || anyBelowMatches(*child))) return true;
  return false;
}

// Reaches every depth, whether or not a row there matches by itself; the given row keeps its own
// flag.
void setInsideBelow(PropertyRow& row) {
  for (const auto& child : row.children) {
    if (!child) continue;
    child->insideFilterMatch = true;
    setInsideBelow(*child);
  }
}

}  // namespace

// ---- Parsing and matching ----------------------------------------------------------------------

void PropertyTree::parseFilter(RowFilter& filter, const char16_t* text) {
  filter = RowFilter();
  if (!text) return;
  const std::u16string s = lowered(text);
  const std::size_t n = s.size();
  int part = NAME;
  std::size_t i = 0;
  // One word per pass. "pos =12 :float" gives the start texts "pos" for the name, "12" for the
  // value and "float" for the type: the space before "=" ends a word, the next pass finds an empty
  // word at "=" and only switches the part, and the pass after it begins with fromStart true
  // again.
  while (true) {
    bool fromStart = true;
    while (i < n && (s[i] == u' ' || s[i] == u'*')) {
      ++i;
      fromStart = false;
    }
    const std::size_t begin = i;
    std::size_t end = n;
    bool closedQuote = false;
    if (i < n && s[i] == u'"') {
      // Inside quotes spaces, "*", "=" and ":" are ordinary characters. Without a closing quote
      // the rest of the text is one word, with the opening quote in it.
      const std::size_t close = s.find(u'"', i + 1);
      if (close != std::u16string::npos) {
        end = close;
        closedQuote = true;
      }
    } else {
      end = std::min(s.find_first_of(u" *=:", i), n);
    }
    if (end > begin) {
      // For "ab" in quotes, begin is 0 and close is 3, so two characters from position 1 are
      // taken. An empty pair of quotes sets exact with an empty start text, which accepts empty
      // texts alone: ="" keeps rows without a value text.
      if (closedQuote) {
        filter.start[part] = s.substr(begin + 1, end - begin - 1);
        filter.exact[part] = true;
        ++end;  // past the closing quote
      } else if (fromStart) {
        filter.start[part] = s.substr(begin, end - begin);
      } else {
        filter.substrings[part].push_back(s.substr(begin, end - begin));
      }
    }
    i = end;
    if (i >= n) break;
    if (s[i] == u'=') {
      part = VALUE;
      ++i;
    } else if (s[i] == u':') {
      part = TYPE;
      ++i;
    }
  }
}

bool PropertyTree::matchFilter(const RowFilter& filter, const char16_t* text, int part, int* hiStart,
                               int* hiEnd) {
  if (!text) return false;
  const std::u16string s = lowered(text);
  const std::u16string& start = filter.start[part];
  int from = 0;
  int to = 0;
  bool matched = true;
  // An exact part compares the whole text and leaves its contained texts untested.
  if (filter.exact[part]) {
    matched = s == start;
    to = int(start.size());
  } else {
    std::size_t position = 0;
    if (!start.empty()) {
      // A text shorter than the start text compares unequal here, so no length test is needed.
      matched = s.compare(0, start.size(), start) == 0;
      to = int(start.size());
      position = start.size();
    }
    bool first = true;
    for (const std::u16string& entry : filter.substrings[part]) {
      if (!matched) break;
      const std::size_t found = position <= s.size() ? s.find(entry, position) : std::u16string::npos;
      if (found == std::u16string::npos) {
        matched = false;
        break;
      }
      // With a start text the highlight begins at 0, otherwise at the first contained text. On
      // "position", "pos*ion" gives the range 0 to 8 and "*ion" gives 5 to 8.
      if (first && start.empty()) from = int(found);
      first = false;
      to = int(found + entry.size());
      // Only by the entry's length: "*c *b" accepts "abc", finding b before the c.
      position += entry.size();
    }
  }
  if (hiStart) *hiStart = from;
  if (hiEnd) *hiEnd = to;
  return matched;
}

// ---- Marking the rows --------------------------------------------------------------------------

bool FilterMatcher::matches(PropertyRow& row) const {
  const PropertyTree::RowFilter& filter = tree_->rowFilter;
  // A missing label is tested as an empty text, because matchFilter rejects null and would drop
  // the row even under an empty filter.
  if (!PropertyTree::matchFilter(filter, toWideString(row.visibleLabel ? row.visibleLabel : "").c_str(),
                                 PropertyTree::NAME))
    return false;
  if (!PropertyTree::matchFilter(filter, row.valueWText().c_str(), PropertyTree::VALUE)) return false;
  if (filter.typeRelevant(PropertyTree::TYPE))
    return PropertyTree::matchFilter(filter, toWideString(row.shortTypeName()).c_str(), PropertyTree::TYPE);
  return true;
}

void FilterMatcher::operator()(PropertyRow& row) const {
  const bool matched = matches(row);
  if (matched) {
    PropertyRow* parent = row.parent();
    // An inlined row stands on its parent's line, so its match is passed on to the parent and to
    // everything below that.
    if ((row.inlined || row.inlinedBefore) && parent) {
      parent->filterMatch = true;
      parent->insideFilterMatch = true;
      setInsideBelow(*parent);
      parent->insideFilterMatch = false;
    } else {
      setInsideBelow(row);
      row.insideFilterMatch = false;
    }
  } else {
    // A row that fails by itself is still needed as the way to a match below it, and is opened so
    // that the match can be seen.
    row.insideFilterMatch = anyBelowMatches(row);
    if (row.insideFilterMatch) {
      tree_->expandRow(&row, true);
      for (const auto& child : row.children)
        if (child && child->inlined) child->insideFilterMatch = true;
    } else {
      row.setExpandedRecursive(false);
    }
  }
  // The parent, marked later, finds this result through anyBelowMatches.
  row.filterMatch = matched;
}

void FilterMatcher::markBelow(PropertyRow& root) const {
  // A copy: expanding a row does not change the children, but keep the walk independent.
  for (const refl::SharedPtr<PropertyRow>& child : std::vector(root.children)) {
    if (!child) continue;
    // The row below goes first, since marking a row reads the marks beneath it. The root itself is
    // not marked.
    markBelow(*child);
    (*this)(*child);
  }
}

void PropertyTree::onFilterChanged() {
  // Outside filter mode the empty text makes every row match, which lifts the filter.
  const std::u16string text = filterMode && filterEntry_ ? filterEntry()->textW() : std::u16string();
  parseFilter(rowFilter, text.c_str());
  FilterMatcher(this).markBelow(*model_->root());
  update();
}

// ---- Drawing -----------------------------------------------------------------------------------

void PropertyTree::drawFilteredString(Gdiplus::Graphics& graphics, const char16_t* text, FilterPart part,
                                      const Gdiplus::Font* font, const Rect& rect,
                                      const Gdiplus::Color& color, bool pathEllipsis,
                                      bool centered) const {
  Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
  format.SetAlignment(centered ? Gdiplus::StringAlignmentCenter : Gdiplus::StringAlignmentNear);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  format.SetTrimming(pathEllipsis ? Gdiplus::StringTrimmingEllipsisPath : Gdiplus::StringTrimmingEllipsisCharacter);
  const Gdiplus::RectF layout = toGdiplusRectF(rect);
  int hiStart = 0;
  int hiEnd = 0;
  if (filterMode && text && matchFilter(rowFilter, text, part, &hiStart, &hiEnd)) {
    Gdiplus::RectF whole, before, through;
    // The range is measured with the same font, layout and format as the drawn text. For
    // characters 5 to 8 of "position", the left edge follows the width of "posit" and the right
    // edge that of the whole word.
    graphics.MeasureString(text, -1, font, layout, &format, &whole);
    graphics.MeasureString(text, hiStart, font, layout, &format, &before);
    if (hiStart == 0) before.Width = 0;
    graphics.MeasureString(text, hiEnd, font, layout, &format, &through);
    // The highlight's hue lies opposite the selection's, so the two never look alike.
    float hue = 0, saturation = 0, value = 0;
    Color system;
    static_cast<Color4c&>(system) = Color::fromRGB(plat::sysColor(plat::COLOR_HIGHLIGHT));
    system.toHSV(hue, saturation, value);
    hue -= 175.0f;
    // Brings the hue back into the circle: 100 becomes -75 and then 285.
    if (hue < 0) hue += 360.0f;
    Color fill;
    fill.setHSV(hue, std::min(1.0f, saturation * 1.33f), 1.0f, 255);
    Color border;
    border.setHSV(hue, saturation * 0.5f, 1.0f, 255);
    const int left = int(whole.X + before.Width) - 1;
    const int top = int(whole.Y);
    const int right = int(whole.X + through.Width);
    const int bottom = int(whole.Y + through.Height);
    Gdiplus::SolidBrush brush(Gdiplus::Color(fill.a, fill.r, fill.g, fill.b));
    drawRoundRectangle(graphics, brush, Gdiplus::Rect{left, top, right - left, bottom - top},
                       Gdiplus::Color(border.a, border.r, border.g, border.b), 1);
  }
  // Drawn after the highlight, which would otherwise cover the text.
  Gdiplus::SolidBrush brush(color);
  graphics.DrawString(text, -1, font, layout, &format, &brush);
}

// ---- The filter field --------------------------------------------------------------------------

FilterEntry::FilterEntry(PropertyTree* tree) : Entry(u"", false, 0), tree(tree) {
  setSwallowReturn(true);
  setSwallowEscape(true);
  setSwallowArrows(true);
}

bool FilterEntry::onKeyPress(const KeyPress& key) {
  const int code = key.key();
  if (code == int(plat::VK_UP) || code == int(plat::VK_DOWN) || code == int(plat::VK_ESCAPE) ||
      code == int(plat::VK_RETURN)) {
    if (TreeImpl* view = tree ? tree->impl() : nullptr) {
      // The focus moves first; the key is posted, not sent, so the tree handles it after this
      // handler has returned.
      plat::setFocus(view->handle());
      plat::postMessage(view->handle(), plat::WM_KEYDOWN, uintptr_t(code), 0);
    }
    return true;
  }
  if (code == kKeyBackspace && textW().empty() && tree) tree->setFilterMode(false);
  return false;
}

}  // namespace ww
