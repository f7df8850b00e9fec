// The friends, players list and castles windows' test kit, on the game windows' kit: the
// committed layouts of windows/services/social_layouts in the data folder, the services
// windows' port as the shell fills it, a chat that records its lines, location names
// answered by the window base's logic port, the wall clock at a fixed time and the texts
// the windows show localizing to themselves.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/form_links.h"
#include "net/link/packet.h"
#include "net/session/ports.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/services/services_windows.h"

namespace social_test {

using inventory_test::Bytes;
using inventory_test::Frame;
using session_test::utf8;

constexpr std::int64_t kNow = 1'700'000'000;  // the wall clock, seconds

// Chat lines as "channel|author|text".
class LineChat final : public ChatPort {
 public:
  void addMessage(const std::u16string& text, int channel, const std::u16string& author) override {
    lines.push_back(std::to_string(channel) + "|" + utf8(author) + "|" + utf8(text));
  }
  std::vector<std::string> lines;
};

class NamedLocations final : public FormLogicPort {
 public:
  std::u16string locationName(std::uint32_t id) override {
    const auto it = names.find(id);
    return it == names.end() ? std::u16string() : it->second;
  }
  std::map<std::uint32_t, std::u16string> names;
};

class SocialTest : public inventory_test::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    writeLayouts("windows/services/social_layouts");
    setGameWindows(&socialPort);
    previousChat_ = setChatPort(&chat);
    previousLogic_ = setFormLogic(&locations);
    clock.setUnixTime(kNow);
    client->state = ClientState::InGame;
    queued.clear();
  }
  void TearDown() override {
    setFormLogic(previousLogic_);
    setChatPort(previousChat_);
    InventoryTest::TearDown();
  }

  // Texts the windows look up, each localizing to itself.
  static void localizeAsIs(std::initializer_list<const char16_t*> texts) {
    for (const char16_t* text : texts)
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
  }
  // The message as the session offers it to an open window; whether the window took it.
  static bool offer(Form& window, std::uint16_t id, const Bytes& payload) {
    const std::vector<std::uint8_t> bytes = session_test::framed(id, payload.b);
    PacketReader reader(bytes.data(), bytes.size());
    return gameWindows().readPacket(window, reader);
  }
  // The frames queued since the last call as "id:hex".
  std::vector<std::string> sent() { return sentFrames(); }
  static std::string request(std::uint16_t id, const Bytes& payload) {
    return std::to_string(id) + ":" + session_test::hex(payload.b);
  }
  // The rows of a list box in order.
  static std::vector<ListBox::Item*> rows(ListBox* list) {
    std::vector<ListBox::Item*> out;
    for (Control* c = list->container->firstChild(); c; c = c->nextSibling())
      if (auto* row = dynamic_cast<ListBox::Item*>(c)) out.push_back(row);
    return out;
  }
  // The text of a text row, or of the row's child text.
  static std::string rowText(ListBox::Item* row, const char* child = nullptr) {
    if (!child) {
      auto* item = dynamic_cast<ListBox::TextItem*>(row);
      return item ? utf8(item->text->text.view()) : "(no text row)";
    }
    return utf8(row->getChild<Text>(child)->text.view());
  }
  static std::int32_t selectedId(ListBox* list) {
    const ListBox::Item* row = list->selectedItem();
    return row ? row->id : -1;
  }
  // A right press on a row's first child, as a player's press inside the row arrives.
  static void rightPress(ListBox::Item* row) {
    Control* target = row->firstChild() ? row->firstChild() : row;
    target->fireEvent(MouseEventType::rbDown, {1, 1});
  }

  ServicesWindowsPort socialPort;
  LineChat chat;
  NamedLocations locations;

 private:
  ChatPort* previousChat_ = nullptr;
  FormLogicPort* previousLogic_ = nullptr;
};

}  // namespace social_test
