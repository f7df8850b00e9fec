// Pasting arbitrary clipboard text into edit boxes: a multi-line box takes all of it
// (CR LF pairs as line feeds, up to the first NUL) and lays it out; a single-line box of
// 20 characters takes it only without a line feed and within its limit. The caret then
// walks the lines and words, and the pasted text is copied back out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/events/input_services.h"
#include "core/memory/pools.h"
#include "interface/controls/edit_box.h"
#include "interface/core/ui.h"
#include "interface/text/fonts.h"
#include "platform/clipboard.h"
#include "platform/fs.h"
#include "platform/msgbox.h"

namespace {

constexpr int kCtrl = 0x11;

std::vector<std::uint8_t> g_face;

void check(bool ok) {
  if (!ok) std::abort();
}

SharedFileBuffer FakeLoad(const char* name) {
  const std::string_view n(name);
  if (n.size() < 4 || n.substr(n.size() - 4) != ".ttf") return {};
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(g_face.size()));
  if (b && !g_face.empty()) std::memcpy(b.core()->data, g_face.data(), g_face.size());
  return b;
}

EditBox* addBox(short width, short scrollBar, short charsLimit) {
  auto* box = new EditBox;
  box->size = box->designSize = {width, 60};
  box->scrollBarWidth = scrollBar;
  box->charsLimit = charsLimit;
  box->bar->smoothScrollSpeed = 0;
  ui().root.appendChild(box);
  box->updateLayout();
  return box;
}

struct Boxes {
  EditBox* multi;
  EditBox* single;
};

Boxes Setup() {
  if (!servlib::string_pool) servlib::initialize();
  plat::readWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", g_face);
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
  SetTextFileLoader(&FakeLoad);
  InitFreeType();
  InterfaceStaticStartup();
  LoadFontsFromText("default=DejaVuSans.ttf,8\n");
  ui().defaultFont.setName("default,100", true);
  return {addBox(120, 16, 0), addBox(400, 0, 20)};
}

// The clipboard text as a paste sees it: up to the first NUL, every CR LF a line feed.
std::u16string Pasted(std::u16string_view text) {
  text = text.substr(0, text.find(u'\0'));
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) out += text[i];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Boxes boxes = Setup();
  if (size > 4096) return 0;
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  const std::u16string expected = Pasted(text);
  for (EditBox* box : {boxes.multi, boxes.single}) {
    box->setText(u"", true);
    plat::clipboardSetText(text);
    injected_input().set_key_down(kCtrl, true);
    box->keyEvent(0, 'V');
    const bool fits = box->multiLine() ||
                      (expected.find(u'\n') == std::u16string::npos && expected.size() <= std::size_t(box->charsLimit));
    check(box->getText() == (fits ? expected : std::u16string()));
    check(box->caretIndex() == box->elementCount());
    for (int key : {0x25, 0x25, 0x24, 0x27}) box->keyEvent(0, key);  // words left, start, word right
    injected_input().set_key_down(kCtrl, false);
    for (int key : {0x26, 0x28, 0x25, 0x27, 0x23, 0x24}) box->keyEvent(0, key);
    const int caret = box->caretIndex();
    check(caret >= 0 && caret <= box->elementCount());
    for (const auto& line : box->lines) check(line.start <= line.end && line.end <= box->elementCount());
    box->selectAll();
    injected_input().set_key_down(kCtrl, true);
    box->keyEvent(0, 'C');
    injected_input().set_key_down(kCtrl, false);
    if (!box->getText().empty()) check(plat::clipboardGetText().value_or(u"") == box->getText());
  }
  return 0;
}
