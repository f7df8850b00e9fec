// Per-window settings of the game windows and the forms configuration that holds them
// (the "formsPrm" block of the game parameters).
#pragma once
#include <memory>
#include <string_view>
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

// One FormPrm kept in a heap block of its own, so that it stays at its address while the
// list that holds it grows, shrinks or is sorted: open windows point at their record. It
// reads and writes exactly as the FormPrm it holds; a copy copies the record.
class FormPrmRecord {
 public:
  FormPrmRecord() : record_(std::make_unique<FormPrm>()) {}
  FormPrmRecord(const FormPrm& value) : record_(std::make_unique<FormPrm>(value)) {}  // NOLINT: implicit
  FormPrmRecord(const FormPrmRecord& other) : FormPrmRecord(*other.record_) {}
  FormPrmRecord(FormPrmRecord&&) noexcept = default;
  // Copies into the record in place (a moved-from holder gets a new record).
  FormPrmRecord& operator=(const FormPrmRecord& other) {
    if (record_)
      *record_ = *other.record_;
    else
      record_ = std::make_unique<FormPrm>(*other.record_);
    return *this;
  }
  // Moves the block itself: the record keeps its address under its new owner.
  FormPrmRecord& operator=(FormPrmRecord&&) noexcept = default;

  FormPrm& operator*() const noexcept { return *record_; }
  FormPrm* operator->() const noexcept { return record_.get(); }
  FormPrm* get() const noexcept { return record_.get(); }

 private:
  std::unique_ptr<FormPrm> record_;
};

// The archive sees the record itself (same type, same form).
bool serialize(refl::Archive& ar, FormPrmRecord& record, const char* name, const char* label);

struct FormsPrm {
  using FormList = std::vector<std::pair<TString<char>, FormPrmRecord>>;

  FormsPrm();
  void serialize(refl::Archive& ar);

  // The settings of a window: its "forms" record (ordered search); for a window without
  // one, a copy of defaultForm recorded in formsAdded and defaultForm itself, which every
  // such window shares. Records keep their place while windows point at them.
  FormPrm* GetFormPrm(std::string_view windowName);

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
