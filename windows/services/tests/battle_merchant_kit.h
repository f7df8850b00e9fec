// The battle windows' and the merchant windows' test kit on the windows' kit: the sample
// layouts of windows/services/battle_merchant_layouts in the data folder, the services
// windows' port as the shell builds on it, the player's own entity, a location held by
// the session (so that in-game messages are dispatched), the chat's lines and the frames
// queued on the link as "id:hex".
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "app/localization/localization.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/services/services_windows.h"

namespace inventory_test {

// The chat lines as "channel text".
class RecordingChat : public ChatPort {
 public:
  void addMessage(const std::u16string& text, int channel, const std::u16string&) override {
    lines.push_back(std::to_string(channel) + " " + session_test::utf8(text));
  }
  std::vector<std::string> lines;
};

class BattleMerchantTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    writeLayouts("windows/services/battle_merchant_layouts");
    setGameWindows(&servicesPort);
    previousChat_ = setChatPort(&chat);
    previousHolder_ = setLocationHolder(&holder);
    holder.held = &location;
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    client->state = ClientState::InGame;
    queued.clear();
  }
  void TearDown() override {
    holder.held = nullptr;
    setLocationHolder(previousHolder_);
    setChatPort(previousChat_);
    InventoryTest::TearDown();
  }

  // The texts the windows localize, each to itself.
  static void knowTexts(std::initializer_list<const char16_t*> texts) {
    for (const char16_t* text : texts)
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
  }
  static std::string request(std::uint16_t id, const Bytes& payload) {
    return std::to_string(id) + ":" + session_test::hex(payload.b);
  }
  // The frames queued since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(request(f.id, Bytes{f.payload}));
    queued.clear();
    return out;
  }
  // A message through the session's dispatch, as the link hands it over.
  void arrive(std::uint16_t id, const Bytes& payload) {
    receive(id, payload.b);
    client->receiveQuant();
  }
  static std::string textOf(Control* window, const char* child) {
    return session_test::utf8(window->getChild<Text>(child)->text.view());
  }

  ServicesWindowsPort servicesPort;
  RecordingChat chat;
  session_test::FakeHolder holder;
  session_test::FakeLocation location;
  model_instance_player_c* hero = nullptr;

 private:
  ChatPort* previousChat_ = nullptr;
  LocationHolderPort* previousHolder_ = nullptr;
};

}  // namespace inventory_test
