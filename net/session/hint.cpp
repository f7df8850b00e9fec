// The game's one tooltip: what lies under the cursor (an item link of a chat text, an
// item slot's item, else the nearest control with a hint text), shown after the hint
// delay, kept for the hint keep time, and placed at the cursor or beside an ancestor of
// the control.
#include <algorithm>
#include <cstdlib>

#include "app/config/prm.h"
#include "core/strings/murmur.h"
#include "interface/controls/text.h"
#include "interface/core/form.h"
#include "interface/core/hint_text.h"
#include "interface/core/ui.h"
#include "interface/script/script_text.h"
#include "net/session/client.h"

namespace {

constexpr short kCursorOffset = 32;
constexpr short kMarginTopLeft = 4;
constexpr short kMarginBottomRight = 3;

// The tooltip window: a text in the hint font; the mouse goes through it. Its look (the
// skin behind the text, the text's keys) comes from its layout when the data has one:
// without a backing the text would stand on whatever lies under it.
class Hint final : public Form {
 public:
  Hint() {
    loadFromFile("ui/forms/hint.form", {0, 0}, 0, false);
    // Never laid out as the windows are: its skin is made ready here, for any size.
    skin.prepare({-1, -1});
    name = "hint";
    text = dynamic_cast<Text*>(findChild("text", false));
    if (text) {
      // The room the layout leaves between the window's edges and its text, kept around
      // every text: the text stands clear of the box's border.
      const auto room = [](Tvec<short, 2> v) {
        return Tvec<short, 2>(std::max<short>(v.x, 0), std::max<short>(v.y, 0));
      };
      border[0] = room(text->designPos);
      border[1] = room(designSize - text->designPos - text->designSize);
    } else {
      text = new Text;
      text->name = "text";
      appendChild(text);
    }
  }
  bool hitTest(Tvec<short, 2>) override { return false; }

  // Sizes the window around the text, with the layout's room around it, and lays the
  // text out in its box (no size before a font is loaded). The text is laid out only
  // once it has the box's size: laid out at the size of the tooltip before, its lines
  // would wrap or be cut to that box.
  void setHintText(const std::u16string& value) {
    SizedFont* font = text->font.get();
    const Tvec<short, 2> measured = font ? MeasureHintText(value, font) : Tvec<short, 2>(0, 0);
    const Tvec<short, 2> before = ui().scaleByPercent(border[0]), after = ui().scaleByPercent(border[1]);
    text->pos = before;
    text->size = measured;
    size = before + measured + after;
    if (text->text.view() == std::u16string_view(value))
      text->relayout();
    else
      text->setText(value, false);
  }

  Text* text;
  // The layout's room before the text (left, top) and after it (right, bottom).
  Tvec<short, 2> border[2] = {{0, 0}, {0, 0}};
};

std::uint32_t g_hintBuilds = 0;

// A stable value of the control for the key: its address.
std::uint32_t controlKey(const Control* control) {
  if (!control) return 0;
  const auto address = reinterpret_cast<std::uintptr_t>(control);
  return MurmurHash2(&address, sizeof address);
}

std::uint32_t textKey(const std::u16string& text) {
  return MurmurHash2(text.data(), static_cast<int>(text.size() * sizeof(char16_t)));
}

bool followsCursor(const Control* source) { return source && source->hintLayout.view() == "-1"; }

// Keeps the window 4 pixels from the top-left and 3 from the bottom-right of the screen;
// the top-left wins on a screen too small for it.
Tvec<short, 2> keepOnScreen(Tvec<short, 2> at, Tvec<short, 2> size) {
  const Tvec<short, 2> screen = ui().root.size;
  const auto clamp = [](int v, int extent, int limit) {
    v = std::min(v, limit - kMarginBottomRight - extent);
    return static_cast<short>(std::max(v, static_cast<int>(kMarginTopLeft)));
  };
  return Tvec<short, 2>(clamp(at.x, size.x, screen.x), clamp(at.y, size.y, screen.y));
}

Tvec<short, 2> atCursor(Tvec<short, 2> cursor) {
  return Tvec<short, 2>(static_cast<short>(cursor.x + kCursorOffset), static_cast<short>(cursor.y + kCursorOffset));
}

// Beside the control's ancestor n levels up (n from the hint layout, 1 by default): on
// its right, or on its left when it lies in the right half of the screen. The walk stops
// at the control's top-level window, however large n is.
Tvec<short, 2> besideAncestor(Control& source, Tvec<short, 2> hintSize) {
  const char* layout = source.hintLayout.c_str();
  int n = layout && *layout ? std::atoi(layout) : 1;
  Control* anchor = &source;
  for (; n > 0; --n) {
    Control* parent = anchor->parent();
    if (!parent || parent == &ui().root) break;
    anchor = parent;
  }
  const Tvec<short, 2> at = anchor->getAbsolutePos();
  const bool rightHalf = at.x + anchor->size.x / 2 > ui().root.size.x / 2;
  const int x = rightHalf ? at.x - hintSize.x : at.x + anchor->size.x;
  return Tvec<short, 2>(static_cast<short>(x), at.y);
}

}  // namespace

std::uint32_t& hintBuildCounter() { return g_hintBuilds; }

void Client::updateHint() {
  const std::int32_t t = now();
  const float frameSeconds = hintFrameTime < 0 ? 0.0f : static_cast<float>(t - hintFrameTime) / 1000.0f;
  hintFrameTime = t;
  const Prm& parameters = prm();
  const Tvec<short, 2> cursor = ui().mousePos;

  // 1. A moved cursor starts the show delay again.
  if (cursor != tooltipCursor) {
    tooltipCursor = cursor;
    tooltipShowTime = t + static_cast<std::int32_t>(parameters.hintDelay * 1000);
  }

  // 2. The text, from the control under the mouse.
  HintPort& hints = hintPort();
  Control* hovered = ui().hover.get();
  Control* source = nullptr;
  std::u16string text;
  const ItemRecord* item = nullptr;
  bool fromItem = false;
  if (hovered && hints.chatItemLink(*hovered, cursor, item)) {
    fromItem = true;
    if (item) {
      source = hovered;
      text = hints.itemTooltip(*item, ++g_hintBuilds);
    }
  } else if (hovered) {
    // The nearest control with a hint text; one with a tag translator and no text of its
    // own (an item slot) has the text "<>", which its translator expands.
    Control* capture = ui().capture.get();
    for (Control* c = hovered; c && c != &ui().root; c = c->parent()) {
      const bool own = c->hint.length() != 0;
      if (!own && !c->tagTranslator) continue;
      if (!capture || capture == c) {
        source = c;
        if (own)
          text.assign(c->hint.view());
        else
          text = u"<>";
      }
      break;
    }
  }
  if (forcedHintTime != 0) {
    source = nullptr;
    text = forcedHintText;
    forcedHintTime -= frameSeconds;
    if (forcedHintTime < 0) {
      forcedHintTime = 0;
      forcedHintText.clear();
      text.clear();
    }
  } else if (source && !fromItem) {
    TranslateTextTags(text, source);
  }

  // 3. The key of what is shown.
  const std::uint32_t key = textKey(text) ^ controlKey(source);
  const std::int32_t keep = static_cast<std::int32_t>(parameters.hintTime * 1000);
  auto* window = dynamic_cast<Hint*>(heldForm(kHeldHint, true));

  // 4. The same tooltip stays, following the cursor when its layout asks for that.
  if (key == tooltipKey && window) {
    tooltipKeepTime = t + keep;
    if (followsCursor(source)) window->pos = keepOnScreen(atCursor(cursor), window->size);
    return;
  }

  // 5. A new tooltip, or none.
  tooltipKey = key;
  const bool waiting = t < tooltipShowTime && t > tooltipKeepTime;
  if (text.empty() || text == u"<>" || waiting) {
    if (window) removeWindow(window);
    return;
  }
  tooltipKeepTime = t + keep;
  if (!window) {
    window = new Hint;
    ui().root.appendChild(window);
    setHeldForm(kHeldHint, window);
  }
  window->setHintText(text);
  Tvec<short, 2> at;
  if (!source || followsCursor(source))
    at = atCursor(cursor);
  else
    at = besideAncestor(*source, window->size);
  window->pos = keepOnScreen(at, window->size);
  window->bringToFront();
}

void Client::setCursorHint(const std::u16string& text) {
  forcedHintText = text;
  forcedHintTime = 0.1f;
}
