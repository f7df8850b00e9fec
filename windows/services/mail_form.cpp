/*
 * Runs the mail window: the paged inbox, the separate form of an opened letter, and the page for
 * writing one. readPacket replaces the letters and resets the selection; windowQuant polls the
 * buttons, first those of the open letter, then those of the page in front. Requests are sent
 * without waiting and the local letter is changed at once, so the view does not depend on the
 * server's next list. selected is an index into letters, so whatever removes or replaces letters
 * must adjust it, while questions to the player keep ids. Slots for outgoing items refer to bag
 * places, which send collects.
 */
#include "windows/services/mail_form.h"

#include <algorithm>
#include <charconv>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/math/color.h"
#include "core/util/format.h"
#include "core/util/text_convert.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/item_control.h"
#include "windows/inventory/player_items.h"

namespace {

constexpr char kRowLayout[] = "ui/forms/mailItem.panel";
// Stands where an attachment's list index would go in a pick request, to ask for the letter's
// money.
constexpr std::uint8_t kMoneyNumber = 255;


std::u16string lowered(std::u16string text) {
  servlib::make_lower(text.data(), static_cast<int>(text.size()));
  return text;
}

// The callers pass a record's listIndex, not its position in attachments: positions shift when an
// earlier attachment is removed, while the index still names the same one.
void sendPick(std::uint64_t letter, std::uint8_t number, std::uint16_t count) {
  PacketWriter message(CQ_PICK_ATTACH);
  message.putU64(letter).putU8(number).putU16(count);
  SendRequest(message);
}

// A box with the message box's own captions; without an action it only informs.
void messageBox(const std::u16string& text, MessageBoxAction* action) {
  // Holds a reference for the length of the call, so that an action the caller made with new is
  // released even if there is no client to take it.
  const SharedRef<MessageBoxAction> hold(action);
  if (Client* client = currentClient()) client->messageBox(text, action, u"", u"", 0);
}

// An item slot showing a record that is no item of the player's (count shown from 2).
void showItem(Control& place, const ItemRecord& record) {
  auto* item = new ItemControl(true, false);
  place.appendChild(item);
  item->loadFromFile(ItemControl::kLayout, {0, 0}, 0, true);
  item->setItem(record.count >= 2 ? record.count : -1, static_cast<std::uint32_t>(record.typeId), 0);
}

// Takes one left click or right release counted on the cell or on the item in it.
bool popSlotClick(Control& cell) {
  for (Control* c : {&cell, cell.firstChild()}) {
    if (!c) continue;
    for (const MouseEventType type : {MouseEventType::lbClick, MouseEventType::rbUp}) {
      std::uint8_t& count = c->eventCounts[static_cast<int>(type)];
      if (count != 0) {
        count = 0;
        return true;
      }
    }
  }
  return false;
}

// Place 0 means none, which lets callers pass the former content of a slot without checking
// whether it was empty.
void refreshPlace(StorageId place) {
  if (Client* client = currentClient(); client && place) client->refreshStorageSlot(place);
}

// The questions hold the letter by id and the window weakly: the list may be replaced,
// or the window closed, before the player answers.
class DeleteOp final : public MessageBoxAction {
 public:
  DeleteOp(MailForm& window, std::uint64_t id) : window_(&window), id_(id) {}
  void exec(bool answer) override {
    if (MailForm* window = window_.get(); answer && window) window->deleteLetter(id_);
  }

 private:
  SafePtr<MailForm> window_;
  std::uint64_t id_;
};

class PayOp final : public MessageBoxAction {
 public:
  PayOp(MailForm& window, std::uint64_t id, std::uint8_t number) : window_(&window), id_(id), number_(number) {}
  void exec(bool answer) override {
    if (MailForm* window = window_.get(); answer && window) window->payAttachment(id_, number_);
  }

 private:
  SafePtr<MailForm> window_;
  std::uint64_t id_;
  std::uint8_t number_;
};

}  // namespace

MailForm::MailForm() : StorageForm("mail", kKind) {
  SendIds(CQ_GET_MAIL, {});
  auto* money = field("money");
  money->setText(u"0", true);
  // Digits alone are let through, so send can narrow the text to char without loss. An empty text
  // passes too and counts as 0 there.
  money->changeApproval = [](const std::u16string& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  };
  getChild<Text>("sendCost")->setText(DecimalText(gameConstants().mailCost), false);
}

// The opened letter is a form of its own, added to the client and not to this window, so it has to
// be closed here.
MailForm::~MailForm() { closeLetter(); }

// The pointer leads into letters and is good until the vector is replaced or an element erased. It
// is null when selected is -1 or past the end.
MailLetter* MailForm::selectedLetter() {
  return selected >= 0 && selected < static_cast<int>(letters.size()) ? &letters[static_cast<std::size_t>(selected)]
                                                                       : nullptr;
}

// Gives -1 when the letter is gone, which can happen if a new list arrived while a question was
// open.
int MailForm::letterIndex(std::uint64_t id) const {
  for (std::size_t i = 0; i < letters.size(); ++i)
    if (letters[i].id == id) return static_cast<int>(i);
  return -1;
}

void MailForm::closeLetter() {
  if (Form* view = letterView.get()) {
    // Forgotten before the form is closed, so code that runs during the close finds no open
    // letter.
    letterView = nullptr;
    if (auto* handle = dynamic_cast<FormHandle*>(view))
      handle->close();
    else if (Control* parent = view->parent())
      parent->removeChild(view);
  }
}

EditBox* MailForm::field(const char* fieldName) {
  // The inbox's rows hold texts of the same names: the fields are looked up in their page.
  return getChild<Control>("tabsendMail")->getChild<EditBox>(fieldName);
}

bool MailForm::isInboxShown() {
  const Control* last = getChild<Control>("tabs")->lastChild();
  return last && last->name.view() == "inbox";
}

bool MailForm::isWritingShown() {
  const Control* last = getChild<Control>("tabs")->lastChild();
  return last && last->name.view() == "sendMail";
}

// ---- messages --------------------------------------------------------------------------

bool MailForm::readPacket(PacketReader& reader) {
  switch (reader.id()) {
    case SA_MAIL_LIST: {
      // A list cut short still shows the letters that came whole.
      readMailList(reader, letters);
      // Higher ids come first: 3, 9, 5 becomes 9, 5, 3. Row ids and selected are positions in this
      // order, so the sort has to come before fillList.
      std::stable_sort(letters.begin(), letters.end(),
                       [](const MailLetter& a, const MailLetter& b) { return a.id > b.id; });
      for (MailLetter& letter : letters) letter.prepareAttachments();
      page = 0;
      selected = -1;
      fillList();
      closeLetter();
      return true;
    }
    case SA_CHAR_EXISTS: {
      std::uint32_t id = 0;
      // An unreadable answer changes nothing. Otherwise id 0 means that the name was not found:
      // state 0 keeps "send" disabled, while state 1 lets canSend succeed for the name last asked
      // about.
      if (readCharExists(reader, id)) {
        receiverId = id;
        receiverState = id != 0 ? 1 : 0;
        if (id == 0) markReceiver(true);
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- the inbox -------------------------------------------------------------------------

void MailForm::setRowRead(Control& row, bool read) {
  const std::uint32_t colour = prm().mailColors[read ? 1 : 0].argb();
  for (const char* name : {"title", "sender"}) row.getChild<Text>(name)->colour = colour;
}

void MailForm::fillList() {
  auto* list = getChild<ListBox>("list");
  list->container->removeChildren();
  const int count = static_cast<int>(letters.size());
  for (int i = page * kLettersPerPage; i < std::min(page * kLettersPerPage + kLettersPerPage, count); ++i) {
    const MailLetter& letter = letters[static_cast<std::size_t>(i)];
    ListBox::Item* row = list->newItem(kRowLayout, false);
    // The index in letters, not on the page, since openLetter uses it for finding both the row and
    // the letter.
    row->id = i;
    // Other players' texts: shown as written, never read as markup.
    row->getChild<Text>("sender")->setText(letter.sender, true);
    row->getChild<Text>("title")->setText(letter.title, true);
    setRowRead(*row, (letter.flags & MailLetter::kRead) != 0);
    if (!letter.attachments.empty()) showItem(*row->getChild<Control>("slot"), letter.attachments.front());
    row->setMouseDelegate1(this, &MailForm::rowClicked, i);
  }
  list->arrangeItems(true);
  selectedRow = nullptr;
}

void MailForm::openLetter(int rowId) {
  ListBox::Item* row = getChild<ListBox>("list")->findItem(rowId);
  if (!row || rowId < 0 || rowId >= static_cast<int>(letters.size())) return;
  selectedRow = row;
  selected = rowId;
  // "pickAll" was asked for the letter shown before; this one is taken from only when asked.
  pickAll = false;
  showLetter(false);
  MailLetter& letter = letters[static_cast<std::size_t>(rowId)];
  if (letter.flags & MailLetter::kRead) return;
  PacketWriter message(CQ_READ_MAIL);
  message.putU64(letter.id);
  SendRequest(message);
  // Marked here without waiting for an answer, so opening the letter again sends no second
  // CQ_READ_MAIL.
  letter.flags |= MailLetter::kRead;
  setRowRead(*row, true);
}

void MailForm::showLetter(bool redraw) {
  const MailLetter* letter = selectedLetter();
  if (!letter) return;
  // A redraw follows a change. If nothing is left, a fresh list is asked for and the old view
  // stays until readPacket closes it. With redraw false an empty letter is still shown, as the
  // player has just opened it.
  if (redraw && letter->text.empty() && letter->money == 0 && letter->attachments.empty()) {
    SendIds(CQ_GET_MAIL, {});
    return;
  }
  closeLetter();
  auto* view = new FormHandle("letter", true);
  if (Client* client = currentClient()) client->addForm(view);
  letterView = view;

  view->getChild<Text>("sender")->setText(letter->sender, true);
  view->getChild<Text>("title")->setText(letter->title, true);
  auto* text = view->getChild<TextBox>("text");
  text->text->setText(letter->text, true);
  SetScrollBarPosition(text->bar, 0);
  text->onScroll(0);
  // The whole signed amount: a letter may carry more than 32 bits of money.
  view->getChild<Text>("money")->setText(DecimalText(letter->money), false);

  Panel& cells = view->getSlots(0);
  const std::size_t shown = std::min<std::size_t>(letter->attachments.size(), kViewSlots);
  for (std::size_t k = 0; k < shown; ++k)
    if (Control* cell = cells.getChildAt<Control>(static_cast<int>(k)); cell->parent() == &cells)
      showItem(*cell, letter->attachments[k]);

  // The money of a cash-on-delivery letter is the price to pay, not a gift, so it cannot be
  // picked, and the items are taken by clicking them, which leads through checkPayment.
  const bool cashOnDelivery = (letter->flags & MailLetter::kCashOnDelivery) != 0;
  view->getChild<Control>("pickMoney")->setVisible(!cashOnDelivery && letter->money != 0);
  view->getChild<Control>("pickAll")->setVisible(!cashOnDelivery && !letter->attachments.empty());
}

// True means that the attachment may be taken at once. A cash-on-delivery letter gives false
// whatever the purse holds: if the money suffices, PayOp carries on in payAttachment after the
// player agrees, otherwise a box tells why not.
bool MailForm::checkPayment(std::size_t position) {
  const MailLetter* letter = selectedLetter();
  if (!letter || !(letter->flags & MailLetter::kCashOnDelivery)) return true;
  const model_instance_player_c* player = PlayerEntity();
  // The sign is tested before the cast: -1 as an unsigned 64-bit number would be
  // 18446744073709551615 and look unaffordable.
  const bool enough =
      letter->money <= 0 || (player && player->purse[0] >= static_cast<std::uint64_t>(letter->money));
  if (enough && position < letter->attachments.size())
    messageBox(LocalizedText(u"Хотите оплатить наложенный платеж?"),
               new PayOp(*this, letter->id, letter->attachments[position].listIndex));
  else if (!enough)
    messageBox(LocalizedText(u"Не хватает денег оплатить письмо"), nullptr);
  return false;
}

// Looks up the letter and the attachment again, because the list may have changed while the
// question was open. If either is gone, nothing is sent.
void MailForm::payAttachment(std::uint64_t id, std::uint8_t number) {
  const int index = letterIndex(id);
  if (index < 0) return;
  MailLetter& letter = letters[static_cast<std::size_t>(index)];
  const auto it = std::find_if(letter.attachments.begin(), letter.attachments.end(),
                               [number](const ItemRecord& a) { return a.listIndex == number; });
  if (it == letter.attachments.end()) return;
  sendPick(letter.id, number, static_cast<std::uint16_t>(it->count));
  letter.removeAttachment(static_cast<std::size_t>(it - letter.attachments.begin()));
  // Once paid, the letter becomes an ordinary one: with the flag and the price cleared, its other
  // attachments are taken without a further question.
  letter.flags &= static_cast<std::uint8_t>(~MailLetter::kCashOnDelivery);
  letter.money = 0;
  if (letterView.get() && index == selected) showLetter(true);
}

void MailForm::deleteLetter(std::uint64_t id) {
  const int index = letterIndex(id);
  if (index < 0) return;
  PacketWriter message(CQ_DELETE_MAIL);
  message.putU64(id);
  SendRequest(message);
  letters.erase(letters.begin() + index);
  // Erasing moves the later letters down by one: with selected 4 and index 2 erased, the same
  // letter is now at 3.
  if (selected == index) {
    selected = -1;
    closeLetter();
  } else if (selected > index) {
    --selected;
  }
  fillList();
}

void MailForm::takeAttachment(std::size_t position) {
  MailLetter* letter = selectedLetter();
  model_instance_player_c* player = PlayerEntity();
  if (!letter || !player || position >= letter->attachments.size()) return;
  // Cleared before the request, so that "pickAll" in letterQuant waits for the next change of the
  // player's items before it takes another attachment.
  player->itemsChanged = false;
  const ItemRecord& attachment = letter->attachments[position];
  if (player->findFreeSlot(model_instance_player_c::bagTabOf(attachment.typeId)) < 0) {
    messageBox(LocalizedText(u"Нет места в сумке."), nullptr);
    pickAll = false;
    return;
  }
  if (!checkPayment(position)) return;
  sendPick(letter->id, attachment.listIndex, static_cast<std::uint16_t>(attachment.count));
  // The reference "attachment" leads into the vector changed here and must not be used after this
  // line.
  letter->removeAttachment(position);
  showLetter(true);
  if (!letter->attachments.empty()) return;
  // If the letter has nothing left at all, showLetter kept the old view, whose slots still show
  // the item just taken; they are removed here.
  if (Form* view = letterView.get())
    if (auto* handle = dynamic_cast<FormHandle*>(view)) handle->getSlots(0).removeChildren();
  pickAll = false;
}

void MailForm::letterQuant() {
  auto* view = dynamic_cast<FormHandle*>(letterView.get());
  MailLetter* letter = selectedLetter();
  if (!view || !letter) return;
  const bool cashOnDelivery = (letter->flags & MailLetter::kCashOnDelivery) != 0;

  // 1. Deleting, or returning a cash-on-delivery letter.
  auto* remove = view->getChild<Button>("delete");
  const bool holdsAnything = letter->money != 0 || !letter->attachments.empty() || !letter->text.empty();
  SetFlagBit(remove->flags, Control::disabled, !(letter->empty || holdsAnything));
  remove->getCaptionText()->setText(cashOnDelivery ? LocalizedText(u"Вернуть") : LocalizedText(u"Удалить"), false);
  if (remove->popClick() && selectedRow.get()) {
    messageBox(cashOnDelivery ? LocalizedText(u"Вернуть письмо?") : LocalizedText(u"Удалить письмо?"),
               new DeleteOp(*this, letter->id));
    return;
  }

  // 2. The money.
  if (view->getChild<Control>("pickAll")->popClick()) pickAll = true;
  // With pickAll the money goes first, then the attachments. Zeroing letter->money below keeps the
  // request from being repeated next frame while pickAll stays set.
  if ((view->getChild<Control>("pickMoney")->popClick() || pickAll) && letter->money != 0 && !cashOnDelivery) {
    sendPick(letter->id, kMoneyNumber, 0);
    letter->money = 0;
    // A letter left with nothing is asked for anew (the redraw does it) instead of drawn.
    showLetter(true);
    view = dynamic_cast<FormHandle*>(letterView.get());
    if (!view) return;
  }

  // 3. An attachment: clicked, or the next one once the last arrived in the bag.
  Panel& cells = view->getSlots(0);
  const model_instance_player_c* player = PlayerEntity();
  // The attachments are taken one at a time: takeAttachment clears itemsChanged, and this stays
  // false until the player's items change again.
  const bool next = pickAll && player && player->itemsChanged;
  const std::size_t shown = std::min<std::size_t>(letter->attachments.size(), kViewSlots);
  for (std::size_t k = 0; k < shown; ++k) {
    Control* cell = cells.getChildAt<Control>(static_cast<int>(k));
    if (popSlotClick(*cell) || next) {
      takeAttachment(k);
      break;
    }
  }
  view = dynamic_cast<FormHandle*>(letterView.get());
  letter = selectedLetter();
  if (!view || !letter) return;

  // 4. The answer.
  if (view->getChild<Control>("reply")->popClick()) {
    auto* tabs = dynamic_cast<TabControl*>(findChild("tabs", true));
    if (Control* writing = tabs ? tabs->findChild("sendMail", false) : nullptr) TabControl::selectTab(tabs, writing);
    field("receiver")->setText(letter->sender, true);
    field("title")->setText(u"Re: " + letter->title, true);
    closeLetter();
  }
}

void MailForm::pagingQuant() {
  const int count = static_cast<int>(letters.size());
  // Rounds up, and an empty inbox still has one page: kLettersPerPage letters give 1, one more
  // gives 2.
  const int pages = std::max(1, (count + kLettersPerPage - 1) / kLettersPerPage);
  getChild<Control>("pages")->getChild<Text>("numbers")->setText(DecimalText(page + 1) + u"/" + DecimalText(pages), false);
  auto* next = getChild<Button>("next");
  auto* prev = getChild<Button>("prev");
  SetFlagBit(next->flags, Control::disabled, !(page < pages - 1));
  SetFlagBit(prev->flags, Control::disabled, !(page > 0));
  if (next->popClick() && page < pages - 1) {
    ++page;
    fillList();
  } else if ((prev->popClick() && page > 0) || page >= pages) {
    // Pages count from 0, and one formula serves both cases. Going back from page 1 of 3 gives
    // min(1, 3) - 1 = 0. When a deletion leaves page 2 empty and 2 pages remain, min(2, 2) - 1 = 1
    // is the last one.
    page = std::max(0, std::min(page, pages) - 1);
    fillList();
  }
}

// ---- writing ---------------------------------------------------------------------------

void MailForm::markReceiver(bool refused) {
  field("receiver")->color = refused ? Color4f(1, 0, 0, 1).argb() : Color4f(1, 1, 1, 1).argb();
}

// Runs on each frame of writing, so the server's answer is kept: a name equal to checkedName sends
// nothing. Another name is asked about once no answer is awaited and kCheckInterval has passed.
// receiverState is -1 while waiting, 0 for refused and 1 for found.
bool MailForm::canSend() {
  const std::u16string name = TrimSpaces(field("receiver")->getText());
  if (name.empty()) return false;
  const model_instance_player_c* player = PlayerEntity();
  if (player && lowered(name) == lowered(player->name())) {
    receiverId = 0;
    receiverState = 0;
    // The name last checked is forgotten with the answer it had, so that typing it again
    // asks anew instead of keeping "send" disabled.
    checkedName.clear();
    markReceiver(true);
    return false;
  }
  if (name == checkedName) return receiverState == 1;
  markReceiver(false);
  const std::int64_t now = TimeMs();
  if (receiverState != -1 && (nextCheck == -1 || now >= nextCheck)) {
    receiverState = -1;
    nextCheck = now + kCheckInterval;
    checkedName = name;
    PacketWriter message(CQ_CHAR_EXISTS);
    message.writeWideString(name);
    SendRequest(message);
  }
  return false;
}

// Leaving the inbox drops the opened letter, and the bag is shown as the source of items to
// attach.
void MailForm::writingQuant() {
  selectedRow = nullptr;
  selected = -1;
  closeLetter();
  Client* client = currentClient();
  if (client && !(flags & hidden)) client->showBag();
  auto* sendButton = getChild<Button>("send");
  const bool allowed = canSend();
  SetFlagBit(sendButton->flags, Control::disabled, !allowed);
  if (sendButton->popClick() && allowed) send();
}

void MailForm::send() {
  std::vector<StorageId> sources;
  if (ItemMap* map = items()) {
    std::vector<StorageId> places;
    for (const ItemMap::Entry& entry : *map)
      if (::storageKind(entry.first) == kKind && entry.second.storageId) places.push_back(entry.first);
    for (StorageId place : places) {
      ItemRecord& record = map->lookup(place);
      sources.push_back(record.storageId);
      record = ItemRecord();
      fillSlot(place);
      refreshPlace(sources.back());
    }
  }
  // from_chars leaves money untouched on failure, so an empty field, or a number beyond the signed
  // 64-bit range, stays 0.
  std::int64_t money = 0;
  const std::u16string typed = field("money")->getText();
  const std::string digits(typed.begin(), typed.end());
  std::from_chars(digits.data(), digits.data() + digits.size(), money);
  const bool cashOnDelivery = (getChild<CheckButton>("pod")->flags & CheckButton::checked) != 0;
  if (cashOnDelivery && (sources.empty() || money == 0)) {
    messageBox(money != 0 ? LocalizedText(u"Нужно что-нибудь положить для отправки наложенным платежем")
                          : LocalizedText(u"Назначьте цену наложеннного платежа"),
               nullptr);
    return;
  }
  PacketWriter message(CQ_SEND_MAIL);
  message.putU32(receiverId)
      .writeWideString(field("title")->getText())
      .writeWideString(field("text")->getText())
      .putI64(money)
      .putU8(cashOnDelivery ? MailLetter::kCashOnDelivery : 0)
      .putU16(static_cast<std::uint16_t>(sources.size()));
  for (StorageId source : sources) message.putU32(source);
  SendRequest(message);
  for (const char* name : {"receiver", "title", "text"}) field(name)->setText(u"", true);
  field("money")->setText(u"0", true);
  getChild<CheckButton>("sendMoney")->setChecked(true);
}

// ---- items -----------------------------------------------------------------------------

bool MailForm::accept(StorageId item, bool doIt) {
  if (storagePage(item) == 1 || isInboxShown()) return false;
  // With doIt false the call just answers whether the item would be accepted; nothing is changed.
  if (!doIt) return true;
  const int free = findFreeSlot();
  ItemMap* map = items();
  if (free < 0 || !map) return true;
  const StorageId place = makeStorageId(kKind, 0, static_cast<std::uint32_t>(free));
  // The slot refers to the bag place and does not take the item out of it. send reads that
  // storageId back, and the refresh below updates the place the item lies in.
  map->lookup(place).bind(item, true, -1);
  fillSlot(place);
  refreshPlace(item);
  return true;
}

bool MailForm::move(StorageId from, StorageId to, bool doIt) {
  if (::storageKind(from) != IS_BAG || storagePage(from) == 1) return false;
  if (!doIt) return true;
  if (ItemMap* map = items()) {
    ItemRecord& record = map->lookup(to);
    const StorageId previous = record.storageId;
    record.bind(from, true, -1);
    refreshPlace(previous);
  }
  return false;
}

bool MailForm::use(StorageId place, bool doIt) {
  if (!doIt) return false;
  ItemMap* map = items();
  ItemRecord* record = map ? map->find(place) : nullptr;
  // Read before the reset below, which wipes the link to the bag place. Both the emptied slot and
  // that place are then refreshed.
  const StorageId source = record ? record->storageId : 0;
  if (record) *record = ItemRecord();
  refreshPlace(place);
  refreshPlace(source);
  return false;
}

// ---- the frame -------------------------------------------------------------------------

bool MailForm::windowQuant() {
  if (getChild<Control>("refresh")->popClick()) SendIds(CQ_GET_MAIL, {});
  // The letter comes before the pages: a reply can bring the writing page to the front, and
  // isInboxShown then already picks writingQuant in the same frame.
  if (letterView.get()) letterQuant();
  if (isInboxShown())
    pagingQuant();
  else
    writingQuant();
  return StorageForm::windowQuant();
}
