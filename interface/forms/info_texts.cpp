#include "interface/forms/info_texts.h"

#include <algorithm>
#include <string>

#include "core/memory/heap.h"
#include "interface/controls/text.h"
#include "interface/forms/form_links.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"

namespace {

helper_mgr_c* g_manager = nullptr;

constexpr float kInfoTextSeconds = 5.0f;
constexpr short kLineStep = 14;
constexpr short kLineX = 5;
constexpr short kReplacedX = -100;
constexpr short kGameTopMargin = 90;
constexpr std::int32_t kDoomedInitial = 16;

template <class F>
void forEachInfoText(helper_c* from, F&& f) {
  for (helper_c* h = from; h;) {
    // Read before f runs, so f may delete the helper it is given without breaking the walk.
    helper_c* next = h->next;
    if (auto* t = dynamic_cast<helper_screen_info_text_c*>(h)) f(*t);
    h = next;
  }
}

}  // namespace

// ---- manager ----

helper_mgr_c::helper_mgr_c() {
  if (!g_manager) g_manager = this;
}

helper_mgr_c::~helper_mgr_c() {
  clear();
  MemFree(doomed);
  doomed = nullptr;
  doomedCapacity = 0;
  // Helpers left by a destructor that posted again are unlinked, not leaked.
  while (head) delete head;
  // Cleared last, because the helper destructors above find the list head through instance().
  if (g_manager == this) g_manager = nullptr;
}

helper_mgr_c* helper_mgr_c::instance() { return g_manager; }

void helper_mgr_c::doom(helper_c* helper) {
  const std::int32_t index = doomedCount;
  if (index >= doomedCapacity) {
    // Grows from 16 entries to 33, then 50: at index 16 the new capacity is 16 + 17.
    const std::int32_t capacity = doomed ? index + 17 : kDoomedInitial;
    auto** grown = static_cast<helper_c**>(MemAlloc(sizeof(helper_c*) * static_cast<std::size_t>(capacity)));
    // Without memory the request is dropped and the old array kept; a helper whose time ran out
    // asks again at its next update, its time still being below 0.
    if (!grown) return;
    std::copy(doomed, doomed + doomedCount, grown);
    MemFree(doomed);
    doomed = grown;
    doomedCapacity = capacity;
  }
  doomed[index] = helper;
  doomedCount = index + 1;
}

void helper_mgr_c::deleteDoomed() {
  // A helper that asked more than once is deleted at its first entry only.
  for (std::int32_t i = 0; i < doomedCount; ++i) {
    helper_c* h = doomed[i];
    if (std::find(doomed, doomed + i, h) == doomed + i) delete h;
  }
  doomedCount = 0;
}

void helper_mgr_c::clear() {
  for (helper_c* h = head; h; h = h->next) h->remove();
  deleteDoomed();
}

// ---- helpers ----

helper_c::helper_c() {
  if (helper_mgr_c* manager = helper_mgr_c::instance()) {
    next = manager->head;
    if (next) next->prev = this;
    manager->head = this;
  }
}

helper_c::~helper_c() {
  helper_mgr_c* manager = helper_mgr_c::instance();
  // Only a helper that really is the head moves it, so one built without a manager leaves the list
  // alone.
  if (prev) prev->next = next;
  else if (manager && manager->head == this) manager->head = next;
  if (next) next->prev = prev;
  prev = next = nullptr;
}

void helper_c::remove() {
  if (helper_mgr_c* manager = helper_mgr_c::instance()) manager->doom(this);
}

void helper_c::removeIfId(std::int32_t helperId) {
  if (helperId == id) remove();
}

void helper_c::update() {
  timeLeft -= g_renderDevice.frameDt;
  if (timeLeft < 0.0f) remove();
}

// ---- info texts ----

helper_screen_info_text_c::helper_screen_info_text_c(const TString<char16_t>& textKey,
                                                     const TString<char16_t>& content)
    : key(textKey), text(content) {
  timeLeft = kInfoTextSeconds;
  color = 0xFFFFFFFFu;
  id = 0;
  resetLine();
  helper_screen_info_text_c* match = nullptr;
  const helper_screen_info_text_c* lowest = nullptr;
  // Starts at next because the base constructor has already linked this text at the head. Texts
  // with x below 0 gave their content away and hold no line, so they are neither matched nor
  // counted as lowest.
  forEachInfoText(next, [&](helper_screen_info_text_c& other) {
    if (match || other.x < 0) return;
    if (!lowest || other.y > lowest->y) lowest = &other;
    if (other.key.view() == key.view()) match = &other;
  });
  if (match) {
    match->timeLeft = timeLeft;
    match->color = color;
    match->text = text;
    replacedBy = match;
    // At 0, the first update with a positive frame time takes it below 0 and removes it; until
    // then the negative x keeps it undrawn.
    timeLeft = 0.0f;
    x = kReplacedX;
    return;
  }
  replacedBy = this;
  x = kLineX;
  const short top = GameInterfaceStarted() ? kGameTopMargin : 0;
  // With no other line, y is 14, or 104 once the game interface has started; the next text lands
  // at 28 or 118.
  y = static_cast<short>((lowest ? lowest->y : top) + kLineStep);
}

helper_screen_info_text_c::~helper_screen_info_text_c() {
  if (x < 0) return;
  helper_mgr_c* manager = helper_mgr_c::instance();
  // This text is still linked here, as the base destructor unlinks it afterwards. With lines at
  // 14, 28 and 42, losing the first moves the others to 14 and 28.
  forEachInfoText(manager ? manager->head : nullptr, [this](helper_screen_info_text_c& other) {
    if (&other != this && other.y > y) other.y = static_cast<short>(other.y - kLineStep);
  });
}

void helper_screen_info_text_c::resetLine() {
  line = new Text;
  line->size = line->designSize = {800, 20};
}

bool helper_screen_info_text_c::draw() {
  if (x < 0) return false;
  line->pos = {x, y};
  line->size = {800, 20};
  line->setAlpha(1.0f);
  // The color is ARGB but the tag is written as red, green, blue, alpha: 0xFF102030 becomes
  // 16,32,48,255.
  const std::string prefix = "<color=" + std::to_string((color >> 16) & 0xFF) + "," +
                             std::to_string((color >> 8) & 0xFF) + "," + std::to_string(color & 0xFF) + "," +
                             std::to_string((color >> 24) & 0xFF) + ">";
  std::u16string shown(wstringFromAscii(prefix.data(), static_cast<int>(prefix.size())).view());
  shown += text.view();
  line->setText(shown, false);
  ImmediateMode& im = GetImmediateMode();
  if (im.count > im.batchStart) im.flush();
  im.primitive = 0;
  RenderControl(line.get());
  ResetDeviceFor2D(false);
  return true;
}

void ShowScreenInfoText(const TString<char16_t>& key, const TString<char16_t>& text) {
  if (!helper_mgr_c::instance()) return;
  new helper_screen_info_text_c(key, text);  // owned by the manager's list
}

void ResetScreenInfoTexts() {
  if (helper_mgr_c* manager = helper_mgr_c::instance())
    forEachInfoText(manager->head, [](helper_screen_info_text_c& t) { t.resetLine(); });
}

void HelpersFrameStep() {
  helper_mgr_c* manager = helper_mgr_c::instance();
  if (!manager) return;
  for (helper_c* h = manager->head; h; h = h->next) h->update();
  manager->deleteDoomed();
  for (helper_c* h = manager->head; h; h = h->next) h->draw();
}
