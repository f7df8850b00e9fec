/*
 * Drives the passing messages over the game view: event rows, a centre title, server timers and
 * the duel countdown. Calls from outside only record state or start a fade, and windowQuant then
 * moves everything on once a frame: it releases a queued line, steps the timers, then the
 * countdown. Rows are spaced by the game clock in milliseconds, as are the countdown's steps,
 * while the timers subtract the frame time.
 */
#include "windows/inventory/message_form.h"

#include <string>

#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "core/math/float_math.h"
#include "core/strings/tstring.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/info_texts.h"
#include "logic/records/records.h"
#include "logic/storage/logic_storage.h"
#include "render/device/render_device.h"

namespace {

constexpr int kDuelSteps = 4;

std::int32_t gameNow() { return static_cast<std::int32_t>(GameClock()); }

const FormsPrm& formsPrm() { return prm().formsPrm; }

// The number of rows in the list.
int rowCount(const ListBox& list) {
  int count = 0;
  for (Control* c = list.container->firstChild(); c; c = c->nextSibling()) ++count;
  return count;
}

// The timer's line: its text with every "<time>" replaced by the whole seconds left
// (rounded to nearest, ties to even).
WideString timerLine(const logic_timer& record, float seconds) {
  WideString line{std::u16string_view(record.t)};
  line.replace(u"<time>", wstringFromAscii(std::to_string(FloatRound(seconds))).c_str());
  return line;
}

}  // namespace

MessageForm::MessageForm() : FormHandle("message", true) {}

void MessageForm::addMessage(const std::u16string& text, int kind) {
  if (kind == kRow) {
    const ListBox& list = *getChild<ListBox>("list");
    const bool full = rowCount(list) >= formsPrm().defaultMessagesMax;
    // The same two conditions are tested in windowQuant before a line is released, so a released
    // line becomes a row and does not return to the queue.
    if (full || (nextRowTime != -1 && gameNow() < nextRowTime)) {
      queue.push_back(text);
      return;
    }
    addRow(text);
  } else if (kind == kTitle) {
    Control* title = getChild<Control>("location");
    title->setVisible(true);
    title->getChild<Text>("text")->setText(text, false);
    startFade(&formsPrm().messageLocation, title);
  }
}

void MessageForm::addRow(const std::u16string& text) {
  ListBox* list = getChild<ListBox>("list");
  ListBox::Item* row = list->newItem("ui/forms/messageItem.panel", true);
  row->getChild<Text>("text")->setText(text, false);
  // The fade runs on the row's content, so that its end takes the row out of the list.
  if (Control* content = row->firstChild()) startFade(&formsPrm().messageDefault, content);
  // Seconds become milliseconds of the game clock: a delay of 0.5 blocks the next row for 500.
  nextRowTime = gameNow() + FloatToIntTrunc(formsPrm().messageDefaultDelay * 1000.0f);
}

void MessageForm::setTimer(std::uint32_t timerId, std::uint32_t secondsLeft, std::uint32_t shownFlag) {
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (it->record->id != timerId) continue;
    if (secondsLeft == 0) {
      timers.erase(it);
    } else {
      it->seconds = static_cast<float>(secondsLeft);
      it->shown = shownFlag;
    }
    // Returning right after the match matters, because erase has made the iterator invalid.
    return;
  }
  const LogicTable& table = module_logic_storage_c::timers();
  const LogicFindResult found = findLogicEntity(table, timerId);
  if (!found.found) return;
  timers.push_back({static_cast<const logic_timer*>(table[found.index]), static_cast<float>(secondsLeft), shownFlag});
}

void MessageForm::startDuelCountdown(float stepSeconds) {
  duelStepSeconds = stepSeconds;
  duelStep = -1;
  // A countdown stopped in the middle of a step leaves that step's end behind; the new
  // countdown's first step starts at once all the same.
  duelNextStepTime = -1;
}

void MessageForm::hideDuelChild() {
  // At -1 no step has been shown yet, so there is no child to hide.
  if (duelStep != -1) getChild<Control>("duel")->getChildAt<Control>(duelStep)->setVisible(false);
}

void MessageForm::stopDuelCountdown() {
  hideDuelChild();
  getChild<Control>("duel")->setVisible(false);
  duelStepSeconds = 0.0f;
}

bool MessageForm::windowQuant() {
  if (fades.empty() && timers.empty() && duelStepSeconds == 0.0f) {
    // Being taken out of the tree may release the form, so nothing of it is touched afterwards.
    if (Control* p = parent()) p->removeChild(this);
    return false;
  }
  if (!queue.empty() && rowCount(*getChild<ListBox>("list")) < formsPrm().defaultMessagesMax &&
      (nextRowTime == -1 || gameNow() >= nextRowTime)) {
    // One line at most is released per frame. It is moved out before the erase, which would
    // destroy it.
    const std::u16string line = std::move(queue.front());
    queue.erase(queue.begin());
    addMessage(line, kRow);
  }
  timersStep();
  if (duelStepSeconds != 0.0f) duelStepFrame();
  return FormHandle::windowQuant();
}

void MessageForm::timersStep() {
  // Going backwards makes the removal below work: the last timer fills the gap and has already
  // been stepped this frame. Removing index 1 of three puts the former index 2 there, and the loop
  // goes on with 0.
  for (std::size_t i = timers.size(); i-- > 0;) {
    Timer& timer = timers[i];
    if (!timer.shown) continue;
    timer.seconds -= g_renderDevice.frameDt;
    ShowScreenInfoText(wstringFromAscii(std::to_string(timer.record->id)), timerLine(*timer.record, timer.seconds));
    if (timer.seconds <= 0.0f) {
      timers[i] = timers.back();
      timers.pop_back();
    }
  }
}

void MessageForm::duelStepFrame() {
  Control* duel = getChild<Control>("duel");
  const std::int32_t now = gameNow();
  // Starting from -1, the first pass shows child 0. Each later pass hides the old child and shows
  // the next, and the pass that reaches 4 ends the countdown and hides the panel.
  if (duelNextStepTime == -1 || now >= duelNextStepTime) {
    hideDuelChild();
    ++duelStep;
    if (duelStep < kDuelSteps) {
      Control* child = duel->getChildAt<Control>(duelStep);
      child->setVisible(true);
      child->setAlpha(0.0f);
      duelNextStepTime = now + FloatToIntTrunc(duelStepSeconds * 1000.0f);
    } else {
      duelStepSeconds = 0.0f;
    }
    duel->setVisible(duelStep < kDuelSteps);
    return;
  }
  // A quarter of the step fading in, half shown, a quarter fading out.
  const float f = static_cast<float>(duelNextStepTime - now) / duelStepSeconds * 0.004f;
  // f is four times the share of the step still left, so it falls from 4 to 0. In a step of one
  // second, 1000 ms left give alpha 0, 750 give 1, 250 still give 1 and 125 give 0.5.
  const float alpha = f < 1.0f ? f : (f > 3.0f ? 4.0f - f : 1.0f);
  duel->getChildAt<Control>(duelStep)->setAlpha(alpha);
}
