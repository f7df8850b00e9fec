// The tooltip's frame step: Client::updateHint with the cursor resting on a control with
// a 400-character hint text (expanded, hashed and compared each frame), on an item slot
// (the tooltip built again each frame by the hint port), and over empty space. The
// tooltip shows from the first frame and is kept after it, as while the cursor rests.
// The time per iteration is the cost per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "app/config/prm.h"
#include "interface/core/ui.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"

namespace {

// The item tooltip as the templates would give it: a text of a few hundred characters.
class BenchHints final : public HintPort {
 public:
  bool itemSlot(Control& control, const ItemRecord*& item) override {
    if (&control != slot) return false;
    item = reinterpret_cast<const ItemRecord*>(&record_);
    return true;
  }
  std::u16string itemTooltip(const ItemRecord&, std::uint32_t) override {
    return u"<color=255,255,255>Sword of the bench</color><br>" + std::u16string(300, u'x');
  }
  Control* slot = nullptr;

 private:
  int record_ = 0;
};

enum class Over { HintText, ItemSlot, Nothing };

void runFrames(benchmark::State& state, Over over) {
  Client client(nullptr, session_stub::stubLinkKey());
  UI& u = ui();
  u.root.size = Tvec<short, 2>(1280, 1024);
  auto* window = new DControl;
  window->size = Tvec<short, 2>(300, 200);
  u.root.appendChild(window);
  auto* button = new DControl;
  button->size = Tvec<short, 2>(40, 20);
  button->hint = WideString(std::u16string(400, u'h'));
  window->appendChild(button);
  auto* slot = new DControl;
  slot->size = Tvec<short, 2>(32, 32);
  window->appendChild(slot);
  BenchHints hints;
  hints.slot = slot;
  setHintPort(&hints);
  prm().hintDelay = 0;  // shown from the first frame on, then kept
  u.mousePos = Tvec<short, 2>(10, 10);
  u.hover = over == Over::HintText ? button : over == Over::ItemSlot ? slot : nullptr;
  for (auto _ : state) client.updateHint();
  setHintPort(nullptr);
  u.hover = nullptr;
  u.root.removeChildren();
}

void BM_HintOnLongText(benchmark::State& state) { runFrames(state, Over::HintText); }
void BM_HintOnItemSlot(benchmark::State& state) { runFrames(state, Over::ItemSlot); }
void BM_HintOverNothing(benchmark::State& state) { runFrames(state, Over::Nothing); }

BENCHMARK(BM_HintOnLongText);
BENCHMARK(BM_HintOnItemSlot);
BENCHMARK(BM_HintOverNothing);

}  // namespace
BENCHMARK_MAIN();
