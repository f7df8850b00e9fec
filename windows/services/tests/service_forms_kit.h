// The kit of the small service windows and the item shop: the windows' kit with the
// player's own entity, the service and shop layouts in the data folder, the services' game
// windows port, the wall clock at a fixed second, and every text these windows localize.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "interface/controls/button.h"
#include "interface/controls/text.h"
#include "net/link/packet.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/services/services_windows.h"

namespace inventory_test {

class ServiceFormsTest : public InventoryTest {
 protected:
  static constexpr std::int64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

  void SetUp() override {
    InventoryTest::SetUp();
    for (const char* folder : {"windows/services/service_layouts", "windows/services/shop_layouts"}) writeLayouts(folder);
    setGameWindows(&servicesPort);
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    clock.setUnixTime(kNow);
    client->state = ClientState::InGame;
    for (const char16_t* text :
         {u"Свободно", u"Открытие портала", u"Выбор точки портала", u"Открыть портал", u"Запомнить точку",
          u"Оплатить ", u"Премиум будет активен до: ", u"Переместиться <i><img=ui/icons/iface/gold1.png,3>",
          u"Нельзя выкидывать вещи, стоя в непроходимой области"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    queued.clear();
  }

  // The requests queued since the last call, as "id:hex payload".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(std::to_string(f.id) + ":" + session_test::hex(f.payload));
    queued.clear();
    return out;
  }
  static std::string request(std::uint16_t id, const Bytes& payload) {
    return std::to_string(id) + ":" + session_test::hex(payload.b);
  }
  static std::string textOf(Control* window, const char* child) {
    return session_test::utf8(window->getChild<Text>(child)->text.view());
  }
  static std::string buttonText(Control* window, const char* button) {
    return textOf(window->getChild<Button>(button), "text");
  }
  static bool disabled(const Control* c) { return (c->flags & Control::disabled) != 0; }
  static void click(Control* c) { ++c->eventCounts[static_cast<int>(MouseEventType::lbClick)]; }

  ServicesWindowsPort servicesPort;
  model_instance_player_c* hero = nullptr;
};

}  // namespace inventory_test
