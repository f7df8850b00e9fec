// Layout loading over arbitrary bytes: a template map read from the first part of the
// input, then a form loaded from the rest (the whole text or one of its alternatives,
// laid out or not). Error boxes are answered at once and script listeners only recorded;
// no data files exist, so file reads find nothing. Controls that draw into textures of
// their own make them on the reference device, as they would on the program's device.
//
// Input: byte 0 picks the alternative (low 2 bits) and the layout step (bit 7); bytes 1-2
// give the length of the templates part (little-endian, cut to what is there).
#include <cstddef>
#include <cstdint>

#include "interface/core/control_load.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "platform/msgbox.h"
#include "render/tests/reference_scene.h"

namespace {

std::size_t g_listeners = 0;

bool setUp() {
  static render_test::ReferenceScene* scene = new render_test::ReferenceScene();  // lives as long as the process
  (void)scene;
  InterfaceStaticStartup();
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
  g_setControlEventListener = [](Control*, const AString& event, const AString& code) {
    g_listeners += static_cast<std::size_t>(event.length() + code.length());
  };
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size < 3) return 0;
  const int n = data[0] & 3;
  const bool layout = (data[0] & 0x80) != 0;
  std::size_t split = static_cast<std::size_t>(data[1]) | (static_cast<std::size_t>(data[2]) << 8);
  data += 3;
  size -= 3;
  if (split > size) split = size;
  const char* text = reinterpret_cast<const char*>(data);

  ClearTemplates();
  LoadTemplatesFromText(text, static_cast<int>(split));
  auto* form = new Form;
  ui().root.appendChild(form);
  form->loadFromText(text + split, static_cast<int>(size - split), n, {0, 0}, layout);
  ui().root.removeChildren();
  ClearTemplates();
  return 0;
}
