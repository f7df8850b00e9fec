#include "interface/prm/forms_prm.h"

#include <algorithm>
#include <string_view>

#include "refl/Serializer.h"
#include "refl/StringAdapters.h"

namespace {

bool serializeShorts(void* object, refl::Archive& ar) {
  auto* v = static_cast<Tvec<short, 2>*>(object);
  ar(v->x, "", "^x");
  ar(v->y, "", "^y");
  return true;
}

bool nameLess(const std::pair<TString<char>, FormPrm>& a, const std::pair<TString<char>, FormPrm>& b) {
  return a.first.view() < b.first.view();
}

}  // namespace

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

FormsPrm::FormsPrm() { messageDefault.removeRow = true; }

void FormsPrm::serialize(refl::Archive& ar) {
  if (ar.isOutput() && !ar.isEdit() && !formsAdded.empty()) {
    // Windows met without an entry join the configured list before it is written.
    for (auto& added : formsAdded) {
      auto it = std::lower_bound(forms.begin(), forms.end(), added, nameLess);
      if (it != forms.end() && it->first.view() == added.first.view())
        it->second = added.second;
      else
        forms.insert(it, added);
    }
    formsAdded.clear();
  }
  ar(forms, "forms", "forms");
  if (ar.isEdit()) ar(formsAdded, "formsAdded", "formsAdded");
  if (ar.isInput()) std::stable_sort(forms.begin(), forms.end(), nameLess);
  ar(defaultForm, "defaultForm", "defaultForm");
  ar(defaultMessagesMax, "defaultMessagesMax", "defaultMessagesMax");
  ar(messageDefaultDelay, "messageDefaultDelay", "messageDefaultDelay");
  ar(messageDefault, "messageDefault", "messageDefault");
  ar(messageLocation, "messageLocation", "messageLocation");
  ar(pvpCompleteTime, "pvpCompleteTime", "pvpCompleteTime");
  ar(grindEffectTime, "grindEffectTime", "grindEffectTime");
}
