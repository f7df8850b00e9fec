/*
 * Looks up the settings of a window by name and passes the whole forms configuration through an
 * archive. Lookups are binary searches, so forms and formsAdded have to stay sorted by name:
 * insertion goes to the lower bound, and reading sorts forms afterwards. A window without an entry
 * gets defaultForm and is noted in formsAdded, which a later write to a non-editing archive folds
 * into forms.
 */
#include "interface/prm/forms_prm.h"

#include <algorithm>
#include <string_view>

#include "refl/Serializer.h"
#include "refl/StringAdapters.h"

namespace {

// The pointer is untyped, so object has to be a Tvec<short, 2>. The empty names make the pair read
// and write as bare values, such as { 5 4 }.
bool serializeShorts(void* object, refl::Archive& ar) {
  auto* v = static_cast<Tvec<short, 2>*>(object);
  ar(v->x, "", "^x");
  ar(v->y, "", "^y");
  return true;
}

using FormEntry = FormsPrm::FormList::value_type;

// Names compare as unsigned bytes, the order of the settings files.
bool nameLess(const FormEntry& a, const FormEntry& b) { return a.first.view() < b.first.view(); }

FormsPrm::FormList::iterator lowerBound(FormsPrm::FormList& list, std::string_view name) {
  return std::lower_bound(list.begin(), list.end(), name,
                          [](const FormEntry& e, std::string_view n) { return e.first.view() < n; });
}

}  // namespace

bool serialize(refl::Archive& ar, FormPrmRecord& record, const char* name, const char* label) {
  return ar(*record, name, label);
}

FormPrm* FormsPrm::GetFormPrm(std::string_view windowName) {
  auto it = lowerBound(forms, windowName);
  if (it != forms.end() && it->first.view() == windowName) return it->second.get();
  auto added = lowerBound(formsAdded, windowName);
  // Asking again for the same name refreshes its entry from defaultForm instead of adding a second
  // one.
  if (added == formsAdded.end() || added->first.view() != windowName)
    formsAdded.insert(added, {TString<char>(windowName), FormPrmRecord(defaultForm)});
  else
    added->second = defaultForm;
  return &defaultForm;
}

void FormPrm::serialize(refl::Archive& ar) {
  ar(expandedTabs, "expandedTabs", "expandedTabs");
  ar(fillGrid, "fillGrid", "fillGrid");
  ar(clearItems, "clearItems", "clearItems");
  ar(panelInSlot, "panelInSlot", "panelInSlot");
  ar(refl::Serializer(refl::TypeID::get<Tvec<short, 2>>(), &gridSize, sizeof(gridSize), &serializeShorts),
     "gridSize", "gridSize");
  ar(gridElement, "gridElement", "gridElement");
  ar(hideWhenRemove, "hideWhenRemove", "hideWhenRemove");
  ar(savePos, "savePos", "savePos");
  ar(checkDistance, "checkDistance", "checkDistance");
  ar(fullScreen, "fullScreen", "fullScreen");
  ar(escapeLevel, "escapeLevel", "escapeLevel");
  ar(button, "button", "button");
  ar(focus, "focus", "focus");
  ar(tabsNumber, "tabsNumber", "tabsNumber");
  ar(hideScroll, "hideScroll", "hideScroll");
  ar(scrolls, "scrolls", "scrolls");
}

void FormTimePrm::serialize(refl::Archive& ar) {
  ar(delay, "delay", "^delay");
  ar(fadeIn, "fadeIn", "^fadeIn");
  ar(duration, "duration", "^duration");
  ar(fadeOut, "fadeOut", "^fadeOut");
}

// FormTimePrm::serialize leaves removeRow out, so the value set here outlasts reading.
FormsPrm::FormsPrm() { messageDefault.removeRow = true; }

void FormsPrm::serialize(refl::Archive& ar) {
  // Writing changes this object: afterwards a lookup of a merged window finds its own record,
  // while pointers handed out earlier still lead to defaultForm.
  if (ar.isOutput() && !ar.isEdit() && !formsAdded.empty()) {
    // Windows met without an entry join the configured list before it is written.
    for (auto& added : formsAdded) {
      // An entry of the same name is overwritten by copying, which keeps its record at its
      // address; a new one is moved in at its sorted place.
      auto it = lowerBound(forms, added.first.view());
      if (it != forms.end() && it->first.view() == added.first.view())
        it->second = added.second;
      else
        forms.insert(it, std::move(added));
    }
    formsAdded.clear();
  }
  ar(forms, "forms", "forms");
  if (ar.isEdit()) ar(formsAdded, "formsAdded", "formsAdded");
  // Sorting moves the holders, not the records, so pointers to records stay good. Equal names keep
  // their file order, and the lookup finds the first.
  if (ar.isInput()) std::stable_sort(forms.begin(), forms.end(), nameLess);
  ar(defaultForm, "defaultForm", "defaultForm");
  ar(defaultMessagesMax, "defaultMessagesMax", "defaultMessagesMax");
  ar(messageDefaultDelay, "messageDefaultDelay", "messageDefaultDelay");
  ar(messageDefault, "messageDefault", "messageDefault");
  ar(messageLocation, "messageLocation", "messageLocation");
  ar(pvpCompleteTime, "pvpCompleteTime", "pvpCompleteTime");
  ar(grindEffectTime, "grindEffectTime", "grindEffectTime");
}
