// The NPC dialog's and the trade window's test kit: the windows' kit with the player's
// own entity in a location, the layouts of windows/services/dialog_layouts in the data
// folder, the services port as the shell fills it (made by the test), messages handed to
// the session's dispatch as the server sends them, and the frames queued on the link as
// "id:hex" texts.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "windows/inventory/tests/inventory_kit.h"
#include "windows/services/services_windows.h"

namespace inventory_test {

inline std::string frameText(std::uint16_t id, const Bytes& payload) {
  return std::to_string(id) + ":" + session_test::hex(payload.b);
}

class DialogKitTest : public InventoryTest {
 protected:
  // The services port the session uses; the kit installs it.
  explicit DialogKitTest(ServicesWindowsPort& services) : services_(services) {}

  void SetUp() override {
    InventoryTest::SetUp();
    writeLayouts("windows/services/dialog_layouts");
    setGameWindows(&services_);
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    holder.held = &here;
    previousHolder_ = setLocationHolder(&holder);
    client->state = ClientState::InGame;
    queued.clear();
  }
  void TearDown() override {
    for (Control* c = ui().root.firstChild(); c; c = ui().root.firstChild()) ui().root.removeChild(c);
    setLocationHolder(previousHolder_);
    InventoryTest::TearDown();
  }
  // The texts become their own localized texts.
  static void localizeAsIs(std::initializer_list<const char16_t*> texts) {
    for (const char16_t* text : texts)
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
  }
  // A message as the server sends it, handled at once.
  void deliver(std::uint16_t id, const Bytes& payload = Bytes()) {
    receive(id, payload.b);
    client->receiveQuant();
  }
  std::vector<std::string> sent() { return sentFrames(); }

  model_instance_player_c* hero = nullptr;
  session_test::FakeLocation here;
  session_test::FakeHolder holder;

 private:
  ServicesWindowsPort& services_;
  LocationHolderPort* previousHolder_ = nullptr;
};

}  // namespace inventory_test
