// On-screen info texts: short lines at the top left of the screen that stay five seconds,
// one under the other, and go by themselves. A text posted with the key of a line still
// on screen takes over that line (new content, five fresh seconds) instead of adding one.
//
// The texts are helpers: timed on-screen objects owned by the process-wide helper_mgr_c
// (a singleton of the start-up chain). Once per frame HelpersFrameStep updates every
// helper, deletes the ones that asked to go (each once) and draws the rest; it runs in
// the interface's frame above the windows and below the software cursor.
//
// The content is shown as given, markup included: callers that post outside text escape
// it first (EscapeMarkup). Main thread only.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/strings/safe_ptr.h"
#include "core/strings/tstring.h"
#include "core/util/singleton.h"

class Text;
class helper_c;

class helper_mgr_c : public servlib::singleton_c {
 public:
  helper_mgr_c();
  // Deletes every helper.
  ~helper_mgr_c() override;
  helper_mgr_c(const helper_mgr_c&) = delete;
  helper_mgr_c& operator=(const helper_mgr_c&) = delete;

  // The manager of the process, or null before it is built and after it is gone.
  static helper_mgr_c* instance();

  // Every helper asks to go, and every helper that asked is deleted once.
  void clear();
  // Adds a helper to the ones deleted at the next frame step.
  void doom(helper_c* helper);
  // Deletes the helpers that asked to go, each once, and empties the list of them.
  void deleteDoomed();

  helper_c* head = nullptr;  // the newest; the list runs newest first
  helper_c** doomed = nullptr;
  std::int32_t doomedCount = 0;
  std::int32_t doomedCapacity = 0;
};

// The base of every timed on-screen object; linked at the head of the manager's list on
// construction, unlinked on destruction.
class helper_c : public SafeObject {
 public:
  helper_c();
  virtual ~helper_c();
  helper_c(const helper_c&) = delete;
  helper_c& operator=(const helper_c&) = delete;

  // Asks the manager to delete the helper at its next frame step.
  virtual void remove();
  virtual void removeIfId(std::int32_t helperId);
  // Draws the helper; false when it drew nothing.
  virtual bool draw() = 0;
  // Counts the frame time off; below 0 the helper asks to go.
  virtual void update();

  helper_c* prev = nullptr;
  helper_c* next = nullptr;
  std::int32_t id = 0;
  float timeLeft = 0.0f;  // seconds
  std::uint32_t color = 0xFFFFFFFFu;  // ARGB
};

class helper_screen_info_text_c final : public helper_c {
 public:
  // Placed at creation: onto the line of an older text of the same key, or below the
  // lowest line.
  helper_screen_info_text_c(const TString<char16_t>& key, const TString<char16_t>& text);
  // A text with a line of its own closes the gap: the lines below move up.
  ~helper_screen_info_text_c() override;

  bool draw() override;
  // A new line control of 800 x 20 (the old one goes).
  void resetLine();

  helper_screen_info_text_c* replacedBy = nullptr;
  TString<char16_t> key;
  short x = 0;
  short y = 0;  // x = -100: the content went to an older text
  TString<char16_t> text;
  SharedRef<Text> line;  // never part of the interface tree
};

// Posts a text under a key (see the top of this file). Nothing without a manager.
void ShowScreenInfoText(const TString<char16_t>& key, const TString<char16_t>& text);
// Builds the line of every info text anew, after a change of the interface scale.
void ResetScreenInfoTexts();
// The frame step of the helpers: update all, delete the doomed, draw the rest.
void HelpersFrameStep();
