// Every data file the client reads on the way into the sample world and in it, damaged
// in turn: left out, cut in half and filled with random bytes (damaged_folder.py). The
// files are found from what an undamaged run opens (ORV_OPENED_FILES), not listed here;
// the table below says, by pattern, which of them the game cannot go on without, and a
// file opened that no row covers fails the test. For each case the client names the file
// once in the damaged-input warning, ends with a box naming it and a failure status where
// it cannot go on (and goes on elsewhere), never crashes or hangs, and keeps the player's
// settings and chat log.
//
// The files the game goes on without are damaged several at a time in one run (each must
// still be named once), and what such a run finds wrong is made again case by case; a
// case the game cannot go on after, or that stops the road before the world, runs alone. The runs are made in parallel processes,
// each worker with its own sample server. They are
// split into shards (ORV_DAMAGED_SHARD=k/n, one CTest test each, so that ctest -j spreads
// them); without the variable the table is skipped (the program's own CTest test).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/tests/whole_client.h"


namespace {

using namespace wholeclient;

// What damage to a file does to the game. Fatal: the game cannot go on (a box naming
// the file, a failure status); for each of left out, cut in half, random.
struct Row {
  const char* pattern;  // a data-folder path with wildcards (fnmatch)
  bool fatal[3];        // missing, half, random
  // The damage a case may leave unnamed (bit 0 missing, 1 half, 2 random), and why:
  // a text file whose first half reads as a whole file of its own; a file the road reads
  // but the game asks for only at times, so that one left out is named when it is asked
  // for (the cursors the folder holds, one of the loading pictures chosen at random).
  int mayGoUnnamed = 0;
  // What names a file left out when not the file itself (a language folder without its
  // table is named as the folder).
  const char* namedWhenMissing = nullptr;
  // Its damage stops the road before the world (its cases run alone, as the fatal ones).
  bool stopsTheRoad = false;
};

const Row kTable[] = {
    // The archive set: without its index and packs nothing can be read.
    {".toc", {true, true, true}},
    {"pack*.dat", {true, true, true}},
    {"index*.dat", {true, true, true}},
    // The windows of the way in, the shader table, the game tables and the interface font.
    {"ui/forms/licence.form", {true, true, true}},
    {"ui/forms/login.form", {true, true, true}},
    {"compiled_shaders.bin", {true, true, true}},
    {"logic.strg", {true, true, true}},
    {"ui/fonts.txt", {true, true, true}},
    {"ui/fonts/*", {true, true, true}, 0, "ui/fonts.txt"},  // a face it names is not there
    // The schema: the tables are read without one that is missing; one that is damaged
    // ends start-up.
    {"config/schema.xml", {false, true, true}},
    // The login server's address: the game goes on to the log-in, which cannot reach it.
    {"config/buildPrm", {false, false, false}, 0, nullptr, true},
    // The location the character enters: the error window, and back to the log-in.
    {"locations/*.loc", {false, false, false}, 0, nullptr, true},
    // Everything else the game plays on without, named once.
    {"config/modelPrm", {false, false, false}, 0b010},
    {"config/*", {false, false, false}},
    {"models.strg", {false, false, false}},
    {"localization/ru/client.txt", {false, false, false}, 0, "localization/ru/"},
    {"localization/*", {false, false, false}},
    {"ui/*.txt", {false, false, false}},
    {"ui/forms/*", {false, false, false}},
    {"ui/images/loading/*", {false, false, false}, 0b111},
    {"ui/images/*", {false, false, false}},
    {"ui/icons/*", {false, false, false}},
    {"ui/map/*", {false, false, false}},
    {"ui/minimap/*", {false, false, false}},
    {"ui/cursors/ui.cur", {false, false, false}},  // the arrow, asked for at once
    {"ui/cursors/*", {false, false, false}, 0b001},
    {"meshes/*", {false, false, false}},
    {"animblocks/*", {false, false, false}},
    {"textures/*", {false, false, false}},
    {"sounds/*", {false, false, false}},
    {"music/*", {false, false, false}},
};

const Row* rowOf(const std::string& file) {
  for (const Row& row : kTable)
    if (fnmatch(row.pattern, file.c_str(), 0) == 0) return &row;
  return nullptr;
}

constexpr const char* kHows[3] = {"missing", "half", "random"};

// The road: the agreement, the log-in, the world, the character sheet and the bag. A
// music track is decoded as it plays, so a cut one is found only when its end is heard:
// a run with a damaged track stays in the world until the sample's two tracks of three
// seconds have played.
std::string road(bool hearMusic) {
  return std::string(kSampleServerLogIn) + "20 world 20\n" + (hearMusic ? "21 pause 7000\n" : "") +
         "22 key 0x43\n23 pause 300\n24 key 0x42\n25 pause 300\n26 end\n";
}
constexpr int kFrames = 12000;
const char* const kScreen = "800x600";

const std::string kSettings = "shadows = false\r\n";
const std::string kChatLog = "<HTML><BODY>an earlier session</BODY></HTML>\n";
const fs::path kLogFile = fs::path("chatlogs") / "Общий (2026.01.02  10-00).htm";

// The driver of `dir` with the road, headless; killed when it takes longer than `limit`.
BoundedRun runCase(const fs::path& dir, const std::vector<std::string>& extraEnv, std::chrono::seconds limit,
                   bool hearMusic = false) {
  std::ofstream(dir / "input.txt") << road(hearMusic);
  std::vector<std::string> env = {"ORV_DRIVER_INPUT=" + (dir / "input.txt").string(),
                                  std::string("ORV_DRIVER_SCREEN=") + kScreen};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return runBounded(dir, "run", kFrames, limit, env);
}

// A copy of the source with its login port and the damage given ("" for none), the
// player's settings and chat log in it.
bool makeCopy(const fs::path& source, const fs::path& copy, int port,
              const std::vector<std::pair<std::string, const char*>>& damages) {
  std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py --login-port " +
                        std::to_string(port) + " '" + source.string() + "' '" + copy.string() + "'";
  for (const auto& [file, how] : damages) command += " '" + file + "' " + how;
  if (std::system(command.c_str()) != 0) return false;
  fs::remove(copy / "config.txt");
  std::ofstream(copy / "config.txt") << kSettings;
  fs::remove_all(copy / "chatlogs");
  fs::create_directories(copy / "chatlogs");
  std::ofstream(copy / kLogFile) << kChatLog;
  return true;
}

// The data files a run opened, as the data folder names them; the archive set's own
// files by their names beside the program.
std::set<std::string> openedDataFiles(const fs::path& dir, const std::string& trace) {
  std::set<std::string> files;
  std::istringstream lines(trace);
  const std::string root = fs::canonical(dir).string() + "/";
  for (std::string line; std::getline(lines, line);) {
    std::string name;
    if (line.rfind("archive:", 0) == 0) {
      name = line.substr(8);  // named as the data folder names it
      std::replace(name.begin(), name.end(), '\\', '/');
      files.insert(name);
      continue;
    } else if (line.rfind(root, 0) == 0) {
      name = line.substr(root.size());
    } else if (line.rfind(dir.string() + "/", 0) == 0) {
      name = line.substr(dir.string().size() + 1);
    } else if (!line.empty() && line[0] != '/') {
      name = line;  // relative to the program's folder
    } else {
      continue;  // outside the folder: the system's fonts, /proc
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.rfind("./", 0) == 0) name.erase(0, 2);
    if (name.rfind("data/", 0) == 0) name.erase(0, 5);
    else if (name != ".toc" && !(name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0)) continue;
    files.insert(name);
  }
  return files;
}

struct Case {
  std::string file;
  int how;
};

// One run of the client: one case, or several cases of files the game goes on without,
// damaged together (each must still be named once). A case of a group that is not named
// once is run again alone, so that a file whose damage hides another's reading (a layout
// left out, whose pictures are then never read) is judged on its own; a group whose run
// as a whole goes wrong (a status, a box, a crash) is run again case by case.
using Job = std::vector<Case>;
constexpr std::size_t kBatch = 32, kNamingBatch = 8;

// A file that names others the client then reads: its damage can hide theirs.
bool namesOtherFiles(const std::string& file) {
  for (const char* pattern : {"config/*", "localization/*", "*.txt", "*.strg", "ui/forms/*", "locations/*"})
    if (fnmatch(pattern, file.c_str(), 0) == 0) return true;
  return false;
}

// What is wrong with a run of the cases in `dir`, case by case ("" for the run as a whole).
std::vector<std::pair<std::string, std::string>> problems(const Job& job, const BoundedRun& bounded,
                                                         const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> found;
  const auto add = [&](const std::string& who, const std::string& what) { found.emplace_back(who, what); };
  if (bounded.hung) return {{"", "the client hangs"}};
  const ClientRun& run = bounded.run;
  if (!WIFEXITED(run.status)) return {{"", "ended by signal " + std::to_string(WTERMSIG(run.status))}};
  bool fatal = false;
  for (const Case& c : job) {
    const Row* row = rowOf(c.file);
    fatal = fatal || row->fatal[c.how];
    const std::string name = c.how == 0 && row->namedWhenMissing ? row->namedWhenMissing : c.file;
    const int named = count(run.err, "warning: damaged input in " + name + ":");
    const bool mayGoUnnamed = (row->mayGoUnnamed >> c.how) & 1;
    const std::string who = c.file + " " + kHows[c.how];
    if (!(named == 1 || (mayGoUnnamed && named == 0))) add(who, "named " + std::to_string(named) + " times, not once");
    const std::size_t box = run.err.find("[box] ");
    if (row->fatal[c.how] && (box == std::string::npos || run.err.find(name, box) == std::string::npos))
      add(who, "no box naming the file");
  }
  if (run.err.find("Memory leak detected!") != std::string::npos) add("", "a leak at exit");
  if (fatal) {
    if (WEXITSTATUS(run.status) == 0) add("", "the game cannot go on, yet it ends with status 0");
  } else {
    if (WEXITSTATUS(run.status) != 0) add("", "status " + std::to_string(WEXITSTATUS(run.status)));
    if (run.err.find("[box] ") != std::string::npos) add("", "a box where the game goes on");
  }
  const std::string settings = readFile((dir / "config.txt").string());
  if (settings.find("shadows = false\r\n") == std::string::npos) add("", "the settings are lost: " + settings);
  if (readFile((dir / kLogFile).string()) != kChatLog) add("", "the chat log is changed");
  return found;
}

// "k/n" of ORV_DAMAGED_SHARD: this process runs the cases whose index is k modulo n.
bool shardOf(int& k, int& n) {
  const char* shard = std::getenv("ORV_DAMAGED_SHARD");
  if (!shard || std::sscanf(shard, "%d/%d", &k, &n) != 2 || n <= 0 || k < 0 || k >= n) return false;
  return true;
}

TEST(DamagedDataTable, EveryFileTheRoadOpensIsNamedAndTheGameEndsOnlyWithoutWhatItNeeds) {
  int shard = 0, shards = 1;
  if (!shardOf(shard, shards)) GTEST_SKIP() << "run by its shards (ORV_DAMAGED_SHARD=k/n)";
  const auto started = std::chrono::steady_clock::now();
  const fs::path base = fs::current_path() / ("damaged_table_" + std::to_string(shard));
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path source = clientFolder((base / "source").string());

  // What an undamaged road opens.
  SampleServer discoveryServer;
  ASSERT_GT(discoveryServer.port, 0) << discoveryServer.firstLine;
  const fs::path whole = base / "whole";
  ASSERT_TRUE(makeCopy(source, whole, discoveryServer.port, {}));
  const BoundedRun cleanRun = runCase(whole, {"ORV_OPENED_FILES=" + (whole / "opened.txt").string()}, std::chrono::seconds(600));
  const ClientRun& clean = cleanRun.run;
  ASSERT_FALSE(cleanRun.hung) << clean.out << clean.err;
  ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0) << clean.err;
  ASSERT_NE(clean.out.find("world 1 "), std::string::npos) << "the road reaches the world\n" << clean.out;
  ASSERT_EQ(clean.err.find("warning: damaged input"), std::string::npos) << clean.err;
  const std::set<std::string> opened = openedDataFiles(whole, readFile((whole / "opened.txt").string()));
  ASSERT_GT(opened.size(), 20u) << readFile((whole / "opened.txt").string());
  std::size_t cases = 0;
  std::vector<Job> jobs;
  // Of each damage, the files the game goes on without: those that name other files (a
  // list, a layout, a table), whose damage can keep what they name from being read, apart
  // from the rest, which name nothing.
  Job together[3][2];
  for (const std::string& file : opened) {
    const Row* row = rowOf(file);
    EXPECT_NE(row, nullptr) << file << " is read on the road and has no row in the table";
    if (!row) continue;
    for (int how = 0; how < 3; ++how, ++cases) {
      if (row->fatal[how] || row->stopsTheRoad)
        jobs.push_back({{file, how}});
      else
        together[how][namesOtherFiles(file)].push_back({file, how});
    }
  }
  for (int how = 0; how < 3; ++how)
    for (int naming = 0; naming < 2; ++naming) {
      Job& all = together[how][naming];
      const std::size_t size = naming ? kNamingBatch : kBatch;
      for (std::size_t at = 0; at < all.size(); at += size)
        jobs.emplace_back(all.begin() + long(at), all.begin() + long(std::min(all.size(), at + size)));
    }
  std::vector<Job> mine;
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (int(i % std::size_t(shards)) == shard) mine.push_back(jobs[i]);

  // The workers: each with a sample server of its own.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = std::min<unsigned>(unsigned(mine.size()), std::max(1u, cores / unsigned(shards)));
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& who, const std::string& what, const BoundedRun& bounded) {
    const ClientRun& run = bounded.run;
    std::lock_guard<std::mutex> guard(lock);
    std::printf("damaged table: %s: %s\n", who.c_str(), what.c_str());  // as it happens
    std::fflush(stdout);
    failures.push_back(who + ": " + what + "\n--- out (tail)\n" +
                       run.out.substr(run.out.size() > 1500 ? run.out.size() - 1500 : 0) + "\n--- err\n" +
                       run.err.substr(0, 3000));
  };
  std::atomic<int> runs{0}, alone{0};
  auto work = [&](unsigned w) {
    SampleServer server;
    const fs::path dir = base / ("case_" + std::to_string(w));
    // Runs the job; false (with the failures told) when a copy cannot be made.
    const auto runJob = [&](const Job& job, BoundedRun& run) {
      std::vector<std::pair<std::string, const char*>> damages;
      std::string who;
      bool music = false;
      for (const Case& c : job) {
        music = music || c.file.rfind("music/", 0) == 0;
        damages.emplace_back(c.file, kHows[c.how]);
        who += (who.empty() ? "" : ", ") + c.file + " " + kHows[c.how];
      }
      ++runs;
      if (server.port <= 0 || !makeCopy(source, dir, server.port, damages)) {
        fail(who, "no damaged copy (or no sample server)", run);
        return false;
      }
      run = runCase(dir, {}, std::chrono::seconds(300), music);
      return true;
    };
    for (std::size_t i = next++; i < mine.size(); i = next++) {
      const Job& job = mine[i];
      BoundedRun run;
      if (!runJob(job, run)) continue;
      auto found = problems(job, run, dir);
      if (found.empty()) continue;
      if (job.size() == 1) {
        for (const auto& [who, what] : found) fail(who.empty() ? job[0].file + " " + kHows[job[0].how] : who, what, run);
        continue;
      }
      // The cases to run alone: those found wrong, or all when the run as a whole was.
      const bool wholeRun = std::any_of(found.begin(), found.end(), [](const auto& f) { return f.first.empty(); });
      Job again;
      for (const Case& c : job)
        if (wholeRun || std::any_of(found.begin(), found.end(), [&](const auto& f) {
              return f.first == c.file + " " + kHows[c.how];
            }))
          again.push_back(c);
      {
        std::lock_guard<std::mutex> guard(lock);
        std::printf("damaged table: %zu of a group of %zu run again alone: %s%s%s\n", again.size(), job.size(),
                    found[0].first.c_str(), found[0].first.empty() ? "" : ": ", found[0].second.c_str());
        std::fflush(stdout);
      }
      for (const Case& c : again) {
        ++alone;
        BoundedRun single;
        if (!runJob({c}, single)) continue;
        for (const auto& [who, what] : problems({c}, single, dir))
          fail(who.empty() ? c.file + " " + kHows[c.how] : who, what, single);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("damaged table shard %d/%d: %zu of %zu runs (%zu cases), %d runs made, %d of them a case alone "
              "after its group's run found something, %u workers, %.0f s\n",
              shard, shards, mine.size(), jobs.size(), cases, runs.load(), alone.load(), workers, seconds);
  if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
