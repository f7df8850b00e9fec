// The chat input: the edit box "message" in the child "panel" of the first chat window,
// with the channel combo box "messageType" beside it.
#include "app/config/config.h"
#include "app/events/input_services.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "platform/window.h"

namespace {

constexpr int kWhisperKind = 7;
constexpr std::uint32_t kKindMask = 0xF00;
// The channel items shown only to players with these privilege bits.
constexpr std::uint32_t kPrivKind5 = 1u << 27;
constexpr std::uint32_t kPrivKind6 = 1u << 28;
// The chat store's channel of echoed whispers.
constexpr int kWhisperEchoChannel = 5;
constexpr char16_t kWhisperSeparator[] = u": ";

// Takes bits 8 to 11 of a channel word, so the result runs from 0 to 15. The initial channel 768
// is 0x300 and gives kind 3.
int kindOf(std::uint32_t channel) { return static_cast<int>((channel & kKindMask) >> 8); }

// The mask lets kinds 11 to 15 through, past the 11 entries of the table, so the range is tested
// before indexing. Kind 7 takes the colour of store channel 5; without a config or a table entry
// the colour has all bits set.
std::uint32_t channelColour(int kind) {
  const Config* config = Config::globalPtr();
  if (!config || kind < 0 || kind >= static_cast<int>(std::size(ChatChannelByKind))) return 0xFFFFFFFFu;
  return config->chat.colors[ChatChannelByKind[kind]];
}

ComboBox* channelList(Control& window) { return dynamic_cast<ComboBox*>(window.findChild("messageType", true)); }

}  // namespace

// Searches the window tree anew on each call instead of keeping a pointer. A missing window, panel
// or edit box gives null, which callers have to test.
EditBox* Client::chatInput() const {
  Control* window = chatPort().chatWindow();
  Control* panel = window ? window->findChild("panel", true) : nullptr;
  return panel ? dynamic_cast<EditBox*>(panel->findChild("message", true)) : nullptr;
}

void Client::openChatInput() { addMessage(u"", messageType); }

// Switches the channel and carries the typed line over. The text argument counts only for a
// whisper, where it replaces the target; on other channels it is ignored.
void Client::addMessage(const std::u16string& text, std::uint32_t channel) {
  EditBox* input = chatInput();
  std::u16string rest = input ? input->getText() : std::u16string();
  // Tests the channel being left, so it has to run before messageType changes. The old target is
  // cut off: in "Bob: hi" the separator is at 3, and erasing 5 characters leaves "hi".
  if (kindOf(messageType) == kWhisperKind) {
    const std::size_t at = rest.find(kWhisperSeparator);
    if (at != std::u16string::npos) rest.erase(0, at + 2);
  }
  messageType = channel;
  const int kind = kindOf(channel);
  if (kind == kWhisperKind) {
    // An empty text keeps the previous target. A whisper leaves lastChannel alone, so that still
    // names the last channel of another kind.
    if (!text.empty()) whisperTarget = text;
  } else {
    lastChannel = channel;
  }
  Control* window = chatPort().chatWindow();
  // The channel and the target are already set here, so the switch holds even without a chat
  // window to show it.
  if (!window || !input) return;

  ui().setFocus(input, true);
  window->bringToFront();
  chatInputOpen = true;
  if (Control* panel = window->findChild("panel", true)) panel->setVisible(true);
  input->color = channelColour(kind);

  if (ComboBox* combo = channelList(*window)) {
    for (int k = 0; k < static_cast<int>(std::size(ChatChannelByKind)); ++k) {
      ListBox::Item* item = combo->list->findItem(k);
      if (!item) continue;
      if (auto* row = dynamic_cast<ListBox::TextItem*>(item)) row->text->colour = channelColour(k);
      if (k == 5 || k == 6) {
        const std::uint32_t bit = k == 5 ? kPrivKind5 : kPrivKind6;
        const bool allowed = player_ && player_->hasPrivilege(bit, 0);
        item->setVisible(allowed);
        // A row being hidden must not keep the mouse capture.
        if (!allowed && ui().capture.get() == item) ui().setCapture(nullptr, false);
      }
    }
    combo->list->select(combo->list->findItem(kind));
  }

  if (kind == kWhisperKind) {
    input->setText(whisperTarget + rest, true);
    // The stored target carries its ": ", so for "Bob: " the caret goes to index 5, between the
    // target and the carried-over text.
    input->setCaretIndex(static_cast<int>(whisperTarget.size()));
  } else {
    input->setText(rest, true);
  }
}

void Client::openWhisper(std::u16string_view name) {
  addMessage(std::u16string(name) + kWhisperSeparator, static_cast<std::uint32_t>(kWhisperKind) << 8);
}

void Client::sendChat() {
  EditBox* input = chatInput();
  if (!input) return;
  const std::u16string text = input->getText();
  if (text.empty()) return;
  // A command ignores the channel and goes out without its slash: "/who" sends "who", and a lone
  // "/" sends an empty string.
  if (text[0] == u'/') {
    PacketWriter command(CQ_SYS_MESSAGE);
    command.writeWideString(text.substr(1));
    link.queuePacket(command);
    return;
  }
  if (kindOf(messageType) == kWhisperKind) {
    // Without its "name: " the line names no one: sent on another channel it would say
    // in public what was meant for one player.
    if (text.find(kWhisperSeparator) == std::u16string::npos) return;
    chatPort().addMessage(text, kWhisperEchoChannel, player_ ? player_->name() : std::u16string());
  }
  input->setText(u"", true);
  const int kind = kindOf(messageType);
  // Both messages have the same body, the whole channel word and then the line; kinds 4 to 6
  // differ in the message id. A whisper's line still starts with its target.
  PacketWriter line(kind == 4 || kind == 5 || kind == 6 ? CQ_PRIV_MESSAGE : CQ_MESSAGE);
  line.putU32(messageType);
  line.writeWideString(text);
  link.queuePacket(line);
}

// Enter on an empty line just closes the input. The input is also closed after a whisper that
// sendChat held back.
bool Client::onChatAccept(EditBox* input) {
  if (input && !input->getText().empty()) sendChat();
  hideChatInput();
  ui().setCapture(nullptr, false);
  return false;
}

// On the whisper channel only the part after the colon counts as text. "Bob: hi" saves "Bob: " as
// the target and empties the line, and the input stays open; "Bob: " alone, or a line without a
// colon, closes it.
bool Client::onChatCancel(EditBox* input) {
  if (!input) return false;
  std::u16string rest = input->getText();
  if (kindOf(messageType) == kWhisperKind) {
    const std::size_t at = rest.find(u':');
    if (at != std::u16string::npos) {
      whisperTarget = rest.substr(0, at) + kWhisperSeparator;
      rest.erase(0, at + 1);
      if (!rest.empty() && rest[0] == u' ') rest.erase(0, 1);
    } else {
      rest.clear();
    }
  }
  if (!rest.empty()) {
    input->setText(u"", true);
  } else {
    hideChatInput();
  }
  return true;
}

void Client::onChatFocusLost(Control* input) {
  Control* window = chatPort().chatWindow();
  Control* now = ui().focus.get();
  if (!window || !input) return;
  if (ComboBox* combo = channelList(*window); combo && now == combo->list.get()) return;
  const Control* popup = chatPort().popup();
  if (now && (now == window || now == popup || now->typeId() == Text::kTypeId)) {
    ui().setFocus(input, false);
    return;
  }
  // A press that gives no control the focus keeps the line and what it holds when it is
  // on the first chat window, on the pop-up (a smile goes in) or on an item slot (Ctrl
  // puts its link in).
  const auto within = [](const Control* c, const Control* owner) {
    // Climbs from the control through its parents, itself included. A null control or a null owner
    // gives false, so without a pop-up nothing matches it.
    for (; c && owner; c = c->parent())
      if (c == owner) return true;
    return false;
  };
  const ItemRecord* item = nullptr;
  if (Control* hovered = ui().hover.get();
      !now && hovered && (within(hovered, window) || within(hovered, popup) || hintPort().itemSlot(*hovered, item))) {
    ui().setFocus(input, false);
    return;
  }
  hideChatInput();
}

void Client::onChannelSelected(Control*) {
  if (EditBox* input = chatInput()) ui().setFocus(input, false);
}

void Client::onChatLink(MouseEventType type, const std::u16string& text, const std::uint8_t* data, int size) {
  if (type != MouseEventType::lbDown) return;
  if (!input_services().key_down(static_cast<int>(plat::VK_CONTROL))) {
    if (const ItemRecord* item = chatPort().linkedItem(data, size); item && chatPort().hasCards(*item))
      openCards(item);
    return;
  }
  // Text that already starts with a bracket is kept as it is; "Sword" becomes "[Sword]".
  insertChatLink(!text.empty() && text[0] == u'[' ? text : u"[" + text + u"]", data, size);
}

void Client::insertChatLink(const std::u16string& shown, const std::uint8_t* data, int size) {
  EditBox* input = chatInput();
  if (!input) return;
  // Reopening on the current channel with an empty text leaves a whisper's target as it was.
  if (!chatInputOpen) addMessage(u"", messageType);
  // The selection is removed first, because the link goes in at the caret index read after that.
  if (input->hasSelection()) input->insertText(u"");
  input->replaceRange(input->caretIndex(), shown, data, size);
}
