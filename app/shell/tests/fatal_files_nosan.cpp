// The files the game cannot go on without, damaged in turn (left out, cut in half, filled
// with random bytes, nested deeper than any real file: app/shell/tests/damaged_folder.py), each run by the whole client,
// headless (its boxes go to standard error). Whatever the file and the damage, the game
// ends one way: the file named once in the damaged-input warning, one box naming it in
// the one form ("Cannot load <file>: <what>; the game cannot go on", under the archive
// layer's heading for the set's own files), the client closed as at any close (the exit
// list run, the settings written, the singletons gone with the exit checks) and exit
// status 1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/startup.h"
#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;

struct FatalCase {
  const char* file;  // under data/, or a file of the archive set beside the program
  const char* how;   // missing | half | random
  // The archive layer's heading above the one form: the set's files that its opening
  // reads (an index left out is found before, beside packs, and named without it).
  bool heading;
  // Found before the application object exists: no exit list to run.
  bool beforeTheApplication = false;
};

const FatalCase kCases[] = {
    {"compiled_shaders.bin", "missing", false},
    {"compiled_shaders.bin", "half", false},
    {"compiled_shaders.bin", "random", false},
    {"logic.strg", "missing", false},
    {"logic.strg", "half", false},
    {"logic.strg", "random", false},
    // Left out, the schema is not fatal: the tables are read without it.
    {"config/schema.xml", "half", false},
    {"config/schema.xml", "random", false},
    // Nested a million levels deep: refused as damaged, never read down to the bottom.
    {"config/schema.xml", "nested", false},
    {".toc", "missing", false, true},
    {".toc", "half", true},
    {".toc", "random", true},
    {"index1.dat", "missing", true},
    {"index1.dat", "half", true},
    {"index1.dat", "random", true},
    {"index2.dat", "missing", true},
    {"index2.dat", "half", true},
    {"index2.dat", "random", true},
    {"pack0.dat", "missing", true},
    {"pack0.dat", "half", true},
    {"pack0.dat", "random", true},
};

constexpr int kFatalRunFrames = 400;
const std::string kPlayersSettings = "shadows = false\r\n";

// What is wrong with one case's run ("" when nothing is).
std::string problems(const FatalCase& c, const BoundedRun& bounded, const fs::path& dir) {
  if (bounded.hung) return "the client hangs";
  const ClientRun& run = bounded.run;
  if (!WIFEXITED(run.status)) return "ended by signal " + std::to_string(WTERMSIG(run.status));
  std::string found;
  const auto add = [&](const std::string& what) { found += "\n  " + what; };
  if (WEXITSTATUS(run.status) != 1) add("status " + std::to_string(WEXITSTATUS(run.status)) + ", not 1");
  const std::string file = c.file;
  const int named = count(run.err, "warning: damaged input in " + file + ":");
  if (named != 1) add("named " + std::to_string(named) + " times in the warning, not once");
  const std::string box = std::string("[box] Error: ") + (c.heading ? "QERNS initialization error\n" : "") +
                          "Cannot load " + file + ": ";
  const std::size_t at = run.err.find(box);
  if (count(run.err, "[box] ") != 1 || at == std::string::npos) {
    add("not one box, in the one form: " + box);
  } else {
    const std::size_t end = run.err.find('\n', at + box.size());
    const std::string rest = run.err.substr(at + box.size(), end - at - box.size());
    if (!rest.ends_with("; the game cannot go on") || rest.size() <= 23)
      add("the box says not what is wrong, or not that the game cannot go on: " + rest);
  }
  // Closed as at any close: the frames stopped by the close, the exit list, the seams and
  // the singletons undone at the exit (the leak check among them: a leak ends the driver
  // with status 3).
  if (run.out.find("frames " + std::to_string(kFatalRunFrames) + "\n") != std::string::npos) add("the game went on");
  if (run.out.find("frames ") == std::string::npos) add("the driver's close was not reached");
  if (!c.beforeTheApplication && run.out.find("trace exit list\n") == std::string::npos) add("no exit list");
  if (run.out.find("trace -InstallSeams\n") == std::string::npos) add("the seams were not removed at the end");
  if (run.out.find(std::string("trace -") + SingletonName(1) + "\n") == std::string::npos)
    add("the singletons were not destroyed at the exit");
  // The settings file is written whole at the close, the player's own setting kept.
  const std::string settings = readFile((dir / "config.txt").string());
  if (settings.find(kPlayersSettings) == std::string::npos || settings.size() <= kPlayersSettings.size() * 2)
    add("config.txt not written at the close: " + settings);
  return found;
}

TEST(FatalDataFiles, EachEndsTheGameOneWayWithStatusOneAndTheFileNamed) {
  const fs::path base = fs::current_path() / "fatal_files";
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path source = clientFolder((base / "source").string());
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::vector<std::string> failures;
  const auto work = [&](unsigned worker) {
    const fs::path dir = base / ("case_" + std::to_string(worker));
    for (std::size_t i = next++; i < std::size(kCases); i = next++) {
      const FatalCase& c = kCases[i];
      const std::string who = std::string(c.file) + " " + c.how;
      const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" +
                                  source.string() + "' '" + dir.string() + "' '" + c.file + "' " + c.how;
      std::string found;
      if (std::system(command.c_str()) != 0) {
        found = "no damaged copy: " + command;
      } else {
        fs::remove(dir / "config.txt");
        std::ofstream(dir / "config.txt") << kPlayersSettings;
        const BoundedRun run = runBounded(dir, "fatal", kFatalRunFrames, std::chrono::seconds(120));
        found = problems(c, run, dir);
        if (!found.empty()) found += "\n--- out (tail)\n" + run.run.out.substr(run.run.out.size() > 1500 ? run.run.out.size() - 1500 : 0) +
                                     "\n--- err\n" + run.run.err.substr(0, 3000);
      }
      if (!found.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(who + ":" + found);
      }
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
