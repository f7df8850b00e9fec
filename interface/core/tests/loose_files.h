// The loader over loose files written into data/, for tests of what the interface reads
// with LoadFileSync: the render tests' archive set of one unused file, made once per
// suite in the test's folder, and the loader started and stopped around each test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/archive/loader.h"
#include "platform/fs.h"
#include "render/tests/loader_fixture.h"

namespace ui_test {

struct LooseFiles {
  // The archive set; once per suite.
  static void makeArchive() { render_test::WriteTestArchiveSet(); }
  // Starts the loader with the folder made below data/.
  static void start(const std::string& folder) {
    plat::createDirectories("data/" + folder);
    ASSERT_TRUE(StartArchiveFS());
  }
  static void drain() { render_test::DrainLoader(); }
  static void write(const std::string& name, const void* bytes, std::size_t size) {
    ASSERT_TRUE(plat::writeWholeFile("data/" + name, bytes, size));
  }
};

}  // namespace ui_test
