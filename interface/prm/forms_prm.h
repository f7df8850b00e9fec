// Per-window settings of the game windows and the forms configuration that holds them
// (the "formsPrm" block of the game parameters).
#pragma once
#include <utility>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/tstring.h"
#include "refl/Archive.h"

struct FormPrm {
  bool expandedTabs = false;
  bool fillGrid = false;
  bool clearItems = false;
  bool panelInSlot = false;
  Tvec<short, 2> gridSize{0, 0};  // columns, rows
  TString<char> gridElement;
  int tabsNumber = 1;
  bool scrolls[4] = {false, false, false, false};
  bool hideScroll = false;
  bool hideWhenRemove = false;
  bool savePos = false;
  bool checkDistance = false;
  bool fullScreen = false;
  int escapeLevel = 0;
  TString<char> button;
  TString<char> focus;

  void serialize(refl::Archive& ar);
};

// Timing of a fade, in seconds; removeRow is fixed by the record's default.
struct FormTimePrm {
  float delay = 0.0f;
  float fadeIn = 1.0f;
  float duration = 3.0f;
  float fadeOut = 1.0f;
  bool removeRow = false;

  void serialize(refl::Archive& ar);
};

struct FormsPrm {
  using FormList = std::vector<std::pair<TString<char>, FormPrm>>;

  FormsPrm();
  void serialize(refl::Archive& ar);

  FormList forms;       // sorted by name
  FormList formsAdded;  // windows created without an entry; editing archives only
  FormPrm defaultForm;
  int defaultMessagesMax = 3;
  float messageDefaultDelay = 1.0f;
  FormTimePrm messageDefault;
  FormTimePrm messageLocation;
  float pvpCompleteTime = 3.0f;
  float grindEffectTime = 3.0f;
};
