// A file layer of named byte strings for the fonts and pictures, the DejaVu face read
// from the system, and recorders of the error boxes and the damaged-input warnings.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"
#include "core/strings/static_object.h"
#include "interface/text/fonts.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "refl/DamagedInput.h"

inline const char* kDejaVuPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A static inside an inline function gives one map for the whole test program, whichever source
// file calls it, and it is built on first use.
inline std::map<std::string, std::vector<std::uint8_t>>& TextFiles() {
  static std::map<std::string, std::vector<std::uint8_t>> files;
  return files;
}

// A name with no entry gives an empty buffer. Otherwise the bytes are copied, so later changes to
// the map do not reach a buffer already handed out. The copy is skipped for an empty file.
inline SharedFileBuffer LoadTextFile(const char* name) {
  auto it = TextFiles().find(name);
  if (it == TextFiles().end()) return {};
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(it->second.size()));
  if (!it->second.empty()) std::memcpy(b.core()->data, it->second.data(), it->second.size());
  return b;
}

inline std::vector<std::uint8_t> DejaVuBytes() {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(plat::readWholeFile(kDejaVuPath, bytes));
  return bytes;
}

// A w x h PNG of the given depth (8, 24 or 32 bits), every byte set to fill.
inline std::vector<std::uint8_t> MakePng(int bits, int w, int h, std::uint8_t fill) {
  servlib::bitmap_c b;
  if (bits == 8) b.create8(w, h);
  if (bits == 24) b.create24(w, h);
  if (bits == 32) b.create32(w, h);
  // Fills by stride, so padding at the end of a row is set too, and at 32 bits the fourth byte of
  // each pixel also gets fill.
  for (int y = 0; y < h; ++y) std::memset(b.row(y), fill, std::size_t(b.stride()));
  servlib::byte_buffer out;
  servlib::byte_buffer_init(out);
  EXPECT_TRUE(b.encode_png(out));
  // The bytes must be copied out before byte_buffer_free releases them.
  std::vector<std::uint8_t> bytes(out.data, out.data + out.size);
  servlib::byte_buffer_free(out);
  return bytes;
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextFiles().clear();
    SetTextFileLoader(&LoadTextFile);
    ASSERT_TRUE(InitFreeType());
    SetFontScalePercent(100);
    // This handler and the sink below capture the fixture, so TearDown has to put the earlier ones
    // back before the object is destroyed.
    previous_ = plat::setMessageBoxHandler([this](const plat::MessageBoxRequest& r) {
      boxes.push_back(plat::utf16ToUtf8(r.text));
      return plat::MsgAnswer::Ok;
    });
    refl::forgetNamedDamagedFiles();
    previousSink_ = refl::setDamagedInputSink(
        [this](const char* where, const char* what) { warnings.push_back(std::string(where) + ": " + what); });
  }
  // The order matters: static objects and cached fonts are let go while FreeType is still running,
  // because its faces do not outlive the library.
  void TearDown() override {
    StaticObjectBase::resetAll();
    FlushFontAndImageCaches();
    ReleaseFreeType();
    SetTextFileLoader(nullptr);
    SetFontScalePercent(100);
    plat::setMessageBoxHandler(previous_);
    refl::setDamagedInputSink(std::move(previousSink_));
    refl::forgetNamedDamagedFiles();
  }
  void addFile(const std::string& name, std::vector<std::uint8_t> bytes) { TextFiles()[name] = std::move(bytes); }
  // Stores the characters without a terminating zero.
  void addText(const std::string& name, const std::string& text) {
    addFile(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  std::vector<std::string> boxes;
  std::vector<std::string> warnings;  // the damaged-input warnings, "<file>: <what>"
  plat::MessageBoxHandler previous_;
  refl::DamagedInputSink previousSink_;
};
