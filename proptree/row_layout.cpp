// Row layout in two passes, the hit test and the painting of one row's line.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/math/float_math.h"
#include "platform/window.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/row_paint.h"
#include "widgets/drawing.h"
#include "widgets/native_window.h"
#include "widgets/values/file_helpers.h"

namespace ww {

namespace {

// The text and the font that draws it, hashed (start 5381, times 33 plus each byte).
int textAndFontHash(const std::string& text, std::uint32_t fontId) {
  // Unsigned arithmetic, so an overflow wraps in a defined way. The text "a" gives 5381 * 33 + 97
  // = 177670 before the four font bytes are added.
  std::uint32_t hash = 5381;
  for (unsigned char byte : text) hash = hash * 33 + byte;
  for (int i = 0; i < 4; ++i) hash = hash * 33 + ((fontId >> (8 * i)) & 0xFF);
  return int(hash);
}

// The row text's width with a little room after it.
int measureText(const std::string& text, const Gdiplus::Font* font) {
  return FloatToIntTrunc(measureTextWidth(toWideString(text.c_str()), font) + 3);
}

Gdiplus::Color withAlpha(const Gdiplus::Color& color, int alpha) {
  return Gdiplus::Color(std::uint8_t(alpha), color.GetR(), color.GetG(), color.GetB());
}

// The rows inlined into a line, at every depth below the row.
template <class F>
void forInlinedDescendants(PropertyRow& row, F&& f) {
  for (auto& child : row.children) {
    // A child that is not inlined begins a line of its own, so the walk leaves out its whole
    // subtree.
    if (!child || !child->inlined) continue;
    f(*child);
    forInlinedDescendants(*child, f);
  }
}

}  // namespace

float measureTextWidth(const std::u16string& text, const Gdiplus::Font* font) {
  const plat::WindowHandle window = defaultWindowHandle();
  const plat::HDC dc = plat::getDC(window);
  float width = 0;
  {
    // The inner block destroys the Graphics before its device context is released below; swapping
    // the two would leave it on a released context. The empty layout rectangle sets no limit, so a
    // long text is not wrapped. If measuring fails, the width stays 0.
    Gdiplus::Graphics graphics(dc);
    Gdiplus::StringFormat format(0);
    Gdiplus::RectF bounds;
    if (graphics.MeasureString(text.c_str(), -1, font, Gdiplus::RectF{}, &format, &bounds) == Gdiplus::Ok)
      width = bounds.Width;
  }
  plat::releaseDC(window, dc);
  return width;
}

Rect PropertyRow::rowRect() const {
  return Rect(position.x, position.y, position.x + size.x, position.y + size.y);
}

Rect PropertyRow::expanderRect() const {
  return Rect(position.x, position.y, position.x + expanderWidth, position.y + kLineHeight);
}

Rect PropertyRow::textRect() const {
  return Rect(textX, position.y, textX + textWidth, position.y + kLineHeight);
}

Rect PropertyRow::widgetRect() const {
  return Rect(widgetX, position.y, widgetX + widgetWidth, position.y + kLineHeight);
}

// The part of the row below its first line, starting at the text. It has no height when size.y is
// just kLineHeight.
Rect PropertyRow::extraRect() const {
  return Rect(textX, position.y + kLineHeight, position.x + size.x, position.y + size.y);
}

void PropertyRow::measure(PropertyTree* tree) {
  // Once for the whole tree: a row that is not dirty feeds its parent's digest again
  // each time it is asked to refresh.
  if (labelDirty) refreshLabels();
  measureRow(tree);
}

// First pass: works out what each row needs, without positions. A row takes its own text and
// widget first, then measures its shown children and adds the inlined ones to its line. place
// relies on the results, so it must run after this pass and again after each new one.
void PropertyRow::measureRow(PropertyTree* tree) {
  const TreeConfig& config = treeConfigOf(tree);
  expanderWidth = 0;
  if (isRoot()) {
    expanded = true;
  } else {
    PropertyRow* owner = lineOwner();
    // These rows keep the expanderWidth of 0 set above. In compact mode this covers the rows
    // directly under the root as well, which is why paint draws no sign for them.
    if (owner->isRoot() || (config.compact && owner->parent() && owner->parent()->isRoot()))
      setExpandedRecursive(true);  // always open, no expander
    else if (!inlined)
      expanderWidth = std::int16_t(config.indentWidth);
    // Only a line owner's direct children can stand before its text.
    if (parent_->inlined) inlinedBefore = false;
    if (!isShown(tree) && !(inlined && isContainer())) {
      // A row that is not shown takes no room, and nothing below it is measured.
      size = Vect2(0, 0);
      return;
    }
  }

  const std::string text = nameColumnText();
  if (text.empty()) {
    measuredTextWidth = 0;
  } else {
    const Gdiplus::Font* font = textFont(tree);
    // The font's id is part of the hash, so a change of font alone also leads to a new
    // measurement.
    const int hash = textAndFontHash(text, font ? font->id() : 0);
    if (hash != textHash) {
      textHash = hash;
      measuredTextWidth = std::int16_t(measureText(text, font));
    }
  }
  if (inlined && isContainer()) expanderWidth = 0;

  minimalWidth = std::int16_t(measuredTextWidth + minimalWidgetWidth());
  size = Vect2(minimalWidth, kLineHeight + extraHeight());
  // Counts the widgets of the line that may grow; place divides the spare width by it.
  stretchCount = widgetPlace() == PLACE_VALUE_COLUMN && !widgetKeepsWidth() ? 1 : 0;

  for (auto& child : children) {
    if (!child || !child->isShown(tree)) continue;
    child->measureRow(tree);
    // A child with its own line is measured for itself but adds nothing here. A text of 40 without
    // a widget and two inlined children of 60 each, both able to grow, give a minimalWidth of 160
    // and a stretchCount of 2; the line is as high as its highest member.
    if (!child->inlined) continue;
    size.x += child->size.x;
    size.y = std::max(size.y, child->size.y);
    minimalWidth = std::int16_t(minimalWidth + child->minimalWidth);
    stretchCount = std::int8_t(stretchCount + child->stretchCount);
  }
}

// Second pass: moves x from left to right through expander, text, widget and inlined children, and
// places child lines below. nextLineY is one counter shared by the whole tree, holding the top of
// the next free line; extraSpace may be null, as for the first call.
void PropertyRow::place(PropertyTree* tree, const Rect& area, int x, int y, int* nextLineY,
                        int* extraSpace) {
  const TreeConfig& config = treeConfigOf(tree);
  // A line's rows share one spare counter; a line owner starts its own.
  int ownSpare = 0;
  int received = 0;
  if (!extraSpace) extraSpace = &received;
  int* spare = inlined ? extraSpace : &ownSpare;

  position = Vect2(x, y);
  widgetWidth = std::int16_t(minimalWidgetWidth());
  x += expanderWidth;

  // The owner sets textWidth for itself and for the rows inlined into it, since the shrink factor
  // depends on the whole line. This has to come before the children are placed, because they read
  // their textWidth there.
  if (!inlined) {
    *spare = area.width() - minimalWidth - x;
    float scale = 1.0f;
    bool dropOwnText = false;
    if (*spare < 0) {
      // Too narrow: the texts of the line shrink by one factor; an element's index
      // goes first.
      int sum = measuredTextWidth;
      forInlinedDescendants(*this, [&sum](PropertyRow& row) { sum += row.measuredTextWidth; });
      if (isElement()) {
        *spare += measuredTextWidth;
        sum -= measuredTextWidth;
        dropOwnText = true;
      }
      // Texts of 100 in all that lack 25 pixels get the factor 0.75, so one of 40 becomes 30. The
      // lower bound holds when more is missing than the texts have. The upper one holds when
      // dropping an index of 20 frees more than the 15 that were missing, where the formula would
      // go above 1.
      if (sum > 0) scale = ClampToRange(1.0f - float(-*spare) / float(sum), 0.0f, 1.0f);
    }
    textWidth = std::int16_t(FloatToIntTrunc(float(measuredTextWidth) * scale));
    forInlinedDescendants(*this, [scale](PropertyRow& row) {
      row.textWidth = std::int16_t(FloatToIntTrunc(float(row.measuredTextWidth) * scale));
    });
    if (dropOwnText) textWidth = 0;
  }

  const int where = widgetPlace();
  if (where == PLACE_BEFORE_TEXT) {
    // A widget without width goes far to the left of the line. holds counts both edges, so a
    // rectangle of zero width left at x would still take points there.
    widgetX = std::int16_t(widgetWidth == 0 ? -1000 : x);
    x += widgetWidth;
    textX = std::int16_t(x);
    x += textWidth;
  }

  // These children stand between a widget placed before the text and the text itself, so they must
  // be placed before textX is set for the other placements.
  for (auto& child : children) {
    if (!child || !child->inlinedBefore) continue;
    child->place(tree, area, x, y, nextLineY, extraSpace);
    x += child->size.x;
  }

  if (where != PLACE_BEFORE_TEXT) {
    textX = std::int16_t(x);
    x += textWidth;
    if (where == PLACE_AFTER_TEXT) {
      widgetX = std::int16_t(x);
      x += widgetWidth;
    }
  }

  // Value column: widgets start where the name column ends, when there is room.
  if ((where == PLACE_VALUE_COLUMN || stretchCount > 0) && !inlined && *spare > 0 &&
      !usesWholeLine(tree)) {
    // valueColumnWidth is the column's share of the area, counted from the right. With an area
    // from 0 to 400, a share of 0.5 and x at 80, the column starts at 200 and the gap is 120: a
    // spare of 250 drops to 130, while a spare of 90 moves x just to 170 and is used up. The
    // maximum with x keeps the column from moving back over the text.
    const int column =
        std::max(area.minX + FloatToIntTrunc((1.0f - config.valueColumnWidth) * float(area.width())), x);
    const int gap = column - x;
    if (*spare < gap) {
      x += *spare;
      *spare = 0;
    } else {
      *spare -= gap;
      x = column;
    }
  }

  // From here the counter holds one widget's share: 90 spare pixels and three widgets give 30
  // each. An inlined row with a single growing widget divides by one and leaves the share as it
  // is. The division drops the remainder, so a line can end a few pixels short.
  if (stretchCount > 0) *spare /= stretchCount;

  if (where == PLACE_VALUE_COLUMN) {
    if (widgetWidth != 0 && !widgetKeepsWidth() && *spare > 0) widgetWidth = std::int16_t(widgetWidth + *spare);
    widgetX = std::int16_t(x);
    x += widgetWidth;
    // A widget a few pixels short of the right edge meets it.
    const int rest = area.maxX - x;
    if (rest > 0 && rest < 4) widgetWidth = std::int16_t(widgetWidth + rest);
  }

  // For an inlined row this width, with its inlined children added below, is how far the parent
  // moves x. A line owner replaces it at the end with the distance to the area's right edge.
  size.x = textWidth + widgetWidth;

  PropertyRow* owner = lineOwner();
  for (auto& child : children) {
    if (!child || child->inlinedBefore) continue;
    if (child->inlined) {
      child->place(tree, area, x, y, nextLineY, spare);
      size.x += child->size.x;
      x += child->size.x;
    } else if (child->isShown(tree) && owner->expanded) {
      // The child's line comes next; its own children follow below it.
      const int lineY = *nextLineY;
      *nextLineY += child->size.y;
      // The indentation counts from the line owner, not from this row, so children of an inlined
      // container line up under the line they belong to. With expanders of 16, an owner at 0 puts
      // its child at 16 and the child's own children at 32. The child's height is already taken
      // from nextLineY, so their lines fall below it.
      child->place(tree, area, owner->position.x + owner->expanderWidth, lineY, nextLineY, spare);
    }
  }

  digestX = std::int16_t(x);
  if (!inlined) size.x = area.maxX - position.x;
}

// Asks the children first, because a line owner's area spans the whole line and would hide the
// rows inlined into it. A closed row still offers its inlined children, which stay visible on its
// line; an inlined container goes by its parent's state. Null means that neither the row nor
// anything below it was hit.
PropertyRow* PropertyRow::rowAtPoint(PropertyTree* tree, Vect2 point) {
  const bool open = inlined && isContainer() ? (parent_ ? bool(parent_->expanded) : true) : bool(expanded);
  for (auto& child : children) {
    if (!child || !child->isShown(tree)) continue;
    if (!open && !child->inlined) continue;
    if (PropertyRow* hit = child->rowAtPoint(tree, point)) return hit;
  }
  // A line owner's area reaches the left edge, left of its indentation.
  Rect area = rowRect();
  if (!inlined) area.minX = 0;
  return holds(area, point) ? this : nullptr;
}

// Paints one row without its children, from back to front: the leading line, the selection, the
// expander, the widget, the name and the digest. Moving the selection further down would cover
// what is drawn before it. The tree must not be null here, unlike in the layout passes.
void PropertyRow::paint(plat::HDC dc, PropertyTree* tree) {
  if (!isShown(tree)) return;
  Gdiplus::Graphics graphics(dc);
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  const TreeConfig& config = *tree;
  Gdiplus::Color textColor = systemColor(plat::COLOR_BTNTEXT);

  // The line under the name that leads to the value.
  if (textWidth != 0 && !drawsNoWidget() && widgetPlace() == PLACE_VALUE_COLUMN && !inlined &&
      !usesWholeLine(tree) && !hasInlinedChildren) {
    const Rect row = rowRect();
    const Gdiplus::Rect line{textX - 1, row.maxY - 3, std::max(textWidth + 8, size.x - textX - 3), 1};
    Gdiplus::LinearGradientBrush brush(line, systemColor(plat::COLOR_BTNFACE),
                                       systemColor(plat::COLOR_3DDKSHADOW),
                                       Gdiplus::LinearGradientModeHorizontal);
    // Filled one pixel in from both ends of the brush's rectangle, since a gradient brush repeats
    // beyond its bounds and can show the wrong end colour at the edge.
    graphics.FillRectangle(&brush, Gdiplus::Rect{line.X + 1, line.Y, line.Width - 2, line.Height});
  }

  // Selection background.
  Rect back = rowRect();
  if (inlined) {
    back.minX -= 1;
    back.minY += 1;
    back.maxY -= 1;
  } else {
    // The background of a line owner begins just left of its content, which leaves the expander
    // outside the selection.
    back.minX = position.x + expanderWidth - (config.compact ? 1 : 2);
  }
  const Gdiplus::Color focusColor =
      systemColor(tree->hasFocusOrInplaceInFocus() ? plat::COLOR_HIGHLIGHT : plat::COLOR_3DDKSHADOW);
  // When the row is not selected but a row inlined directly into it is, the line gets a mixture of
  // face and focus colour instead of the full one, so the selected part still stands out.
  bool inlinedChildSelected = false;
  for (auto& child : children) {
    if (child && child->inlined && child->selected) inlinedChildSelected = true;
  }
  if (selected) {
    Gdiplus::SolidBrush brush(focusColor);
    drawRoundRectangle(graphics, brush, toGdiplusRect(back), withAlpha(focusColor, focusColor.GetA() / 4), 6);
  } else if (inlinedChildSelected) {
    const Gdiplus::Color face = systemColor(plat::COLOR_BTNFACE);
    const Color4c mixed =
        mixColors(Color4c(face.GetR(), face.GetG(), face.GetB(), face.GetA()),
                  Color4c(focusColor.GetR(), focusColor.GetG(), focusColor.GetB(), focusColor.GetA()), 0.22f);
    const Gdiplus::Color fill(mixed.a, mixed.r, mixed.g, mixed.b);
    Gdiplus::SolidBrush brush(fill);
    drawRoundRectangle(graphics, brush, toGdiplusRect(back), withAlpha(fill, fill.GetA() / 8), 6);
  }

  if (lineSelected()) textColor = systemColor(plat::COLOR_HIGHLIGHTTEXT);

  if ((!config.compact || (parent_ && !parent_->isRoot())) && hasShownChildren(tree, false))
    paintExpander(graphics, expanderRect(), expanded);

  if (!drawsNoWidget()) {
    RowPaintContext context;
    context.tree = tree;
    context.graphics = &graphics;
    context.widgetRect = widgetRect();
    context.extraRect = extraRect();
    drawWidget(context);
  }

  if (textWidth > 0) {
    const std::u16string text = toWideString(nameColumnText().c_str());
    tree->drawFilteredString(graphics, text.c_str(), PropertyTree::NAME, textFont(tree), textRect(),
                             textColor, false, false);
  }

  if (!digest.empty()) {
    const int width = widgetPlace() == PLACE_VALUE_COLUMN ? std::max(0, widgetX - digestX)
                                                          : position.x + size.x - digestX;
    if (width > 0) {
      Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
      format.SetAlignment(Gdiplus::StringAlignmentNear);
      format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
      format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
      Gdiplus::SolidBrush brush(systemColor(plat::COLOR_BTNSHADOW));
      const Gdiplus::RectF layout{float(digestX), float(position.y), float(width), float(kLineHeight)};
      graphics.DrawString(digest.c_str(), -1, defaultFont(), layout, &format, &brush);
    }
  }
}

void PropertyRow::paintInlined(plat::HDC dc, PropertyTree* tree) {
  walkChildren(
      [dc](PropertyRow& row, PropertyTree* t) {
        if (row.inlined) row.paint(dc, t);
        return VISIT_CHILDREN;
      },
      tree);
}

// A rectangle from 0 to 16 across and 0 to 20 down has its centre at 8, 10, so the 9-pixel box
// starts at 4, 6. The horizontal stroke alone reads as a minus; a collapsed row gets the vertical
// one too, which makes a plus.
void PropertyRow::paintExpander(Gdiplus::Graphics& graphics, const Rect& rect, bool expanded) {
  const int mx = (rect.minX + rect.maxX) / 2;
  const int my = (rect.minY + rect.maxY) / 2;
  const Gdiplus::Color shadow = systemColor(plat::COLOR_3DDKSHADOW);
  Gdiplus::SolidBrush brush(systemColor(plat::COLOR_WINDOW));
  drawRoundRectangle(graphics, brush, Gdiplus::Rect{mx - 4, my - 4, 9, 9}, shadow, 3);
  Gdiplus::Pen pen(shadow, 1);
  graphics.DrawLine(&pen, mx - 2, my, mx + 2, my);
  if (!expanded) graphics.DrawLine(&pen, mx, my - 2, mx, my + 2);
}

// Both edges count as inside, so two rows that meet at y = 20 both hold that point; rowAtPoint
// then takes the one that comes first among the children.
bool holds(const Rect& rect, Vect2 point) {
  return point.x >= rect.minX && point.x <= rect.maxX && point.y >= rect.minY &&
         point.y <= rect.maxY;
}

}  // namespace ww
