// The mail window: the inbox of letters from other players, six to a page, and the page
// for writing a letter. Opening a letter shows it in a second window, the letter view
// ("letter"), from which its money and attachments are taken, a cash-on-delivery price
// paid, the letter deleted or returned, or answered. The writing page is a storage window
// over kind 11: each slot holds a proxy of a bag item, which stays in the bag until the
// letter is sent.
//
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "windows/inventory/storage_form.h"
#include "windows/services/mail_payloads.h"

class EditBox;
class Form;

class MailForm final : public StorageForm {
 public:
  static constexpr int kKind = 11;
  static constexpr int kLettersPerPage = 6;
  static constexpr int kViewSlots = 6;
  // The client-clock milliseconds between two checks of a receiver name.
  static constexpr std::int64_t kCheckInterval = 2000;

  // Asks for the letter list; "money" starts as "0" and takes decimal digits only.
  MailForm();
  // Closes the letter view.
  ~MailForm() override;

  // SA_MAIL_LIST and SA_CHAR_EXISTS; other messages are left.
  bool readPacket(PacketReader& reader) override;
  // The letter view, the inbox paging or the writing page, then the storage window's step.
  bool windowQuant() override;
  // The window takes items only while the writing page is shown.
  bool isActive() override { return isWritingShown(); }
  // A bag item used while the window is open goes into the first free slot as a proxy;
  // refused for bag page 1 and while the inbox is shown.
  bool accept(StorageId item, bool doIt) override;
  // A bag item (not of page 1) dropped onto a slot becomes its proxy; the answer is false
  // when done, so that the dropped control goes home and both places are drawn anew.
  bool move(StorageId from, StorageId to, bool doIt) override;
  // Empties a slot, releasing its proxy.
  bool use(StorageId place, bool doIt) override;

  // Rebuilds the rows of the inbox page.
  void fillList();
  // A row's click: shows the letter and marks an unread one read.
  void openLetter(int rowId);
  // Creates the letter view for the selected letter, or draws it anew.
  void showLetter(bool redraw);
  // Before an attachment of a cash-on-delivery letter is taken: asks the player to pay
  // (false), or says the money is short (false); true for any other letter.
  bool checkPayment(std::size_t position);
  // The receiver check of the writing page; true when the letter may be sent.
  bool canSend();
  bool isInboxShown();
  // An edit box of the writing page.
  EditBox* field(const char* fieldName);
  // Whether the writing page is shown (the last tab button is "sendMail").
  bool isWritingShown();
  // The row's texts in the colour of a read or an unread letter.
  static void setRowRead(Control& row, bool read);
  // Sends the letter being written with the proxies' bag places.
  void send();
  // The answers of the questions, for the letter of that id: deleted (or returned), or
  // paid with the attachment of that number taken. Nothing when the letter or the
  // attachment is gone.
  void deleteLetter(std::uint64_t id);
  void payAttachment(std::uint64_t id, std::uint8_t number);

  std::vector<MailLetter> letters;  // by id, highest first
  SafePtr<Control> selectedRow;
  int selected = -1;
  int page = 0;
  bool pickAll = false;
  SafePtr<Form> letterView;
  std::u16string checkedName;
  int receiverState = 0;  // 1 exists, 0 does not (or the player's own), -1 check pending
  std::uint32_t receiverId = 0;
  std::int64_t nextCheck = -1;

 private:
  void rowClicked(Control*, const int& rowId) { openLetter(rowId); }
  MailLetter* selectedLetter();
  int letterIndex(std::uint64_t id) const;
  // Closes the letter view when it is open.
  void closeLetter();
  // One frame of the open letter view.
  void letterQuant();
  // Takes the attachment at the position: the bag's room, the payment, the request.
  void takeAttachment(std::size_t position);
  void pagingQuant();
  void writingQuant();
  // The receiver field in red (refused) or white.
  void markReceiver(bool refused);
};
