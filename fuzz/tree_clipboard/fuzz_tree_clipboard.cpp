// The property tree's clipboard block on arbitrary bytes: read as a row, then put on the
// clipboard and pasted (checked first) onto every row of a small object's tree. Nothing
// outside the block may be read, and the object read back from the rows stays as it was
// unless a paste fitted. With ORV_TREE_CLIPBOARD_SEEDS=<folder> set, the start-up writes
// a copy of every row of the object there: the seed corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "proptree/property_iarchive.h"
#include "proptree/property_oarchive.h"
#include "proptree/property_tree.h"
#include "proptree/row_factory.h"
#include "proptree/toolkit_types.h"
#include "proptree/tree_clipboard.h"
#include "proptree/tree_model.h"
#include "refl/Assert.h"
#include "refl/BinaryOArchive.h"
#include "refl/EnumDescription.h"
#include "refl/MathSerialize.h"
#include "refl/Serializer.h"
#include "widgets/key_press.h"
#include "widgets/values/decorators.h"

namespace {

struct Item {
  int v = 0;
  std::string note = "n";
  void serialize(refl::Archive& ar) {
    ar(v, "v", "V");
    ar(note, "note", "Note");
  }
};

enum Bits { BIT_A = 1, BIT_B = 2 };

struct Edited {
  float speed = 12.0f;
  float gain = 0.5f;
  int level = 40;
  std::string path = "a.png";
  int bits = BIT_A;
  bool hidden = false;
  Color4c tint{1, 2, 3, 4};
  ww::KeyPress key{'Z', 0};
  double weight = 2.5;
  int count = 5;
  bool on = true;
  std::string title = "t";
  Item item{1, "one"};
  Item spare{2, "two"};
  std::vector<int> ints{1, 2};
  std::vector<Item> items{{3, "three"}};
  void serialize(refl::Archive& ar) {
    ar(speed, "speed", "Speed");
    ar(weight, "weight", "Weight");
    ar(count, "count", "Count");
    ar(on, "on", "On");
    ar(title, "title", "Title");
    ar(item, "item", "Item");
    ar(spare, "spare", "Spare");
    ar(ints, "ints", "Ints");
    ar(items, "items", "Items");
    ww::SliderDecoratorf gainSlider(gain, 0.0f, 1.0f, 0.25f);
    ar(gainSlider, "gain", "Gain");
    ww::SliderDecoratori levelSlider(level, 0, 100, 10);
    ar(levelSlider, "level", "Level");
    static const ww::FileSelector::Options options("*.png", "data");
    ww::FileSelector file(path, &options);
    ar(file, "path", "Path");
    refl::BitVectorWrapper flags(&bits, &refl::enumDescription<Bits>());
    ar(flags, "bits", "Bits");
    ww::NotDecorator notMark(hidden);
    ar(notMark, "hidden", "Hidden");
    ar(tint, "tint", "Tint");
    ar(key, "key", "Key");
  }
};

std::string bytesOf(Edited& object) {
  refl::BinaryOArchive ar;
  ar(refl::Serializer(object), "object", "");
  return std::string(static_cast<const char*>(ar.buffer()), ar.length());
}

void show(ww::PropertyTree& tree, Edited& object) {
  ww::PropertyOArchive ar(tree.model());
  ar(refl::Serializer(object), "", "");
}

void apply(ww::PropertyTree& tree, Edited& object) {
  ww::PropertyIArchive ar(tree.model());
  ar(refl::Serializer(object), "", "");
}

void putOnClipboard(const char* data, std::size_t size) {
  const std::uint32_t format = plat::registerClipboardFormat(ww::TreeClipboard::kFormatName);
  if (!plat::openClipboard(nullptr)) std::abort();
  plat::GlobalHandle block = plat::globalAlloc(plat::GMEM_ZEROINIT, size);
  std::memcpy(plat::globalLock(block), data, size);
  plat::globalUnlock(block);
  if (plat::setClipboardData(format, block) != block) std::abort();
  plat::closeClipboard();
}

// The copies of the root and each of its rows, one file each.
void writeSeeds(const char* folder) {
  Edited object;
  ww::PropertyTree tree;
  show(tree, object);
  ww::PropertyRow* root = tree.model()->root();
  std::vector<ww::PropertyRow*> rows{root};
  for (const auto& child : root->children) rows.push_back(child.get());
  for (ww::PropertyRow* row : rows) {
    refl::SharedPtr<ww::PropertyRow> copy = row->clone();
    refl::BinaryOArchive ar(true);
    ar(copy, "row", "Row");
    std::ofstream(std::string(folder) + "/" + (row == root ? "root" : row->name) + ".bin", std::ios::binary)
        .write(static_cast<const char*>(ar.buffer()), static_cast<std::streamsize>(ar.length()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Damaged input may make the readers report; that is allowed, a crash is not.
  refl::setAssertionHandler([](const refl::AssertReport&) { return refl::AssertAnswer::Continue; });
  ww::registerToolkitTypes();
  ww::registerPropertyRows();
  refl::enumDescription<Bits>().add(BIT_A, "BIT_A", "A");
  refl::enumDescription<Bits>().add(BIT_B, "BIT_B", "B");
  if (const char* folder = std::getenv("ORV_TREE_CLIPBOARD_SEEDS")) writeSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  // An exact-size copy, so a read past the end is caught.
  std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  {
    refl::SharedPtr<ww::PropertyRow> row;
    ww::PasteRowFunc read(&row);
    read(copy.get(), size);
  }

  putOnClipboard(copy.get(), size);
  ww::RowStringPool pool;
  const std::size_t rowCount = [] {
    Edited object;
    ww::PropertyTree tree;
    show(tree, object);
    return tree.model()->root()->children.size() + 1;
  }();
  for (std::size_t i = 0; i < rowCount; ++i) {
    Edited object;
    const std::string before = bytesOf(object);
    ww::PropertyTree tree;
    tree.autoRevert = false;
    show(tree, object);
    ww::PropertyRow* root = tree.model()->root();
    ww::PropertyRow* dest = i == 0 ? root : root->childAt(int(i - 1));
    const bool fits = ww::TreeClipboard(&tree, &pool, tree.model(), 0).paste(dest, true);
    if (ww::TreeClipboard(&tree, &pool, tree.model(), 0).paste(dest, false) != fits) std::abort();
    apply(tree, object);
    if (!fits && bytesOf(object) != before) std::abort();
  }
  return 0;
}
