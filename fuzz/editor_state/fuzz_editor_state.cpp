// The property editor's state file on arbitrary bytes: read into a built editor dialog
// as its own start-up does (the text reader, filter 2, under "window"). Whatever the
// file claims (places, paths of rows, expansion, scroll offsets), nothing outside the
// input may be read and the dialog must stay usable: its rows lay out, the view answers
// a click and the dialog writes a state that reads back without a report. The screen
// is small: every paint goes through a screen-sized buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "proptree/editor_dialog.h"
#include "proptree/property_tree.h"
#include "proptree/row_factory.h"
#include "proptree/toolkit_types.h"
#include "proptree/tree_impl.h"
#include "refl/Assert.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

struct Item {
  int v = 0;
  std::string note = "n";
  void serialize(refl::Archive& ar) {
    ar(v, "v", "V");
    ar(note, "note", "Note");
  }
};

struct Edited {
  int level = 1;
  float scale = 0.5f;
  std::vector<Item> items{{1}, {2}, {3}};
  Item pair[2];
  void serialize(refl::Archive& ar) {
    ar(level, "level", "Level");
    ar(scale, "scale", "Scale");
    ar(items, "items", "Items");
    ar(pair, "pair", "Pair");
  }
};

int g_reports = 0;
Edited g_object;
ww::EditorDialog* g_dialog = nullptr;

void pump() {
  plat::Message m;
  while (plat::peekMessage(m)) plat::dispatchMessage(m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  refl::setAssertionHandler([](const refl::AssertReport&) {
    ++g_reports;
    return refl::AssertAnswer::Continue;
  });
  static plat::FixedTextMeasurerScope measurer;
  plat::MonitorInfo screen;
  screen.rect = screen.workArea = plat::Rect{0, 0, 320, 240};
  screen.primary = true;
  screen.deviceName = u"\\\\.\\DISPLAY1";
  plat::setMonitors({screen});
  ww::registerToolkitTypes();
  ww::registerPropertyRows();
  g_dialog = new ww::EditorDialog(refl::Serializer(g_object), nullptr, 8, static_cast<Win32::HWND>(nullptr));
  g_dialog->acquire();  // lives for the run
  pump();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  // An exact-size copy without a terminator, so a read past the end is caught.
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), data, size);
  {
    refl::TextIArchive in;
    if (!in.open(size, copy.get(), false)) return 0;
    in.setFilter(2);
    in(*g_dialog, "window", "");
  }
  pump();

  // Still usable: laid out, a click on the rows, the state written again.
  ww::PropertyTree* tree = g_dialog->tree();
  tree->updateHeights();
  const plat::WindowHandle view = tree->impl()->handle();
  plat::sendMessage(view, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::makeLParam(30, 30));
  plat::sendMessage(view, plat::WM_LBUTTONUP, 0, plat::makeLParam(30, 30));
  pump();
  refl::TextOArchive out(80);
  out.setFilter(2);
  out(*g_dialog, "window", "");
  const std::string text = out.str();
  refl::TextIArchive again;
  if (!again.open(text.size(), text.data(), false)) std::abort();
  again.setFilter(2);
  g_reports = 0;
  again(*g_dialog, "window", "");
  if (g_reports != 0) std::abort();
  pump();
  return 0;
}
