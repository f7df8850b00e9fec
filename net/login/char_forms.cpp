/*
 * Runs the two character windows that follow login: one lists the account's slots and starts play,
 * the other builds a new character. Both share a base that owns the large preview model, its
 * camera and its turn. Server messages arrive through readPacket and change the records;
 * windowQuant polls the controls, updates the view and queues requests, so a slot changes when the
 * server's answer comes and not at the click. The selected slot lives in the global Config, and an
 * id of 0 in a record means an empty slot. The creation window drives four choosers, which map a
 * scrolled row of four buttons to palette or model options.
 */
#include "net/login/char_forms.h"

#include <algorithm>
#include <cmath>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "core/util/text_convert.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/draw_image.h"
#include "interface/text/markup.h"
#include "logic/records/items.h"
#include "logic/records/records.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/login/panel_row.h"
#include "net/login/select_server_form.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "render/device/render_device.h"

namespace {

std::u16string localized(std::u16string_view text) {
  const WideString t = Localize(text);
  return std::u16string(t.view());
}

// Widening each char is enough because std::to_string yields only ASCII digits and a possible
// minus sign.
std::u16string decimal(long long value) {
  std::u16string out;
  for (char c : std::to_string(value)) out += static_cast<char16_t>(c);
  return out;
}

// A null pointer or a control of another type counts as unchecked, so callers can pass the result
// of findChild straight in.
bool checked(Control* c) {
  auto* button = dynamic_cast<CheckButton*>(c);
  return button && (button->flags & CheckButton::checked) != 0;
}

void setEnabled(Control* c, bool enabled) {
  if (enabled)
    c->flags &= ~Control::disabled;
  else
    c->flags |= Control::disabled;
}

// Removes a window from its parent (it goes unless someone holds it).
void removeSelf(Control* window) {
  // The local reference keeps the window alive while the parent lets go of it. Once this function
  // returns the window may be gone, so callers that pass themselves return at once and touch no
  // member.
  SharedRef<Control> hold(window);
  if (Control* owner = window->parent()) owner->removeChild(window);
}

// The yes answer deletes the character of the slot asked about.
class DeleteCharAction final : public MessageBoxAction {
 public:
  // The slot is fixed when the question is asked, so a change of selection while the box is open
  // does not redirect the deletion.
  explicit DeleteCharAction(std::uint32_t slot) : slot_(slot) {}
  // The client and the config are looked up when the answer comes, as either may have gone since
  // the question. Nothing is cleared here: the record stays until SA_DELETE_CHAR arrives.
  void exec(bool answer) override {
    Client* client = currentClient();
    const Config* config = Config::globalPtr();
    if (!answer || !client || !config) return;
    PacketWriter request(CQ_DELETE_CHAR);
    request.writeNarrow(config->passwordHash);
    request.putU32(slot_);
    client->link.queuePacket(request);
  }

 private:
  std::uint32_t slot_;
};

// Child panels of a slot row. They stand for occupied or empty, each in a usable and a locked
// form, and refresh shows the one that fits.
constexpr const char* kSlotPanels[4] = {"portrait", "portraitDisabled", "empty", "emptyDisabled"};

}  // namespace

// ---- the model window ----

void PortraitCamera(const PrmPortrait& c, float (&out)[9]) {
  // The order of the nine values is what setCamera receives: position, the two angles, distance,
  // px and py, then the field of view.
  const float values[9] = {c.x, c.y, c.z, c.psi, c.theta, c.distance, c.px, c.py, c.FOV};
  std::copy(values, values + 9, out);
}

// The portrait control is optional: a panel without the place leaves it null, and every later use
// tests for that. The model exists either way, so the appearance code needs no such test.
CharForm::CharForm(std::string_view name) : FormHandle(name, true) {
  model.reset(modelsPort().createPreviewCharacter());
  camera = prm().createCharPortrait;
  if (Control* place = findChild("portrait", true)) {
    portrait = gameWindows().createCharPortrait(*place);
    if (portrait) {
      portrait->setModel(model.get());
      float values[9];
      PortraitCamera(camera, values);
      portrait->setCamera(values);
    }
  }
}

// The portrait was given a bare pointer to the model, so it is detached before the members, the
// model among them, are destroyed.
CharForm::~CharForm() {
  if (portrait) portrait->setModel(nullptr);
}

// Compares the camera parameters with the copy last applied, so a change to them while the window
// is open takes effect at the next call.
bool CharForm::windowQuant() {
  const PrmPortrait& wanted = prm().createCharPortrait;
  if (!(wanted == camera)) {
    camera = wanted;
    if (portrait) {
      float values[9];
      PortraitCamera(camera, values);
      portrait->setCamera(values);
    }
  }
  // Scaling by the frame time keeps the turning speed independent of the frame rate. With both
  // buttons held the two steps cancel out.
  const float step = g_renderDevice.frameDt * prm().portraitRotateByButtonSpeed;
  if (getChild<Button>("turnLeft")->getState() == 2) turn -= step;
  if (getChild<Button>("turnRight")->getState() == 2) turn += step;
  if (portrait) portrait->setTurn(turn);
  return FormHandle::windowQuant();
}

// Rebuilds the look of a model that may have shown another character. The equipment is cleared
// first, otherwise items of the previous record would stay in slots that this one does not fill.
void ApplyCharacterRecord(const CharacterRecord& record, PreviewCharacter& model) {
  model.setAppearance(record.appearance);
  model.setSex(record.sex);
  model.clearEquipment();
  const Config* config = Config::globalPtr();
  // Without a config head gear is shown. When it is switched off, worn items whose model part type
  // is 3 are skipped; an item with no record or no body cannot be classified and is still put on.
  const bool headGear = !config || config->headGear;
  for (const CharacterRecord::Worn& worn : record.equipment) {
    if (!headGear) {
      const logic_item* item = findItem(worn.item);
      if (item && item->body && modelsPort().modelPartType(item->body->modelId) == 3) continue;
    }
    model.equipSlot(worn.slot, worn.item);
  }
  model.setEquipmentModel(1);
}

// ---- character selection ----

SelectCharForm::SelectCharForm() : CharForm("selectChar") {
  // The window starts hidden, and windowQuant takes hidden as a request to enter with the saved
  // slot. It therefore appears only when something makes the player choose.
  setVisible(false);
  if (Client* client = currentClient()) client->state = ClientState::Connecting;
  getChild<Control>("portrait")->setVisible(false);
}

// Checks the index against the list before reading it, so a stale saved index is harmless. With 3
// records, index 3 or -1 gives false, and so does index 1 if that record has id 0.
bool SelectCharForm::characterSelected() const {
  const Config* config = Config::globalPtr();
  const std::int32_t index = config ? config->charIndex : 0;
  return index >= 0 && static_cast<std::size_t>(index) < records.size() &&
         records[static_cast<std::size_t>(index)].id != 0;
}

// Returns true for a message handled here, even a malformed one, and false for one this window
// does not know or cannot handle without a client and a config.
bool SelectCharForm::readPacket(PacketReader& reader) {
  Client* client = currentClient();
  Config* config = Config::globalPtr();
  if (!client || !config) return false;
  switch (reader.id()) {
    case SA_PLACE_INFO: {
      // The same reader is handed on unread, so the server window parses the message from its
      // start.
      if (auto* window = dynamic_cast<FormHandle*>(client->openSelectServer(false))) window->readPacket(reader);
      return true;
    }
    case SA_AUTH_OK: {
      client->readAccountInfo(reader);
      client->readCharacterList(reader, records);
      listReceived = true;
      // The session's own case of this message, which closes its windows, does not see
      // it: the queue window goes here.
      client->closeForm("queue");
      // This test must come before refresh, which clamps the index into range. A saved index of 5
      // with 3 records shows the window here and then becomes 2; after the clamp the mismatch
      // could no longer be seen.
      if (config->charIndex < 0 || static_cast<std::size_t>(config->charIndex) >= records.size()) show(true);
      refresh();
      return true;
    }
    case SA_CREATE_CHAR: {
      const std::uint32_t index = reader.getU32();
      // A slot the list does not have is refused.
      if (reader.failed() || index >= records.size()) {
        reader.skip(reader.remaining());
        return true;
      }
      CharacterRecord record;
      // A record that does not parse leaves the slot, the saved index and the open creation window
      // as they were.
      if (!ReadCharacterRecord(reader, record)) return true;
      config->charIndex = static_cast<std::int32_t>(index);
      records[index] = std::move(record);
      Config::save(*config);
      refresh();
      client->closeForm("createChar");
      return true;
    }
    case SA_DELETE_CHAR: {
      const std::uint8_t index = reader.getU8();
      if (!reader.failed() && index < records.size()) {
        // Clearing the id is enough to empty the slot, since the other fields are read only behind
        // a test of the id. The selection moves one slot down: deleting slot 2 selects slot 1,
        // deleting slot 0 stays at 0.
        records[index].id = 0;
        config->charIndex = std::max(static_cast<std::int32_t>(index) - 1, 0);
      }
      Config::save(*config);
      refresh();
      return true;
    }
    default:
      return false;
  }
}

// Rebuilds the whole list from the records. It runs after each change to them and when the premium
// state changes, and it needs both the client and the config.
void SelectCharForm::refresh() {
  Client* client = currentClient();
  Config* config = Config::globalPtr();
  if (!client || !config) return;
  // Remembered so that windowQuant can notice when the account gains or loses premium and rebuild
  // the list.
  premium = client->isPremium();
  // At most kShownSlots rows are made, even if the server sent more records. Of these, the first
  // availableSlots are usable, and neither number exceeds the length of the list.
  const std::int32_t shown = std::min(static_cast<std::int32_t>(records.size()), kShownSlots);
  availableSlots = std::min(premium ? kShownSlots : kFreeSlots, shown);
  // Without slots the index is 0.
  config->charIndex = shown > 0 ? std::clamp(config->charIndex, 0, shown - 1) : 0;

  auto* list = getChild<ListBox>("list");
  // The rows go before the models, because the portraits inside them were given bare pointers to
  // those models.
  list->container->removeChildren();
  list->selected = nullptr;
  models.clear();
  const Prm& p = prm();
  for (std::int32_t i = 0; i < shown; ++i) {
    const CharacterRecord& record = records[static_cast<std::size_t>(i)];
    ListBox::Item* row = AddPanelRow(*list, "ui/forms/selectCharItem.panel", i);
    const bool usable = i < availableSlots;
    // For example, an occupied slot beyond availableSlots shows portraitDisabled, and an empty one
    // within it shows empty.
    const char* panelName = record.id != 0 ? (usable ? "portrait" : "portraitDisabled") : (usable ? "empty" : "emptyDisabled");
    for (const char* name : kSlotPanels)
      if (Control* panel = row->findChild(name, false)) panel->setVisible(std::string_view(name) == panelName);
    Control* panel = row->findChild(panelName, false);
    if (!panel || record.id == 0) continue;
    panel->getChild<Text>("name")->setText(record.name, true);
    std::u16string classLevel;
    if (const logic_char_class* charClass = findCharClass(record.classId)) classLevel = charClass->name;
    classLevel += u", ";
    classLevel += decimal(record.level);
    panel->getChild<Text>("classLevel")->setText(classLevel, true);
    panel->getChild<Text>("location")->setText(LocationName(record.locationId), true);
    // Class ids count from 1 and picture frames from 0, so class 1 takes frame 0.
    ShowPictureFrame(*panel->getChild<PictureBox>("classIconPress"), static_cast<int>(record.classId) - 1);
    panel->getChild<CheckButton>("button")->setChecked(i == config->charIndex);
    std::unique_ptr<PreviewCharacter> slotModel(modelsPort().createPreviewCharacter());
    ApplyCharacterRecord(record, *slotModel);
    if (CharPortraitControl* slotPortrait = gameWindows().createCharPortrait(*panel)) {
      slotPortrait->setModel(slotModel.get());
      float values[9];
      PortraitCamera(p.buttonPortraits[record.sex ? 1 : 0], values);
      slotPortrait->setCamera(values);
    }
    // Moving the unique_ptr does not move the model itself, so the pointer given to the portrait
    // stays valid while the vector holds it.
    models.push_back(std::move(slotModel));
  }
  list->arrangeItems(true);
  if (ListBox::Item* row = list->findItem(config->charIndex)) list->select(row);
  showSelected();
  getChild<Text>("serverName")->setText(config->worldName.view(), true);
  updatePremiumPanel();
}

// The old row has to be found and unchecked before charIndex is overwritten, as that index is the
// only record of which row it was. The new choice is not saved to the config file here; that
// happens when play is requested.
void SelectCharForm::selectSlot(std::int32_t slot) {
  Config* config = Config::globalPtr();
  if (!config) return;
  auto* list = getChild<ListBox>("list");
  if (ListBox::Item* old = list->findItem(config->charIndex))
    if (Control* panel = old->findChild("portrait", false)) panel->getChild<CheckButton>("button")->setChecked(false);
  config->charIndex = slot;
  if (ListBox::Item* row = list->findItem(slot)) {
    if (Control* panel = row->findChild("portrait", false)) panel->getChild<CheckButton>("button")->setChecked(true);
    list->select(row);
  }
  showSelected();
}

// Draws the selected record on the one large model, or hides the place when the slot is empty.
// Call it after charIndex or the records change.
void SelectCharForm::showSelected() {
  Control* place = getChild<Control>("portrait");
  if (!characterSelected()) {
    place->setVisible(false);
    return;
  }
  const CharacterRecord& record = records[static_cast<std::size_t>(Config::global().charIndex)];
  ApplyCharacterRecord(record, *model);
  const std::string image = "ui/images/forms/selectChar/" + std::to_string(record.classId) + ".png";
  getChild<PictureBox>("class")->setImage(image.c_str(), false, true);
  place->setVisible(true);
}

// Called on each quant as well as from refresh, so the remaining time counts down while the window
// is open.
void SelectCharForm::updatePremiumPanel() {
  Client* client = currentClient();
  if (!client) return;
  Control* panel = getChild<Control>("premium");
  Text* caption = getChild<Control>("buyPremium")->getCaptionText();
  if (!client->isPremium()) {
    panel->setVisible(false);
    caption->setText(localized(u"Купить премиум"), false);
    return;
  }
  panel->setVisible(true);
  caption->setText(localized(u"Продлить премиум"), false);
  // An end time already past gives 0 and not a negative duration.
  const std::int64_t remaining = std::max<std::int64_t>(client->premiumEnd - plat::unixTime(), 0);
  const auto days = static_cast<std::int32_t>(remaining / 86400);
  // Hours are the total and not the rest after whole days. 180000 seconds is 2 days and is shown
  // in days; 100000 seconds is 1 day, so it is shown as 27 hours; 1800 seconds falls to the text
  // for less than an hour.
  const auto hours = static_cast<std::int32_t>(remaining / 3600);
  std::u16string left;
  if (days >= 2)
    left = decimal(days) + u" " + FormatDays(days);
  else if (hours >= 1)
    left = decimal(hours) + u" " + FormatHours(hours);
  else
    left = localized(u"меньше часа");
  getChild<Text>("premiumTime")->setText(localized(u"Осталось ") + left, false);
}

// Returns the row id of the clicked slot, or -1 when no slot button was clicked.
std::int32_t SelectCharForm::clickedSlot() {
  std::int32_t slot = -1;
  auto* list = getChild<ListBox>("list");
  for (Control* row = list->container->firstChild(); row; row = row->nextSibling()) {
    for (const char* name : kSlotPanels) {
      Control* panel = row->findChild(name, false);
      // popClick comes before the slot test so that it is called on every panel, even after a hit.
      // No click is left over for the next call, and the first one found wins.
      if (panel && panel->getChild<Control>("button")->popClick() && slot < 0)
        slot = static_cast<ListBox::Item*>(row)->id;
    }
  }
  return slot;
}

bool SelectCharForm::windowQuant() {
  Client* client = currentClient();
  Config* config = Config::globalPtr();
  if (!client || !config) return CharForm::windowQuant();

  const std::int32_t clicked = clickedSlot();
  if (clicked >= 0 && static_cast<std::size_t>(clicked) < records.size()) {
    // An occupied slot can be selected even when it is locked; the refusal comes later, when play
    // is pressed. An empty one opens the creation window if usable and otherwise shows the premium
    // notice.
    if (records[static_cast<std::size_t>(clicked)].id != 0) {
      selectSlot(clicked);
    } else if (clicked < availableSlots) {
      client->addForm(new CreateCharForm(static_cast<std::uint32_t>(clicked)));
    } else {
      client->messageBox(localized(u"Слот доступен для премиум-аккаунта"), nullptr, u"", u"", 0);
    }
  }

  // Play and delete need a character in the selected slot.
  const bool selected = characterSelected();
  Control* ok = getChild<Control>("ok");
  setEnabled(ok, selected);
  setEnabled(getChild<Control>("delete"), selected);

  // A hidden window acts as if play had been pressed: once the list has arrived, a usable
  // character in the saved slot is entered without the player seeing this window.
  const bool hidden = (flags & Control::hidden) != 0;
  // The click is taken outside the condition below, so it is consumed even while the list is still
  // empty.
  const bool okClicked = ok->popClick();
  if (!records.empty() && (okClicked || hidden)) {
    if (!selected) {
      // Nothing to play in the saved slot: the player chooses.
      show(true);
    } else if (config->charIndex < availableSlots) {
      Config::save(*config);
      PacketWriter select(CQ_SELECT_CHAR);
      select.putU32(static_cast<std::uint32_t>(config->charIndex));
      select.putU32(0);
      client->link.queuePacket(select);
      // The window may be destroyed here, so the function returns without reaching the base
      // class's quant.
      removeSelf(this);
      return false;
    } else if (!hidden || !premiumNoticeShown) {
      // A hidden window tells once and shows itself.
      premiumNoticeShown = true;
      show(true);
      client->messageBox(localized(u"Слот доступен для премиум-аккаунта"), nullptr, u"", u"", 0);
    }
  } else {
    // The click is consumed even when no character is selected, so it cannot take effect later on
    // another slot.
    if (getChild<Control>("delete")->popClick() && selected) {
      const CharacterRecord& record = records[static_cast<std::size_t>(config->charIndex)];
      std::u16string text = localized(u"Удалить персонажа <s>?");
      const std::size_t at = text.find(u"<s>");
      // The replaced length 3 is that of the placeholder. The name is escaped because the message
      // is read as markup, and a translation without the placeholder is shown unchanged.
      if (at != std::u16string::npos) text.replace(at, 3, EscapeMarkup(record.name));
      client->messageBox(text, new DeleteCharAction(static_cast<std::uint32_t>(config->charIndex)), u"", u"", 0);
      return true;
    }
    if (getChild<Control>("changeServer")->popClick()) {
      client->openSelectServer(true);
      removeSelf(this);
      return false;
    }
    if (getChild<Control>("buyPremium")->popClick()) client->openPremium();
    if (getChild<Control>("cancel")->popClick()) {
      removeSelf(this);
      client->showLogin();
      return false;
    }
  }
  // Usable slots depend on premium, so a change rebuilds the rows. Before the list has arrived
  // there is nothing to rebuild.
  if (listReceived && premium != client->isPremium()) refresh();
  updatePremiumPanel();
  return CharForm::windowQuant();
}

// ---- the name tests ----

namespace {
std::string utf8Of(std::u16string_view name) {
  const TString<char> bytes = ToUtf8(TString<char16_t>(name));
  return std::string(bytes.view());
}
}  // namespace

// The word test works on UTF-8 bytes and needs two scratch buffers from the caller. They are 64 KB
// each and allocated per call, so this belongs on an event such as a server reply and not in every
// frame.
bool isNameClean(std::u16string_view name) {
  const std::string bytes = utf8Of(name);
  std::vector<char> work1(64 * 1024), work2(64 * 1024);
  return nameTests().checkNameWords(bytes.data(), bytes.size(), work1.data(), work2.data());
}

bool isNameValid(std::u16string_view name) {
  const std::string bytes = utf8Of(name);
  return nameTests().checkNamePatterns(bytes.data(), bytes.size());
}

// Blends between grey and the unchanged colour. With s = 1 the 3 by 3 part is the identity; with s
// = 0 each row is the grey weights. At s = 0.5 the first row is 0.65, 0.295, 0.055. The weights
// sum to 1, so each row does too and greys keep their brightness.
ColorMatrix4 SaturationMatrix(float s) {
  static constexpr float kGrey[3] = {0.3f, 0.59f, 0.11f};
  ColorMatrix4 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = kGrey[j] + s * ((i == j ? 1.0f : 0.0f) - kGrey[j]);
  return m;
}

// ---- the swatch ----

ColoredPicture::ColoredPicture(PictureBox& old) {
  // Takes over the old picture's name as well as its geometry and image, so lookups such as
  // portrait1 find the swatch from now on.
  name = old.name;
  designPos = old.designPos;
  pos = old.pos;
  designSize = old.designSize;
  size = old.size;
  std::copy(std::begin(old.anchors), std::end(old.anchors), std::begin(anchors));
  texture = old.texture;
  image = old.image;
  std::copy(std::begin(old.cell), std::end(old.cell), std::begin(cell));
  // The new control is inserted next to the old one, which must still be a child at that moment.
  // Removal comes last because it may destroy the old picture, from which everything above is
  // copied.
  if (Control* parent = old.parent()) {
    parent->insertChild(this, &old);
    parent->removeChild(&old);
  }
}

void ColoredPicture::renderSelf(Tvec<short, 2> screenPos) {
  if (!texture || !texture->texture) return;
  static constexpr short kWhole[4] = {0, 0, 1, 1};
  const float rect[4] = {float(screenPos.x), float(screenPos.y), float(screenPos.x + size.x),
                         float(screenPos.y + size.y)};
  DrawImage(rect, texture->texture, 1.0f, 0.0f, kWhole, 1.0f, 1.0f, 1.0f, alpha, matrix);
}

// ---- the choosers ----

std::int32_t AppearanceChooser::options() const {
  const Prm& p = prm();
  switch (kind) {
    case hairColor: return static_cast<std::int32_t>(p.hairColors.size());
    case skinColor: return static_cast<std::int32_t>(p.skinColors.size());
    case face: return static_cast<std::int32_t>(p.faceModels[sex ? 1 : 0].size());
    case hairStyle: return static_cast<std::int32_t>(p.hairModels[sex ? 1 : 0].size());
  }
  return 0;
}

// Maps a button 0 to 3 to an option, repeating the last one past the end. With 10 options and
// first at 8, the buttons give 8, 9, 9, 9.
std::int32_t AppearanceChooser::shownOption(std::int32_t k) const {
  const std::int32_t n = options();
  // Without options nothing is shown.
  if (n <= 0) return -1;
  return std::min(first + k, n - 1);
}

void AppearanceChooser::setFirst(std::int32_t f) {
  Control* box = group.get();
  if (!box) return;
  // Only the lower end is limited here; shownOption handles a start too close to the last option.
  first = std::max(f, 0);
  // The bar ranges over the options and follows the first shown one; moving it shows
  // from its position on.
  if (auto* bar = dynamic_cast<ScrollBar*>(box->findChild("scroll", true))) {
    bar->minimum = 0;
    bar->maximum = static_cast<float>(std::max(options(), 0));
    bar->position = bar->target = static_cast<float>(first);
    // The handler is installed once and keeps a pointer to this chooser, so the chooser must stay
    // at its address while the bar can call it. The value is truncated, so moving from 2.0 to 2.7
    // stays at option 2 and rebuilds nothing.
    if (!bar->onChange)
      bar->onChange = [this](float value) {
        const auto f = static_cast<std::int32_t>(value);
        if (f != first) setFirst(f);
      };
  }
  box->getChild<CheckButton>("slot1")->setChecked(false);
  Prm& p = prm();
  for (std::int32_t k = 0; k < 4; ++k) {
    const std::string suffix = std::to_string(k + 1);
    const std::int32_t option = shownOption(k);
    Control* place = box->findChild("portrait" + suffix, true);
    if (place) place->setVisible(option >= 0);
    if (option >= 0) {
      if (kind == hairColor || kind == skinColor) {
        PrmColoringPars& entry = (kind == hairColor ? p.hairColors : p.skinColors)[static_cast<std::size_t>(option)];
        // The entry's matrix is rebuilt before it is copied, so the swatch shows the palette's
        // present values. Only controls already replaced by a ColoredPicture take the twelve
        // floats.
        entry.rebuildMatrix();
        if (auto* swatch = dynamic_cast<ColoredPicture*>(place))
          std::copy(&entry.matrix[0][0], &entry.matrix[0][0] + 12, &swatch->matrix[0][0]);
      } else if (static_cast<std::size_t>(k) < previews.size()) {
        std::uint32_t look[4] = {};
        // The index follows the appearance order of hair colour, skin colour, face, hair style. A
        // preview varies its own feature and leaves the other three at 0.
        look[kind == face ? 2 : 3] = static_cast<std::uint32_t>(option);
        previews[static_cast<std::size_t>(k)]->setSex(sex);
        previews[static_cast<std::size_t>(k)]->setAppearance(look);
        previews[static_cast<std::size_t>(k)]->setEquipmentModel(1);
      }
    }
    if (option >= 0 && option == selected) box->getChild<CheckButton>("slot" + suffix)->setChecked(true);
  }
}

// Reads the first checked button and reports true only if it changes the selection. With first at
// 4 and the third button checked, the option is 6.
bool AppearanceChooser::poll() {
  Control* box = group.get();
  if (!box) return false;
  const std::int32_t n = options();
  for (std::int32_t k = 0; k < 4; ++k) {
    if (!checked(box->findChild("slot" + std::to_string(k + 1), true))) continue;
    // Without options the selection stays 0.
    const std::int32_t option = n > 0 ? std::min(first + k, n - 1) : 0;
    if (option == selected) return false;
    selected = option;
    return true;
  }
  return false;
}

// ---- character creation ----

CreateCharForm::CreateCharForm(std::uint32_t slotIndex) : CharForm("createChar"), slot(slotIndex) {
  hairColor.kind = AppearanceChooser::hairColor;
  hairColor.group = findChild("hairColor", true);
  skinColor.kind = AppearanceChooser::skinColor;
  skinColor.group = findChild("skin", true);
  hairStyle.kind = AppearanceChooser::hairStyle;
  hairStyle.group = findChild("hairStyle", true);
  face.kind = AppearanceChooser::face;
  face.group = findChild("face", true);
  // The colour swatches draw through their palette entry's transform.
  for (AppearanceChooser* chooser : {&hairColor, &skinColor}) {
    Control* box = chooser->group.get();
    if (!box) continue;
    for (int k = 1; k <= 4; ++k)
      if (auto* picture = dynamic_cast<PictureBox*>(box->findChild("portrait" + std::to_string(k), true)))
        new ColoredPicture(*picture);
  }
  buildChoosers(true);
  showPreview();
  getChild<Control>("sex")->getChild<CheckButton>("male")->setChecked(true);
  getChild<CheckButton>("wearing")->setChecked(showClothes);
}

// Makes new previews for the present sex and returns the lists to their start. The colour choosers
// are skipped on a change of sex because their palettes do not depend on it.
void CreateCharForm::buildChoosers(bool colours) {
  const Prm& p = prm();
  for (AppearanceChooser* chooser : {&hairStyle, &face}) {
    chooser->sex = sex;
    chooser->previews.clear();
    Control* box = chooser->group.get();
    for (int k = 1; box && k <= 4; ++k) {
      std::unique_ptr<PreviewCharacter> preview(modelsPort().createPreviewCharacter());
      if (Control* place = box->findChild("portrait" + std::to_string(k), true)) {
        place->removeChildren();
        if (CharPortraitControl* view = gameWindows().createCharPortrait(*place)) {
          view->setModel(preview.get());
          float values[9];
          PortraitCamera(p.buttonPortraits[sex ? 1 : 0], values);
          view->setCamera(values);
        }
      }
      // A preview is stored even if its place is absent, so that index k in setFirst still matches
      // button k.
      chooser->previews.push_back(std::move(preview));
    }
    // The other sex may have fewer options: a selection of 7 with 5 options becomes 4, and with
    // none it becomes 0.
    chooser->selected = std::clamp(chooser->selected, 0, std::max(chooser->options() - 1, 0));
    chooser->setFirst(0);
  }
  if (colours)
    for (AppearanceChooser* chooser : {&hairColor, &skinColor}) chooser->setFirst(0);
}

void CreateCharForm::setPanel(const char* panelName, bool visible) {
  Control* panel = getChild<Control>(panelName);
  panel->setVisible(visible);
  // A hidden panel must not keep the input focus.
  if (!visible && ui().focus.get() == panel) ui().setFocus(nullptr, false);
}

void CreateCharForm::showPreview() {
  const logic_char_class* charClass = findCharClass(classId);
  // The class's default look is taken once, at the first call that finds the class. Later calls
  // keep what the player has chosen, even when the class changes.
  if (!previewInitialised && charClass) {
    previewInitialised = true;
    const AppearenceData& look = charClass->appearances[sex ? 1 : 0];
    appearance[0] = clampToPalette(static_cast<std::uint32_t>(look.hairColor), prm().hairColors.size());
    appearance[1] = clampToPalette(static_cast<std::uint32_t>(look.skinColor), prm().skinColors.size());
    appearance[2] = static_cast<std::uint32_t>(look.faceModel);
    appearance[3] = static_cast<std::uint32_t>(look.hairModel);
    hairColor.selected = static_cast<std::int32_t>(appearance[0]);
    skinColor.selected = static_cast<std::int32_t>(appearance[1]);
  }
  model->setAppearance(appearance);
  model->setSex(sex);
  model->clearEquipment();
  if (showClothes && charClass)
    for (const logic_char_class::StartEquip& item : charClass->startEquips)
      if (item.sex == sex) model->equipSlot(static_cast<std::uint32_t>(item.storageId), static_cast<std::uint32_t>(item.itemId));
  model->setEquipmentModel(1);
}

bool CreateCharForm::readPacket(PacketReader& reader) {
  switch (reader.id()) {
    case SA_CHECK_NAME: {
      const std::uint32_t free = reader.getU32();
      for (const char* panel : {"nameCensored", "nameWrong", "nameUsed", "nameFree"}) setPanel(panel, false);
      if (free != 0) {
        nameState = 1;
        setPanel("nameFree", true);
      } else {
        nameState = 0;
        // The answer read here says only whether the name is free, so the reason is worked out
        // locally: forbidden words first, then the patterns, and if both pass the name counts as
        // taken.
        const char* why = !isNameClean(lastCheckedName)   ? "nameCensored"
                          : !isNameValid(lastCheckedName) ? "nameWrong"
                                                          : "nameUsed";
        setPanel(why, true);
      }
      return true;
    }
    case SA_CREATE_CHAR_FAIL:
      // Recording the present text as checked keeps windowQuant from hiding the nameUsed panel at
      // once, as it does for text that differs from the checked name.
      lastCheckedName = getChild<EditBox>("name")->getText();
      nameState = 0;
      setPanel("nameUsed", true);
      setPanel("nameFree", false);
      return true;
    default:
      return false;
  }
}

bool CreateCharForm::windowQuant() {
  Client* client = currentClient();
  if (!client) return CharForm::windowQuant();
  auto* nameBox = getChild<EditBox>("name");
  std::u16string name = nameBox->getText();
  Control* ok = getChild<Control>("ok");
  // Disabled anew on each call and enabled again only when the exact text in the box has been
  // answered as free. Editing one letter therefore turns it off.
  setEnabled(ok, false);
  if (!name.empty()) {
    // The first letter is put into upper case in the box itself, so the name checked and the name
    // sent are the one the player sees.
    const char16_t upper = servlib::to_upper(name[0]);
    if (upper != name[0]) {
      name[0] = upper;
      nameBox->setText(name, true);
    }
  }
  if (name != lastCheckedName)
    for (const char* panel : {"nameCensored", "nameWrong", "nameUsed", "nameFree"}) setPanel(panel, false);
  if (!name.empty()) {
    if (name == lastCheckedName && nameState == 1) {
      setEnabled(ok, true);
      setPanel("nameFree", true);
    } else if (nameState != kCheckPending && (nextCheckTime == -1 || Client::now() >= nextCheckTime)) {
      // One check is in flight at a time, and the next waits for both the answer and
      // kCheckSpacingMs. Text edited meanwhile differs from lastCheckedName, so an answer for the
      // old text cannot enable the button and the new text is checked in turn.
      nameState = kCheckPending;
      nextCheckTime = Client::now() + kCheckSpacingMs;
      lastCheckedName = name;
      PacketWriter check(CQ_CHECK_NAME);
      check.writeWideString(name);
      client->link.queuePacket(check);
    }
  }
  // popClick comes first so that a click on the disabled button is used up and does not fire once
  // the name is accepted. The window stays open after sending; the selection window closes it when
  // SA_CREATE_CHAR arrives.
  if (ok->popClick() && !(ok->flags & Control::disabled)) {
    PacketWriter create(CQ_CREATE_CHAR);
    create.putU32(slot);
    create.writeWideString(name);
    create.putU16(classId);
    create.putU8(sex);
    for (std::uint32_t value : appearance) create.putU32(value);
    client->link.queuePacket(create);
  }

  // This value stays when none of the class buttons, named 1 to 4, is checked.
  std::uint16_t newClass = 5;
  Control* classes = getChild<Control>("class");
  for (int i = 1; i <= 4; ++i)
    if (checked(classes->findChild(std::to_string(i), true))) {
      newClass = static_cast<std::uint16_t>(i);
      break;
    }
  const std::uint8_t newSex = checked(getChild<Control>("sex")->findChild("male", true)) ? 0 : 1;
  const bool clothes = checked(findChild("wearing", true));
  // The comparison is made before sex is overwritten below, otherwise a change of sex would go
  // unnoticed.
  bool changed = newSex != sex || newClass != classId || clothes != showClothes;
  if (newSex != sex) {
    sex = newSex;
    // The choosers are rebuilt before they are polled, so that the options and selections read
    // below belong to the new sex.
    buildChoosers(false);
  }
  // poll stands on the left of the or, so each chooser is polled even after an earlier one has
  // changed. The other way round, its new selection would be missed in this pass.
  for (AppearanceChooser* chooser : {&hairColor, &skinColor, &hairStyle, &face}) changed = chooser->poll() || changed;
  if (changed) {
    classId = newClass;
    showClothes = clothes;
    appearance[0] = static_cast<std::uint32_t>(hairColor.selected);
    appearance[1] = static_cast<std::uint32_t>(skinColor.selected);
    appearance[2] = static_cast<std::uint32_t>(face.selected);
    appearance[3] = static_cast<std::uint32_t>(hairStyle.selected);
    showPreview();
    const logic_char_class* charClass = findCharClass(classId);
    // An unknown class clears the description, so the text of the previous one does not remain.
    getChild<Text>("description")->setText(charClass ? std::u16string_view(charClass->desc) : std::u16string_view(), false);
  }
  if (getChild<Control>("cancel")->popClick()) {
    removeSelf(this);
    return false;
  }
  return CharForm::windowQuant();
}
