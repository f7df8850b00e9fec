/*
 * Runs a chat window: a form with a bar of tab buttons, a scroll bar and one text view that shows
 * the active tab. The order of the buttons in the bar decides the order of `tabIds`, and
 * `activeIndex` counts in both, so code that moves a button must bring the two back in step before
 * the index is used. Dragging a button reorders it, tears it off into a window of its own or
 * merges a lone tab into another window. The window's place is converted between the settings
 * record and screen pixels. The smiles panel at the end writes into the first window's input line.
 */
#include "windows/services/chat_window.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "app/config/config.h"
#include "app/state/app_state.h"
#include "core/math/float_math.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "net/session/client.h"
#include "render/device/render_device.h"
#include "windows/services/chat_text.h"

namespace {

// Chat-wide: whether the dragged tab moves its whole window, and the last frame in which
// any chat window was active.
bool g_moveFlag = false;
// A marker, not a time. It has to be tested before it is subtracted from the clock, because that
// difference would overflow.
constexpr std::int64_t kNeverActive = INT64_MIN;
std::int64_t g_lastActive = kNeverActive;

// Unlike a copy, the reference lets callers change tab records in place. Without a global
// configuration they share one static record.
ChatConfig& chatConfig() {
  static ChatConfig defaults;
  Config* config = Config::globalPtr();
  return config ? config->chat : defaults;
}

// The pointer refers to the element in the settings' own list, so it is good until that list
// changes. Null means that the id has no record, which callers treat as a tab to skip.
ChatConfig::Tab* findTab(int id) {
  for (ChatConfig::Tab& tab : chatConfig().tabs)
    if (tab.id == id) return &tab;
  return nullptr;
}

bool contains(const Control& control, Tvec<short, 2> point) {
  const Tvec<short, 2> at = control.getAbsolutePos();
  // Left and top edges are inside, right and bottom ones outside: a control at x 10 with width 5
  // covers 10 to 14. The test ignores whether the control is visible.
  return point.x >= at.x && point.y >= at.y && point.x < at.x + control.size.x && point.y < at.y + control.size.y;
}

// The first entry of the store's list has a special part: its first tab keeps its place in drag().
bool isFirstWindow(const ChatWindow& window) {
  const ChatData* data = ChatData::globalPtr();
  return data && !data->windows.empty() && data->windows.front().window == &window;
}

class OptionsListener final : public MouseEventListener {
 public:
  void exec(MouseEventType, Tvec<short, 2>, Control*) override {
    if (Client* client = currentClient()) client->toggleOptions("chat");
  }
};

class SmileListener final : public MouseEventListener {
 public:
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    if (control) OpenSmilesPanel(*control);
  }
};

// A smile's name goes into the first window's input line at the caret.
class InsertSmileListener final : public MouseEventListener {
 public:
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    ChatData* data = ChatData::globalPtr();
    if (control && data && !data->windows.empty())
      if (auto* input = dynamic_cast<EditBox*>(data->windows.front().window->control().findChild("message", true))) {
        const std::string_view name = control->name.view();
        // The name is widened one char at a time, which gives the right text for plain ASCII
        // names.
        input->insertText(std::u16string(name.begin(), name.end()));
      }
    // Comes last because the clicked control is a child of the panel, and its name is still read
    // above. The panel closes even when no input line was found.
    RemoveSmilesPanel();
  }
};

}  // namespace

// ---- the window ------------------------------------------------------------------------

ChatWindow::ChatWindow(const ChatConfig::Window& record) {
  // Taken from the record as it is, before there are tabs to check it against. activeTabRecord()
  // answers null while the index does not fit.
  activeIndex = record.activeTab;
  loadFromFile(kLayout, {0, 0}, 0, false);

  tabBar = findChild("tabs", true);
  if (!tabBar) {
    tabBar = new Control;
    appendChild(tabBar);
  }
  // Presses and moves on the background and the bar reach the window: it is dragged there.
  for (const char* through : {"bg", "tabs"})
    if (Control* c = findChild(through, true))
      for (MouseEventType type : {MouseEventType::lbDown, MouseEventType::rbDown, MouseEventType::mbDown,
                                  MouseEventType::mouseMove})
        addMouseListener(c, type, FalseResultMouseEventListener::instance());
  if (Control* panel = findChild("panel", true)) panel->setVisible(false);
  if (Control* options = findChild("options", true))
    addMouseListener(options, MouseEventType::lbClick, new OptionsListener);
  if (Control* smile = findChild("smile", true)) addMouseListener(smile, MouseEventType::lbClick, new SmileListener);

  bar = dynamic_cast<ScrollBar*>(findChild("sb", true));
  if (!bar) {
    bar = new ScrollBar;
    bar->flags |= hidden;
    appendChild(bar);
  }
  // The callback reads `text` when it runs, so the view must be assigned before the bar reports a
  // change.
  bar->onChange = [this](float value) {
    text->setScrollOffset(FloatToIntTrunc(value));
    text->flags |= Text::redraw;
  };

  text = new Text(*this);
  // The text control in the layout marks the view's place. Its geometry, anchors, font and skin
  // are copied first, then the view is inserted before it and it is removed, which keeps the
  // view's place among its siblings.
  if (auto* placeholder = dynamic_cast<::Text*>(findChild("text", true))) {
    text->designPos = placeholder->designPos;
    text->designSize = placeholder->designSize;
    text->pos = placeholder->pos;
    text->size = placeholder->size;
    std::copy(std::begin(placeholder->anchors), std::end(placeholder->anchors), std::begin(text->anchors));
    text->font.setName(placeholder->font.spec.c_str(), false);
    text->skin.name = placeholder->skin.name;
    text->skin.index = placeholder->skin.index;
    Control* parent = placeholder->parent();
    parent->insertChild(text, placeholder);
    parent->removeChild(placeholder);
  } else {
    appendChild(text);
  }

  // Starts hidden and is shown by the first tab that is not hidden. A window with hidden tabs
  // alone, or with none, stays hidden.
  setShown(false);
  for (int id : record.tabs) {
    const ChatConfig::Tab* tab = findTab(id);
    if (!tab) continue;  // a tab that no longer exists
    addTabButton(*tab);
    if (!tab->hidden) setVisible(true);
  }

  const int scale = ui().scale;
  // The recorded size is relative to scale 100: a width of 400 at scale 150 becomes 600 pixels.
  size = {short(FloatToIntTrunc(record.size.x * float(scale) / 100.0f)),
          short(FloatToIntTrunc(record.size.y * float(scale) / 100.0f))};
  const Tvec<short, 2> screen = UiScreenSize();
  // The recorded position is a share of the room left beside the window, so it needs the size
  // first. On a screen 1920 wide, a window of 400 with 0.25 lands at 1520 * 0.25 = 380.
  pos = {short(std::lround(float(screen.x - size.x) * record.pos.x)),
         short(std::lround(float(screen.y - size.y) * record.pos.y))};
  keepPlacement(scale, screen);
  recordPos = record.pos;
  recordSize = record.size;
  // A snapshot of the placement as first given. storedRecord() compares with it to tell whether
  // the window was moved or resized since.
  std::copy(std::begin(given), std::end(given), std::begin(recordGiven));

  ui().root.appendChild(this);
  Form::bringToFront(this);
  // A window torn off by a drag is built without tabs; drag() lays it out itself once the button
  // is in.
  if (!tabIds.empty()) updateLayout();
}

ChatWindow::~ChatWindow() = default;

void ChatWindow::renderSelf(Tvec<short, 2> screenPos) {
  const ChatConfig& config = chatConfig();
  const std::int64_t now = GameClock();
  // The last active time is shared by the chat windows, so the cursor over one of them keeps the
  // others lit too. After it leaves, they stay active for kActiveLingerMs.
  bool active = config.alwaysShowBG || (!(flags & hidden) && contains(*this, ui().mousePos));
  if (active)
    g_lastActive = now;
  else
    active = g_lastActive != kNeverActive && now - g_lastActive <= kActiveLingerMs;
  // Moves towards shown or hidden in proportion to the frame time, so the fade's speed does not
  // depend on the frame rate. The clamp ends it at 0 or 1.
  opacity = std::clamp(opacity + (active ? kFadeSpeed : -kFadeSpeed) * g_renderDevice.frameDt, 0.0f, 1.0f);

  const float shown = opacity * config.bgAlpha;
  Control* bg = findChild("bg", true);
  if (bg) bg->setAlpha(shown);
  const std::vector<TabButton*> buttons = tabButtons();
  for (TabButton* button : buttons) button->alpha = shown;

  // The background's pieces leave a gap above the active tab.
  if (bg && activeIndex >= 0 && std::size_t(activeIndex) < buttons.size()) {
    Control* left = bg->getChildAt<Control>(0);
    Control* middle = bg->getChildAt<Control>(1);
    Control* right = bg->getChildAt<Control>(2);
    // The pieces are touched only when all three really are children of the background.
    if (left->parent() == bg && middle->parent() == bg && right->parent() == bg) {
      const TabButton& tab = *buttons[std::size_t(activeIndex)];
      const int bgX = bg->getAbsolutePos().x;
      const int tabX = tab.getAbsolutePos().x - bgX;
      const int barRight = tabBar->getAbsolutePos().x + tabBar->size.x - bgX;
      // The middle piece lies under the active tab and the outer two fill the rest. With the tab
      // at 50, 60 wide, on a background of 300, the left piece ends at 50, the middle at 110, and
      // the right one is 190 wide. A tab running past the bar is cut at the bar's right edge.
      left->size.x = short(tabX - left->pos.x);
      middle->pos.x = short(tabX);
      middle->size.x = short(std::max(0, std::min(int(tab.size.x), barRight - tabX)));
      right->pos.x = short(middle->pos.x + middle->size.x);
      right->size.x = short(bg->size.x - right->pos.x);
    }
  }
  if (Control* end = findChild("end", true)) {
    // The same test as the view's atNewestLine(): the button that goes to the end is off while the
    // end is shown.
    if (bar->position >= bar->maximum - bar->page)
      end->flags |= disabled;
    else
      end->flags &= ~disabled;
  }
  Form::renderSelf(screenPos);
}

bool ChatWindow::wheel(float delta) {
  // Three lines for each unit of delta: with a line height of 14, a delta of 1 scrolls by 42
  // pixels.
  if (SizedFont* font = text->font.font) bar->scrollBy(delta * 3.0f * float(font->lineHeight));
  return true;
}

void ChatWindow::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (chatConfig().lockPlacement) {
    g_mouseEventHandled = false;
    return;
  }
  Form::onEvent(type, point);
}

// The buttons in bar order; other children of the bar are left out. The result is a snapshot, so
// callers may move or remove buttons while they go through it.
std::vector<ChatWindow::TabButton*> ChatWindow::tabButtons() const {
  std::vector<TabButton*> out;
  for (Control* c = tabBar->firstChild(); c; c = c->nextSibling())
    if (auto* button = dynamic_cast<TabButton*>(c)) out.push_back(button);
  return out;
}

void ChatWindow::layOutBar() { tabBar->updateLayout(); }

void ChatWindow::selectTab(int index) {
  // Must run before activeIndex changes, as it stores the scroll of the tab being left. At the end
  // a marker is stored in place of a number, so messages that arrive meanwhile do not leave the
  // tab short of its newest line.
  if (ChatConfig::Tab* leaving = activeTabRecord())
    leaving->scroll = text->atNewestLine() ? kNewestLine : bar->position;
  activeIndex = index;
  // Laid out before the position is restored, because the layout sets the bar's range, and a
  // position meant for the new tab has to be measured against that tab's lines.
  text->relayout(0);
  if (ChatConfig::Tab* shown = activeTabRecord()) bar->setPosition(shown->scroll, false);
}

void ChatWindow::addTabButton(const ChatConfig::Tab& tab) {
  // The id and the button are added together, at the end of each list, which keeps their indices
  // equal.
  tabIds.push_back(tab.id);
  auto* button = new TabButton;
  button->tabId = tab.id;
  button->loadFromFile(kTabLayout, {0, 0}, 0, false);
  if (::Text* label = button->label()) {
    // The label sizes itself to its text, and afterChildrenLayout() derives the button's width
    // from it.
    label->flags |= ::Text::autoWidth | ::Text::noEllipsis;
    label->marginLeft = 8;
    label->marginRight = 8;
    label->setText(tab.name.view(), true);
  }
  button->setVisible(!tab.hidden);
  button->flags |= CheckButton::checked;
  tabBar->appendChild(button);
}

void ChatWindow::removeTab(int tabId) {
  for (TabButton* button : tabButtons())
    if (button->tabId == tabId) tabBar->removeChild(button);
  // validateTabs() comes after the ids are rebuilt, as it works with the count of both lists. It
  // can take the window out of the interface, so it is the last step.
  rebuildTabIds();
  validateTabs();
}

void ChatWindow::validateTabs() {
  // A hidden window has no usable active tab. The index is put past the end, so the check below
  // fails and the search starts at the last button; if nothing visible turns up, the window is
  // hidden again.
  if (flags & hidden) {
    setVisible(true);
    activeIndex = int(tabIds.size());
  }
  const std::vector<TabButton*> buttons = tabButtons();
  const int count = int(buttons.size());
  // If the tab at the index can still be shown, the selection stays. After a removal this may be
  // the next tab, which has moved into the gap.
  if (activeIndex >= 0 && activeIndex < count && !(buttons[std::size_t(activeIndex)]->flags & hidden)) {
    layOutBar();
    text->relayout(0);
    return;
  }
  // Looks to the left of the old index first, then from the start to the right. With four buttons
  // and a hidden one at index 2, it tries 1 and 0, then 0 to 3, so button 3 is found if it is the
  // only visible one.
  for (int pass = 0; pass < 2; ++pass) {
    const int from = pass == 0 ? std::min(activeIndex, count) - 1 : 0;
    const int step = pass == 0 ? -1 : 1;
    for (int i = from; i >= 0 && i < count; i += step) {
      if (buttons[std::size_t(i)]->flags & hidden) continue;
      selectTab(i);
      layOutBar();
      return;
    }
  }
  // Hidden tabs still belong to the window, so it is hidden rather than removed and can come back
  // when one of them is shown.
  if (count > 0) {
    setShown(false);
    return;
  }
  // No tabs left: the window leaves the store and the interface.
  const SharedRef<Control> self(this);
  if (ChatData* data = ChatData::globalPtr()) {
    auto& windows = data->windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [this](const ChatData::WindowEntry& e) { return e.window == this; }),
                  windows.end());
  }
  if (Control* owner = parent()) owner->removeChild(this);
}

void ChatWindow::rebuildTabIds() {
  tabIds.clear();
  for (const TabButton* button : tabButtons()) tabIds.push_back(button->tabId);
}

ChatConfig::Tab* ChatWindow::activeTabRecord() {
  // Covers an empty window, an index past the end and a negative one. A null can also come from
  // findTab(), when the id has no record, so callers check the result in either case.
  if (activeIndex < 0 || std::size_t(activeIndex) >= tabIds.size()) return nullptr;
  return findTab(tabIds[std::size_t(activeIndex)]);
}

std::vector<ChatConfig::Tab*> ChatWindow::tabs() {
  std::vector<ChatConfig::Tab*> out;
  for (int id : tabIds)
    if (ChatConfig::Tab* tab = findTab(id)) out.push_back(tab);
  return out;
}

void ChatWindow::layOutMessages(bool lastOnly) { text->layOutMessages(lastOnly); }
void ChatWindow::onMessageRemoved(int index) { text->onMessageRemoved(index); }

bool ChatWindow::showsChannel(int channel) {
  const ChatConfig::Tab* tab = activeTabRecord();
  // The range check comes before the shift, since shifting a 32-bit value by 32 or more is
  // undefined. A filter of 5 shows channels 0 and 2.
  return tab && channel >= 0 && channel < 32 && (tab->filter & (1u << channel)) != 0;
}

bool ChatWindow::atNewestLine() { return text->atNewestLine(); }
void ChatWindow::scrollToNewestLine() { text->scrollToNewestLine(); }

int ChatWindow::tabIndex(int tabId) {
  const auto at = std::find(tabIds.begin(), tabIds.end(), tabId);
  return at == tabIds.end() ? -1 : int(at - tabIds.begin());
}

void ChatWindow::setTabLabel(int index, const std::u16string& name) {
  const std::vector<TabButton*> buttons = tabButtons();
  if (index < 0 || std::size_t(index) >= buttons.size()) return;
  if (::Text* label = buttons[std::size_t(index)]->label()) label->setText(name, true);
  // The button's width follows its label, so the buttons after it have to move as well.
  layOutBar();
}

void ChatWindow::setShown(bool show) {
  // Hiding releases the capture when this window holds it.
  setVisible(show);
}

bool ChatWindow::hasVisibleTabButton() {
  const std::vector<TabButton*> buttons = tabButtons();
  return std::any_of(buttons.begin(), buttons.end(), [](const TabButton* b) { return !(b->flags & hidden); });
}

ChatConfig::Window ChatWindow::storedRecord() {
  ChatConfig::Window record;
  record.tabs = tabIds;
  record.activeTab = activeIndex;
  // A move or resize not laid out yet (a torn-off tab's window follows the cursor) is
  // where the window now is.
  if (pos != shownPos || size != shownSize) keepPlacement(ui().scale, UiScreenSize());
  // An untouched window gives back the numbers it was loaded with. Converting from pixels would
  // drift: a width of 301 at scale 150 becomes 451 pixels, which would be stored as 300.67.
  if (std::equal(std::begin(given), std::end(given), std::begin(recordGiven))) {
    record.pos = recordPos;
    record.size = recordSize;
    return record;
  }
  // The place and size the window was given, not what a smaller screen shows of them. A
  // window as large as the screen (or larger) still stores a fraction within [0, 1].
  const auto fraction = [](int at, int room) {
    // Without free room the tiny divisor avoids a division by zero; the clamp then gives 0 for a
    // position of 0 or less and 1 for a positive one.
    const float denominator = room == 0 ? 0.000001f : float(room);
    return std::clamp(float(at) / denominator, 0.0f, 1.0f);
  };
  const auto unscaled = [](const GivenAxis& g, short design) {
    // A size marked with kDesignScale is stored as the design size itself. Otherwise pixels are
    // turned back with the scale they were given at: 600 at 150 is 400. A zero scale means the
    // current one.
    if (g.scale == kDesignScale) return float(design);
    return float(g.size) * 100.0f / float(std::max(1, g.scale == 0 ? ui().scale : g.scale));
  };
  record.pos = Tvec<float, 2>(fraction(given[0].pos, given[0].room), fraction(given[1].pos, given[1].room));
  record.size = Tvec<float, 2>(unscaled(given[0], designSize.x), unscaled(given[1], designSize.y));
  return record;
}

// ---- tab buttons -----------------------------------------------------------------------

ChatWindow* ChatWindow::TabButton::window() const {
  // Looked up through the parents on each call, because a drag moves the button from one window to
  // another.
  for (Control* c = parent(); c; c = c->parent())
    if (auto* w = dynamic_cast<ChatWindow*>(c)) return w;
  return nullptr;
}

::Text* ChatWindow::TabButton::label() const {
  // The label is the first child of the content box; null if the layout has no such box or has
  // something else in that place.
  Control* box = content();
  return box ? dynamic_cast<::Text*>(box->firstChild()) : nullptr;
}

void ChatWindow::TabButton::renderSelf(Tvec<short, 2> screenPos) {
  // The checked look is worked out anew for each frame from the capture and the active index, so
  // there is no state to update when tabs are switched or moved. A button being dragged looks
  // active.
  bool look = ui().capture.get() == this;
  if (ChatWindow* own = window(); own && !look) {
    // This button's place among the bar's buttons, counted in place: drawn every frame.
    int index = 0;
    for (const Control* c = own->tabBar->firstChild(); c; c = c->nextSibling()) {
      if (c == this) {
        look = index == own->activeIndex;
        break;
      }
      // Other children of the bar are not counted, so the index means the same as in tabButtons().
      if (dynamic_cast<const TabButton*>(c)) ++index;
    }
  }
  setChecked(look);
  CheckButton::renderSelf(screenPos);
}

void ChatWindow::TabButton::updateSize() {
  CheckButton::updateSize();
  // A provisional width. afterChildrenLayout() replaces it by the width of the label, or by 0 for
  // a hidden button.
  size.x = 10000;
}

void ChatWindow::TabButton::afterChildrenLayout() {
  short x = 0;
  // Each button is placed from its left sibling, which must be laid out first. One at 40 with
  // width 60 puts this one at 102 at scale 100. A sibling of width 0 adds no gap, so hidden tabs
  // leave no trace in the bar.
  if (const Control* left = prevSibling()) x = short(left->size.x == 0 ? left->pos.x : left->pos.x + left->size.x + scaleUi(2));
  pos.x = x;
  if (flags & hidden) {
    size.x = 0;
    return;
  }
  ::Text* text = label();
  size.x = std::max(scaleUi(designSize.x), text ? text->size.x : short(0));
  // The content box spans the button; the label is centred in it.
  if (Control* box = content()) box->size.x = size.x;
  // Centres the label: one of 50 in a button of 80 starts at 15.
  if (text) text->pos.x = short((size.x - text->size.x) / 2);
}

void ChatWindow::TabButton::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (type != MouseEventType::lbDown) {
    CheckButton::onEvent(type, point);
    return;
  }
  ChatWindow* own = window();
  if (!own) return;
  const std::vector<TabButton*> buttons = own->tabButtons();
  const auto at = std::find(buttons.begin(), buttons.end(), this);
  if (at == buttons.end()) return;
  // Before the lock check, so tabs can still be switched when the placement is locked; only the
  // drag is refused.
  own->selectTab(int(at - buttons.begin()));
  if (chatConfig().lockPlacement) return;
  if (ChatData* data = ChatData::globalPtr()) {
    // The press point inside the button. drag() uses it to keep that same point under the cursor.
    data->dragStart[0] = point.x;
    data->dragStart[1] = point.y;
  }
  ui().setCapture(this, false);
  // Dragging the first button moves the whole window; other buttons are reordered or torn off.
  g_moveFlag = at == buttons.begin();
}

bool ChatWindow::TabButton::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool) {
  if (type == MouseEventType::lbUp) {
    ui().setCapture(nullptr, false);
  } else if (type == MouseEventType::mouseMove) {
    // The drag can take the button out of one bar and into another, so a reference keeps it alive
    // meanwhile.
    const SharedRef<Control> hold(this);
    // The point is relative to the button, and the drag needs it on the screen, as the button
    // itself moves between calls.
    drag(point + getAbsolutePos());
  }
  return true;
}

void ChatWindow::TabButton::drag(Tvec<short, 2> cursor) {
  ChatData* data = ChatData::globalPtr();
  if (!data) return;
  const Tvec<short, 2> start{data->dragStart[0], data->dragStart[1]};
  // A merge or a tear-off moves the button to another window; the move is then handled
  // again there, at most twice.
  for (int round = 0; round < 3; ++round) {
    ChatWindow* own = window();
    if (!own) return;
    // validateTabs() may remove the source window when its last tab leaves, while it is still in
    // use here.
    const SharedRef<Control> holdOwn(own);
    // Where the button's centre would be if it followed the cursor freely: cursor 200, pressed at
    // 10, width 60 gives 220. Merging, tearing off and reordering all go by this point.
    const Tvec<short, 2> centre{short(cursor.x + size.x / 2 - start.x), short(cursor.y + size.y / 2 - start.y)};
    const std::vector<TabButton*> buttons = own->tabButtons();

    if (g_moveFlag) {
      // A window can merge when this is its one visible tab. Hidden tabs do not count; they stay
      // behind in the source window, which validateTabs() then hides.
      const bool alone = std::none_of(buttons.begin(), buttons.end(),
                                      [this](const TabButton* b) { return b != this && !(b->flags & hidden); });
      ChatWindow* target = nullptr;
      // The tab with id 0 is not merged into another window. The others look through the windows
      // from the root's last child back and take the first whose bar holds the centre.
      if (tabId != 0 && alone)
        for (Control* c = ui().root.lastChild(); c && !target; c = c->prevSibling()) {
          auto* other = dynamic_cast<ChatWindow*>(c);
          if (other && other != own && !(other->flags & hidden) && contains(*other->tabBar, centre)) target = other;
        }
      if (target) {
        // The target gets the id and the button first; the source then rebuilds its ids from a bar
        // without the button and picks another tab. The new tab is the target's last, hence the
        // index size - 1.
        target->tabIds.push_back(tabId);
        target->tabBar->appendChild(this);
        own->rebuildTabIds();
        own->validateTabs();
        target->selectTab(int(target->tabIds.size()) - 1);
        target->layOutBar();
        Form::bringToFront(target);
        // In its new bar the button is dragged as a single tab again, and the next round puts it
        // in its place there.
        g_moveFlag = false;
        continue;
      }
      const Tvec<short, 2> barAt = own->tabBar->getAbsolutePos() - own->getAbsolutePos();
      const Tvec<short, 2> screen = UiScreenSize();
      // Solved for the window so that the pressed point stays under the cursor: with cursor 200,
      // press 10, button at 0 and bar offset 5, the window goes to 185, then is limited to the
      // screen.
      own->pos = {ClampToScreen(cursor.x - start.x - pos.x - barAt.x, screen.x - own->size.x),
                  ClampToScreen(cursor.y - start.y - pos.y - barAt.y, screen.y - own->size.y)};
      return;
    }

    if (!contains(*own->tabBar, centre)) {
      // Torn off: a window of the source's size of its own, which then follows the cursor.
      ChatConfig::Window record;
      const float scale = float(std::max(1, ui().scale));
      // The constructor multiplies by the scale again, so the size is divided by it here.
      record.size = Tvec<float, 2>(float(own->size.x) * 100.0f / scale, float(own->size.y) * 100.0f / scale);
      auto* torn = new ChatWindow(record);
      // The constructor leaves a window without tabs hidden, so this one is shown explicitly.
      torn->setShown(true);
      data->windows.push_back({torn, torn});
      torn->tabIds.push_back(tabId);
      torn->tabBar->appendChild(this);
      own->rebuildTabIds();
      own->validateTabs();
      // The window gets its layout before the tab is selected, because selecting wraps the text to
      // the view's size.
      torn->updateLayout();
      torn->selectTab(0);
      g_moveFlag = true;
      continue;
    }

    // Reordered by the midpoints of the neighbours; the first window's first tab stays.
    const int x = centre.x - own->tabBar->getAbsolutePos().x;
    const int count = int(buttons.size());
    const int index = int(std::find(buttons.begin(), buttons.end(), this) - buttons.begin());
    Control* before = nullptr;
    bool moved = false;
    // Moving left, the limit is the middle of the span from button i to the end of its neighbour.
    // With buttons 60 wide at 0, 62 and 124, the last one goes to the front below x 61 and to
    // second place below 123.
    for (int i = isFirstWindow(*own) ? 1 : 0; i < index && !moved; ++i) {
      const TabButton* b = buttons[std::size_t(i)];
      const TabButton* next = buttons[std::size_t(i + 1)];
      if (x < (b->pos.x + next->pos.x + next->size.x) / 2) {
        before = buttons[std::size_t(i)];
        moved = true;
      }
    }
    // Moving right is searched from the far end, so the farthest place reached wins. Behind the
    // last button the next sibling is null and the button goes to the end.
    for (int i = count - 1; i > index && !moved; --i) {
      const TabButton* b = buttons[std::size_t(i)];
      const TabButton* previous = buttons[std::size_t(i - 1)];
      if (x > (previous->pos.x + b->pos.x + b->size.x) / 2) {
        before = b->nextSibling();
        moved = true;
      }
    }
    if (!moved) return;
    own->tabBar->insertChild(this, before);
    own->rebuildTabIds();
    // The order has changed but the shown tab has not, so the index is found again by id and the
    // text needs no new layout.
    own->activeIndex = own->tabIndex(tabId);
    own->layOutBar();
    return;
  }
}

// ---- smiles ----------------------------------------------------------------------------

SmilesPanel::~SmilesPanel() = default;

void SmilesPanel::onEvent(MouseEventType type, Tvec<short, 2> point) {
  Panel::onEvent(type, point);
  if (type == MouseEventType::lbDown || type == MouseEventType::rbDown || type == MouseEventType::mbDown)
    RemoveSmilesPanel();
}

SmilesPanel* OpenSmilesPanel(Control& smileButton) {
  RemoveSmilesPanel();
  auto* panel = new SmilesPanel;
  // The store keeps the panel so that a later opening, a press or a chosen smile can find it and
  // close it.
  if (ChatData* data = ChatData::globalPtr()) data->smilesPanel = panel;
  ui().root.appendChild(panel);
  panel->loadFromFile(ChatWindow::kSmilesLayout, {0, 0}, 0, true);
  const Tvec<short, 2> button = smileButton.getAbsolutePos();
  // The position in the layout file is an offset from the button, with the panel's bottom at the
  // button's top: for a button at y 500, a height of 120 and an offset of 0, the panel goes to
  // 380.
  panel->pos = {short(panel->pos.x + button.x), short(panel->pos.y + button.y - panel->size.y)};
  panel->flags |= Control::alwaysOnTop;
  panel->bringToFront();
  for (Control* c = panel->firstChild(); c; c = c->nextSibling())
    addMouseListener(c, MouseEventType::lbClick, new InsertSmileListener);
  return panel;
}

void RemoveSmilesPanel() {
  ChatData* data = ChatData::globalPtr();
  Control* panel = data ? data->smilesPanel.get() : nullptr;
  if (!panel) return;
  // Cleared before the panel leaves its parent, so a call made during the removal finds no panel
  // and returns.
  data->smilesPanel = nullptr;
  if (Control* parent = panel->parent()) parent->removeChild(panel);
}

Control* FirstChatWindow() {
  ChatData* data = ChatData::globalPtr();
  return data && !data->windows.empty() ? &data->windows.front().window->control() : nullptr;
}

Control* OpenSmilesPanelControl() {
  ChatData* data = ChatData::globalPtr();
  return data ? data->smilesPanel.get() : nullptr;
}

// The constructor has already put the window into the interface; entering it in the store's list
// is left to the caller, as drag() does for a torn-off one.
ChatDataWindow* MakeChatWindow(const ChatConfig::Window& record) { return new ChatWindow(record); }
