/*
 * Loads and draws the small container controls, builds grids of panels, and projects world points
 * to the screen. Each load lets Control read the common keys first and then reads its own. Grid
 * cells go through AddGridPanel, which loads one panel, moves it to its cell and enlarges the
 * grid's design size. The tab control stores no index of the current tab: loading, drawing and
 * clicking all read it from the child order, so reordering its children changes the selection.
 * WorldToScreen stands apart and reads the frame's global view and device.
 */
#include "interface/controls/panel.h"

#include <algorithm>

#include "core/archive/loader.h"
#include "core/math/float_math.h"
#include "core/math/matrix.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "render/device/render_device.h"

namespace {

// How far above and below its bar a progress fill may reach, in design pixels.
constexpr short kProgressOverhang = 20;

}  // namespace

// ---- Panel -----------------------------------------------------------------------------

void Panel::load(const LoadContext& context) {
  Control::load(context);
  const TBlockPar& block = context.block;
  // Only passThrough is on by default; a block that lacks the other three keys turns those flags
  // off.
  SetFlagBit(flags, passThrough, block.getNumber("passThrough", 1) != 0);
  SetFlagBit(flags, hitTestInsideRect, block.getNumber("hitTestInsideRect", 0) != 0);
  SetFlagBit(flags, clipChildren, block.getNumber("clipChildren", 0) != 0);
  SetFlagBit(flags, lockChildren, block.getNumber("lockChildren", 0) != 0);
  loadChildren(context);
}

bool Panel::hitTest(Tvec<short, 2> point) {
  // The point is relative to the panel and both far edges count, so a 100 by 20 panel is still hit
  // at (100, 20).
  if (flags & hitTestInsideRect) return point.x >= 0 && point.y >= 0 && point.x <= size.x && point.y <= size.y;
  if (skin.index < 0 && !skin.animation) return false;
  return skin.hitTest(point, size);
}

// ---- grids -----------------------------------------------------------------------------

// Read as every named layout is, so that a row file left out or damaged is named once
// (the rows are then left empty).
Panel* Control::addGridPanel(Tvec<short, 2> cell, const char* path) {
  ParsedLayout layout = ParsedLayout::fromFile(path);
  return AddGridPanel(*this, cell, layout);
}

// The bytes are parsed again on each call; to make many cells, parse once and pass the result to
// AddGridPanel, as fillGridPanels does.
Panel* Control::addGridPanel(Tvec<short, 2> cell, const SharedFileBuffer& layout) {
  ParsedLayout parsed(layout);
  return AddGridPanel(*this, cell, parsed);
}

// The position read from the file becomes the gap between cells: a panel 100 wide at x = 10 gives
// a pitch of 110, so column 2 starts at 220 and the grid becomes at least 330 wide. The caller
// gets a plain pointer, and the panel lives on as a child of the grid.
Panel* AddGridPanel(Control& grid, Tvec<short, 2> cell, ParsedLayout& layout) {
  auto* panel = new Panel;
  // Holds the new panel through loading, before it has a parent.
  const SharedRef<Control> hold(panel);
  LoadFromParsed(*panel, layout, {0, 0}, 0, false);
  const short width = short(panel->designSize.x + panel->designPos.x);
  const short height = short(panel->designSize.y + panel->designPos.y);
  panel->designPos = panel->pos = {short(width * cell.x), short(height * cell.y)};
  grid.appendChild(panel);
  // The size only grows, so cells may be added in any order.
  grid.designSize.x = std::max(grid.designSize.x, short(width * (cell.x + 1)));
  grid.designSize.y = std::max(grid.designSize.y, short(height * (cell.y + 1)));
  return panel;
}

// Replaces all children, filling row by row. A limit of zero or less means no limit; a limit of 5
// with 3 columns and 2 rows fills the first row and two cells of the second.
void Control::fillGridPanels(int columns, int rows, const char* path, int limit) {
  removeChildren();
  ParsedLayout layout = ParsedLayout::fromFile(path);  // read and parsed once for every cell
  int made = 0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      // This leaves the inner loop only; the later rows then stop at their first column.
      if (limit > 0 && made >= limit) break;
      AddGridPanel(*this, {short(column), short(row)}, layout);
      ++made;
    }
  }
  // One layout pass after the last cell serves them all; addGridPanel leaves this step to its
  // caller.
  updateLayout();
}

// Works in design units and in two passes, since the start depends on the total width. In a row
// 300 wide, children of 100 and 50 start at 75 and 175. Children wider than the row give a
// negative start and stick out on both sides. Hidden ones take no room and are not moved.
void Control::centerChildrenRow() {
  int total = 0;
  for (Control* c = firstChild(); c; c = c->nextSibling())
    if (!(c->flags & hidden)) total += c->designSize.x;
  int x = (designSize.x - total) / 2;
  for (Control* c = firstChild(); c; c = c->nextSibling()) {
    if (c->flags & hidden) continue;
    c->designPos.x = short(x);
    c->updateLayout();
    x += c->designSize.x;
  }
}

// ---- TabControl ------------------------------------------------------------------------

void TabControl::load(const LoadContext& context) {
  Control::load(context);
  loadChildren(context);
  // Read after loadChildren, because the last child of the layout names the starting tab: a last
  // child "2" leaves the page "tab2" visible. If no panel has the resulting name, every page
  // starts hidden.
  const Control* last = lastChild();
  if (!last) return;
  AString current("tab");
  current.append(last->name);
  for (Control* c = firstChild(); c; c = c->nextSibling()) {
    // Tab buttons are not panels and keep their own size, anchors and visibility.
    if (!dynamic_cast<Panel*>(c)) continue;
    SetFlagBit(c->flags, hidden, !(c->name == current));
    c->designSize = designSize;
    const short fill[4] = {0, 0, 100, 100};
    std::copy(fill, fill + 4, c->anchors);
  }
}

Control* TabControl::findPage(std::string_view tabName) const {
  AString pageName("tab");
  pageName.append(tabName.data(), int(tabName.size()));
  return findChild(pageName.view(), false);
}

void TabControl::selectTab(TabControl* control, Control* button) {
  if (control) {
    // The outgoing tab must be read before bringToFront below makes the button the last child.
    // Hiding comes before showing, so a click on the current tab leaves its page visible.
    if (Control* current = control->lastChild()) {
      if (Control* page = control->findPage(current->name.view())) page->setVisible(false);
    }
    if (Control* page = control->findPage(button->name.view())) page->setVisible(true);
  }
  button->bringToFront();
}

void TabControl::TabButton::renderSelf(Tvec<short, 2> screenPos) {
  const bool current = parent() && parent()->lastChild() == this;
  // Recomputed at each draw from the child order and the press state, so a checked flag set
  // elsewhere does not last.
  SetFlagBit(flags, checked, current || getState() == 2);
  CheckButton::renderSelf(screenPos);
}

void TabControl::TabButton::onEvent(MouseEventType type, Tvec<short, 2> point) {
  // A click is handled here alone and does not reach Button::onEvent.
  if (type != MouseEventType::lbClick) {
    Button::onEvent(type, point);
    return;
  }
  Control* owner = parent();
  // The id check guards the cast; under any other kind of parent the button is just brought to the
  // front.
  selectTab(owner && owner->typeId() == TabControl::kTypeId ? static_cast<TabControl*>(owner) : nullptr, this);
}

// ---- ProgressBar -----------------------------------------------------------------------

void ProgressBar::load(const LoadContext& context) {
  Control::load(context);
  const TBlockPar& block = context.block;
  progressSkin.name = block.getString("rrect_progress", AString());
  setProgress(block.getFloat("progress", 0.5f));
}

void ProgressBar::updatePosition(int previousScale) {
  Control::updatePosition(previousScale);
  // The second skin is this class's own, so it has to be prepared here as well.
  progressSkin.prepare({-1, -1});
}

void ProgressBar::setProgress(float fraction) { progress = std::clamp(fraction, 0.0f, 1.0f); }

void ProgressBar::render(Tvec<short, 2> p, const plat::Rect& clip) {
  skin.draw(1, 1, 1, p, size, alpha);
  // Truncated to whole pixels: a bar 201 wide at 0.5 is filled to 100.
  const int filled = FloatToIntTrunc(float(size.x) * progress);
  const int margin = scaleUi(kProgressOverhang);
  // The right edge stops at the filled width, while the margin leaves room for skin parts above
  // and below the bar. A bar at x = 100, 200 wide and at 0.25, is cut at 150, or earlier if clip
  // ends sooner.
  const plat::Rect fill{std::max(clip.left, int(p.x)), std::max(clip.top, p.y - margin),
                        std::min(clip.right, p.x + filled), std::min(clip.bottom, p.y + size.y + margin)};
  // Zero progress or a bar outside clip ends here, before the scissor is touched.
  if (fill.left >= fill.right || fill.top >= fill.bottom) return;
  if (g_device) g_device->SetScissorRect(&fill);
  progressSkin.draw(progressColor[0], progressColor[1], progressColor[2], p, {short(filled), size.y}, alpha);
}

// ---- SoundRefControl -------------------------------------------------------------------

void SoundRefControl::load(const LoadContext& context) {
  Control::load(context);
  ReadSoundKey(context.block, "sound", sound);
}

// ---- projection ------------------------------------------------------------------------

bool WorldToScreen(const Vect3f& world, Vect3f* clip, Vect2f& screen, float* w) {
  Vec4f out;
  Mat4f::transformVec4(out, g_renderView.viewProjection, Vec4f{world.x, world.y, world.z, 1.0f});
  // Written before any test, so the caller gets w even when the result is false. clip is filled
  // once w passes, and screen once the depth passes too.
  if (w) *w = out.w;
  if (out.w < 0.0000001f) return false;
  const Vect3f point{out.x / out.w, out.y / out.w, out.z / out.w};
  if (clip) *clip = point;
  if (point.z <= 0.0f || point.z >= 1.0f) return false;
  const float width = float(g_renderDevice.viewportWidth), height = float(g_renderDevice.viewportHeight);
  // Maps -1..1 to the viewport and turns y over, as it grows upwards before and downwards after.
  // On 1920 by 1080 the point (0, 0.5) lands at (960, 270).
  screen.x = (point.x + 1.0f) * 0.5f * width;
  screen.y = (1.0f - point.y) * 0.5f * height;
  // Far off the back buffer nothing of a text centred there shows, and the point would
  // not fit the interface's coordinates. The margin is measured from the back buffer's
  // edges, not from its top-left corner: a fixed distance from the corner left the whole
  // middle of a screen wider than about 2560 pixels out.
  return screen.x > -kOffScreenMargin && screen.y > -kOffScreenMargin && screen.x < width + kOffScreenMargin &&
         screen.y < height + kOffScreenMargin;
}
