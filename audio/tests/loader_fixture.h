// A data folder for the sound tests: an empty archive set (made with the archive tests'
// builder) and loose files under data/, with the loader thread running.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "platform/fs.h"

namespace s3::testing {

class LoaderFolder {
 public:
  LoaderFolder() {
    ok_ = builtSet() && StartArchiveFS();
    plat::createDirectories("data/sounds");
    plat::createDirectories("data/music");
  }
  ~LoaderFolder() {
    drain();
    ShutdownArchiveFS();
    loader_pick_hook = nullptr;
  }
  bool ok() const { return ok_; }

  static void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(plat::writeWholeFile("data/" + name, bytes.data(), bytes.size()));
  }
  // Keeps the loader from reading anything until the next drain, so that a file asked
  // for is surely not loaded yet.
  static void hold() {
    std::lock_guard<std::mutex> g(gate().m);
    gate().closed = true;
    loader_pick_hook = &waitAtGate;
  }
  // Lets the loader finish everything queued and delivers it.
  static void drain() {
    {
      std::lock_guard<std::mutex> g(gate().m);
      gate().closed = false;
    }
    gate().cv.notify_all();
    while (WaitForLoader()) {
    }
    ProcessLoaded();
  }

 private:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
  };
  static Gate& gate() {
    static Gate g;
    return g;
  }
  static void waitAtGate(const char*) {
    std::unique_lock<std::mutex> lk(gate().m);
    gate().cv.wait(lk, [] { return !gate().closed; });
  }
  // The builder is slow to start: the set is made once per run.
  static bool builtSet() {
    static const bool built = [] {
      const std::string spec = R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": []})";
      plat::writeWholeFile("spec.json", spec.data(), spec.size());
      const std::string cmd = "python3 " ORV_SOURCE_DIR "/core/archive/tests/make_archive.py spec.json .";
      return std::system(cmd.c_str()) == 0;
    }();
    return built;
  }

  bool ok_ = false;
};

}  // namespace s3::testing
