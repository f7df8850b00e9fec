// MessageForm ("message"): the transient information over the game view:
//   - event rows in the list "list" (a row of ui/forms/messageItem.panel with its text
//     "text"), each fading in, staying and fading out, then leaving the list; at most
//     "defaultMessagesMax" rows at once and "messageDefaultDelay" seconds between two new
//     rows, later lines wait in a queue;
//   - the centre title, the text "text" of the panel "location", fading in and out;
//   - the duel countdown: the first four children of the panel "duel", one after the
//     other, each a quarter of the time left before the duel;
//   - the server's running timers, posted every frame as on-screen info texts.
// It is made by whoever posts to it and takes itself out of the interface tree in the
// first frame in which nothing of it runs. It never takes the mouse: it lies over the
// game view.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "interface/forms/form_handle.h"

class logic_timer;

class MessageForm : public FormHandle {
 public:
  // What addMessage shows.
  enum Kind : int { kRow = 0, kTitle = 1 };

  struct Timer {
    const logic_timer* record = nullptr;  // in the timers table
    float seconds = 0.0f;                 // left
    std::uint32_t shown = 0;              // 0: neither shown nor counted down
  };

  MessageForm();

  // kind 0: a row, or the queue when the list is full or the spacing has not passed;
  // kind 1: the centre title; any other kind does nothing. The text is markup: callers
  // escape what they splice in.
  void addMessage(const std::u16string& text, int kind);
  // The timer of the timers table with that id: 0 seconds removes a listed one, other
  // seconds update it; an id not listed is appended when the table holds it (even with
  // 0 seconds) and ignored otherwise.
  void setTimer(std::uint32_t timerId, std::uint32_t secondsLeft, std::uint32_t shownFlag);
  // Starts the duel countdown: four steps of stepSeconds each, the first at once.
  void startDuelCountdown(float stepSeconds);
  // Hides the countdown's child and the duel panel at once and ends the countdown.
  void stopDuelCountdown();

  // Never hit: clicks go to whatever lies under the panel.
  bool hitTest(Tvec<short, 2>) override { return false; }
  // Takes itself out when nothing runs (false then); otherwise the queue, the timers, the
  // countdown, then the fades.
  bool windowQuant() override;

  std::vector<std::u16string> queue;   // lines waiting for a row, oldest first
  std::int32_t nextRowTime = -1;       // game-clock ms before which no row is added; -1 none
  std::int32_t duelStep = 0;           // countdown child shown (0..3); -1 none yet
  float duelStepSeconds = 0.0f;        // one step; 0: no countdown
  std::int32_t duelNextStepTime = -1;  // game-clock ms of the next step; -1 at once
  std::vector<Timer> timers;

 private:
  void addRow(const std::u16string& text);
  void timersStep();
  void duelStepFrame();
  void hideDuelChild();
};
