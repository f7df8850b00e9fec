// The loader thread for render tests that load files: an archive set of one unused file
// written into the working folder (the program's own) once per program, with the files
// under test written loose into data/.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "platform/fs.h"

namespace render_test {

inline void WriteTestArchiveSet() {
  const std::string spec =
      R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [{"name": "unused", "size": 4}]})";
  ASSERT_TRUE(plat::writeWholeFile("spec.json", spec.data(), spec.size()));
  ASSERT_EQ(std::system("python3 " ORV_SOURCE_DIR "/core/archive/tests/make_archive.py spec.json ."), 0);
}

// Waits until the loader has delivered everything queued.
inline void DrainLoader() {
  while (WaitForLoader()) {
  }
}

// The names the loader thread picks for reading, recorded through its test hook.
struct LoaderPicks {
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& names() {
    static std::vector<std::string> v;
    return v;
  }
  static void record(const char* name) {
    std::lock_guard<std::mutex> lk(lock());
    names().emplace_back(name);
  }
  // Clears the record and installs the hook.
  static void start() {
    {
      std::lock_guard<std::mutex> lk(lock());
      names().clear();
    }
    loader_pick_hook = &LoaderPicks::record;
  }
  static int of(const std::string& name) {
    std::lock_guard<std::mutex> lk(lock());
    int n = 0;
    for (const std::string& p : names()) n += p == name;
    return n;
  }
};

}  // namespace render_test
