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
// still be named once), and what such a run finds wrong is made again case by case, each
// case with the bytes it had in the group (damaged_verdict.h judges the runs); a case the
// game cannot go on after, or that stops the road before the world, runs alone. The runs
// are made in parallel processes, each worker with its own sample server. They are split
// into shards (ORV_DAMAGED_SHARD=k/n, one CTest test each, so that ctest -j spreads them);
// without the variable one process runs the whole table. The program's own CTest test
// leaves the table to its shards (app/shell/CMakeLists.txt) and runs the tests of the
// table's own judging and damage.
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

#include "app/shell/tests/damaged_verdict.h"
#include "app/shell/tests/whole_client.h"


namespace {

using namespace wholeclient;
using damagedtable::Case;
using damagedtable::caseName;
using damagedtable::Finding;
using damagedtable::Job;
using damagedtable::kHows;

// What damage to a file does to the game. Fatal: the game cannot go on (a box naming
// the file, a failure status); for each of left out, cut in half, random.
struct Row {
  const char* pattern;  // a data-folder path with wildcards (fnmatch)
  bool fatal[3];        // missing, half, random
  // The damage a case may leave unnamed (bit 0 missing, 1 half, 2 random), and why:
  // a text file whose first half reads as a whole file of its own; a file the road reads
  // but the game asks for only at times, so that one left out is named when it is asked
  // for (the cursors the folder holds); a picture that another stands in for when it is
  // not there (a location's map).
  int mayGoUnnamed = 0;
  // What names a file left out when not the file itself (a language folder without its
  // table is named as the folder).
  const char* namedWhenMissing = nullptr;
  // The damage that stops the road before the world (bit 0 missing, 1 half, 2 random): the
  // game shows its error window and goes back to the log-in. Such a case runs alone, as
  // the fatal ones, on a road that ends there.
  int stopsTheRoad = 0;
  // Asked for by one run and not by another (one of the loading pictures, chosen at
  // random): unnamed only in a run that did not ask for it, as its trace tells. Every
  // such file of the folder is on the table, asked for by the undamaged run or not.
  bool namedWhenAsked = false;
};

bool stopsTheRoad(const Row& row, int how) { return (row.stopsTheRoad >> how) & 1; }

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
    // The login server's address: the game goes on to the log-in, which cannot reach it
    // (the first half of the file holds the address: with it the road goes on).
    {"config/buildPrm", {false, false, false}, 0, nullptr, 0b101},
    // The location the character enters: the error window, and back to the log-in.
    {"locations/*.loc", {false, false, false}, 0, nullptr, 0b111},
    // Everything else the game plays on without, named once.
    {"config/modelPrm", {false, false, false}, 0b010},
    {"config/plants_anim.txt", {false, false, false}, 0b010},  // numbers: half is a shorter table
    {"config/*", {false, false, false}},
    {"models.strg", {false, false, false}},
    {"localization/ru/client.txt", {false, false, false}, 0, "localization/ru/"},
    {"localization/*", {false, false, false}},
    {"ui/*.txt", {false, false, false}},
    {"ui/forms/*", {false, false, false}},
    {"ui/images/loading/*", {false, false, false}, 0, nullptr, false, true},
    {"ui/images/*", {false, false, false}},
    {"ui/icons/*", {false, false, false}},
    {"ui/map/*", {false, false, false}, 0b001},  // left out: the map shows the mini map's picture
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

// The road: the agreement, the log-in, the world, then every window a player opens
// there: the character sheet, the bag, the abilities and the friends, the map, the bug
// report, each page of the options, the main menu, the wolf's target window, and the
// keeper's dialog with his shop, a purchase and an item's hint. A step that waits for what damaged data may keep
// away (a window's control, the keeper on the screen) is given up after its limit, so
// that the windows after it are still opened. A music track is decoded as it plays, so
// a cut one is found only when its end is heard: a run with a damaged track stays in the
// world until the sample's two tracks of three seconds have played.
std::string road(bool hearMusic) {
  return std::string(kSampleServerLogIn) + "20 limit 60000\n20 world 20\n" + (hearMusic ? "21 pause 7000\n" : "") +
         "22 key 0x43\n23 pause 300\n24 key 0x42\n25 pause 300\n"  // C, B: the sheet, the bag
         "26 key 0x4B\n27 pause 300\n28 key 0x46\n29 pause 300\n"  // K, F: the abilities, the friends
         "30 key Escape\n31 pause 300\n"                            // all four closed
         "32 key 0x4D\n33 pause 300\n34 key 0x4D\n35 pause 300\n"  // M: the map, open and closed
         "36 limit 2000\n36 click bugReport/send\n37 pause 300\n"   // the bug report
         "38 limit 2000\n38 click bugReport/send\n39 pause 300\n"
         "40 key 0x4F\n"                                             // O: the options, page by page
         "41 limit 3000\n41 click options/graphics\n"
         "42 limit 1000\n42 click options/sound\n"
         "43 limit 1000\n43 click options/interface\n"
         "44 limit 1000\n44 click options/chat\n"
         "45 limit 1000\n45 click options/expand\n"
         "46 limit 1000\n46 click options/keys\n47 pause 300\n"
         "48 key 0x4F\n49 pause 300\n"                              // closed again
         "50 key Escape\n51 pause 300\n52 key Escape\n53 pause 300\n"  // the main menu, open and closed
         "53 limit 15000\n53 point @2001\n53 limit 3000\n53 wait BossInfo\n"  // the wolf's target window
         "53 key 0xC0\n53 pause 300\n"                              // the target dropped
         "54 limit 15000\n54 point @2002\n"                          // the keeper: his dialog and shop
         "55 limit 10000\n55 click npcShop/button\n56 pause 500\n"  // the first row's: a purchase
         "57 limit 2000\n57 hover npcShop/slot\n58 limit 3000\n58 wait hint\n"  // an item's hint
         "59 key 0xC0\n60 key Escape\n61 pause 300\n"               // the target dropped, the shop closed
         "62 end\n";
}
// The road of a case that stops it before the world: the log-in, its error window, and
// back to the log-in. (The whole road would wait out the limit of each of its steps in
// the world, two minutes in all.)
constexpr char kStoppedRoad[] =
    "20 limit 60000\n20 wait error/ok\n21 click error/ok\n"
    "22 limit 60000\n22 wait login/ok\n23 end\n";
constexpr int kFrames = 12000;
const char* const kScreen = "800x600";

const std::string kSettings = "shadows = false\r\n";
const std::string kChatLog = "<HTML><BODY>an earlier session</BODY></HTML>\n";
const fs::path kLogFile = fs::path("chatlogs") / "Общий (2026.01.02  10-00).htm";

// The driver of `dir` with the road, headless; killed when it takes longer than `limit`.
BoundedRun runCase(const fs::path& dir, const std::vector<std::string>& extraEnv, std::chrono::seconds limit,
                   bool hearMusic = false, bool stopped = false) {
  std::ofstream(dir / "input.txt") << (stopped ? std::string(kSampleServerLogIn) + kStoppedRoad : road(hearMusic));
  std::vector<std::string> env = {"ORV_DRIVER_INPUT=" + (dir / "input.txt").string(),
                                  std::string("ORV_DRIVER_SCREEN=") + kScreen};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return runBounded(dir, "run", kFrames, limit, env);
}

// A copy of the source with its login port and the damage given (none for a whole copy),
// the player's settings and chat log in it.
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
// files by their names beside the program. `notHeld` gets the names asked of the archive
// set that it did not hold (each either opened in the loose folder or held by neither).
std::set<std::string> openedDataFiles(const fs::path& dir, const std::string& trace,
                                      std::set<std::string>* notHeld = nullptr) {
  std::set<std::string> files;
  std::istringstream lines(trace);
  const std::string root = fs::canonical(dir).string() + "/";
  for (std::string line; std::getline(lines, line);) {
    std::string name;
    const bool archived = line.rfind("archive:", 0) == 0, notArchived = line.rfind("not archived:", 0) == 0;
    if (archived || notArchived) {
      name = line.substr(archived ? 8 : 13);  // named as the data folder names it
      std::replace(name.begin(), name.end(), '\\', '/');
      if (archived) files.insert(name);
      else if (notHeld) notHeld->insert(name);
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

// The files the game goes on without are grouped by kind, so that a damage in a group
// seldom keeps another file of the group from being read: the lists and tables name
// files of every kind, the forms name panels and pictures, a mesh names its textures and
// animation blocks, and the pictures, textures, animation blocks and sounds name nothing
// (a picture left out may still keep the road from a window, and with it that window's
// pictures). A group of lists or forms is small, since one of them can hide another of
// its kind (the item's form keeps the hint's from being asked for); a case a group's run
// finds unnamed is run again alone.
enum Kind { kNamesNothing, kMesh, kForm, kList, kKinds };
constexpr std::size_t kGroupSize[kKinds] = {64, 32, 8, 8};

Kind kindOf(const std::string& file) {
  for (const char* pattern : {"config/*", "localization/*", "*.txt", "*.strg", "locations/*"})
    if (fnmatch(pattern, file.c_str(), 0) == 0) return kList;
  if (fnmatch("ui/forms/*", file.c_str(), 0) == 0) return kForm;
  if (fnmatch("meshes/*", file.c_str(), 0) == 0) return kMesh;
  return kNamesNothing;
}

// What is wrong with a run of the cases in `dir`, case by case (`who` empty for the run
// as a whole). The run's trace (opened.txt) tells which files it asked for. `stopped`:
// the run took the road of a case that stops it before the world.
std::vector<Finding> problems(const Job& job, const BoundedRun& bounded, const fs::path& dir, bool stopped) {
  const ClientRun& run = bounded.run;
  const std::string detail = "--- out (tail)\n" + run.out.substr(run.out.size() > 1500 ? run.out.size() - 1500 : 0) +
                             "\n--- err\n" + run.err.substr(0, 3000);
  std::vector<Finding> found;
  const auto add = [&](const std::string& who, const std::string& what, bool unnamed = false) {
    found.push_back({who, what, unnamed, detail});
  };
  if (bounded.hung) {
    add("", "the client hangs");
    return found;
  }
  if (!WIFEXITED(run.status)) {
    add("", "ended by signal " + std::to_string(WTERMSIG(run.status)));
    return found;
  }
  std::set<std::string> asked;
  std::set<std::string> opened = openedDataFiles(dir, readFile((dir / "opened.txt").string()), &asked);
  asked.insert(opened.begin(), opened.end());
  bool fatal = false;
  for (const Case& c : job) {
    const Row* row = rowOf(c.file);
    const bool ends = row->fatal[c.how];
    fatal = fatal || ends;
    const std::string name = c.how == 0 && row->namedWhenMissing ? row->namedWhenMissing : c.file;
    const int named = count(run.err, "warning: damaged input in " + name + ":");
    const bool mayGoUnnamed = ((row->mayGoUnnamed >> c.how) & 1) || (row->namedWhenAsked && !asked.count(c.file));
    const std::string who = caseName(c);
    if (!(named == 1 || (mayGoUnnamed && named == 0)))
      add(who, "named " + std::to_string(named) + " times, not once", named == 0);
    const std::size_t box = run.err.find("[box] ");
    if (ends && (box == std::string::npos || run.err.find(name, box) == std::string::npos))
      add(who, "no box naming the file");
  }
  if (run.err.find("Memory leak detected!") != std::string::npos) add("", "a leak at exit");
  if (stopped && run.out.find(" gave up ") != std::string::npos)
    add("", "the road does not stop at the error window and go back to the log-in");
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

// "k/n" of ORV_DAMAGED_SHARD: this process runs the cases whose index is k modulo n;
// without the variable, every case (0/1). False for a value that is not a shard.
bool shardOf(int& k, int& n) {
  const char* shard = std::getenv("ORV_DAMAGED_SHARD");
  if (!shard) {
    k = 0, n = 1;
    return true;
  }
  char rest = 0;
  return std::sscanf(shard, "%d/%d%c", &k, &n, &rest) == 2 && n > 0 && k >= 0 && k < n;
}

TEST(DamagedDataTable, EveryFileTheRoadOpensIsNamedAndTheGameEndsOnlyWithoutWhatItNeeds) {
  int shard = 0, shards = 1;
  ASSERT_TRUE(shardOf(shard, shards)) << "ORV_DAMAGED_SHARD is \"" << std::getenv("ORV_DAMAGED_SHARD")
                                      << "\", not a shard k/n with 0 <= k < n";
  const auto started = std::chrono::steady_clock::now();
  const fs::path base = fs::current_path() / ("damaged_table_" + std::to_string(shard));
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path source = clientFolder((base / "source").string());

  // What an undamaged road opens; it asks for nothing that neither the archive set nor
  // the folder holds.
  SampleServer discoveryServer;
  ASSERT_GT(discoveryServer.port, 0) << discoveryServer.firstLine;
  const fs::path whole = base / "whole";
  ASSERT_TRUE(makeCopy(source, whole, discoveryServer.port, {}));
  const BoundedRun cleanRun = runCase(whole, {"ORV_OPENED_FILES=" + (whole / "opened.txt").string()}, std::chrono::seconds(600));
  const ClientRun& clean = cleanRun.run;
  ASSERT_FALSE(cleanRun.hung) << clean.out << clean.err;
  ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0) << clean.err;
  ASSERT_NE(clean.out.find("world 1 "), std::string::npos) << "the road reaches the world\n" << clean.out;
  EXPECT_EQ(clean.out.find(" gave up "), std::string::npos) << "the road opens every window\n" << clean.out;
  ASSERT_EQ(clean.err.find("warning: damaged input"), std::string::npos) << clean.err;
  std::set<std::string> notArchived;
  const std::set<std::string> opened = openedDataFiles(whole, readFile((whole / "opened.txt").string()), &notArchived);
  for (const std::string& file : notArchived)
    EXPECT_TRUE(opened.count(file)) << file << " is asked for and neither the archive set nor the folder holds it";
  ASSERT_GT(opened.size(), 20u) << readFile((whole / "opened.txt").string());
  std::set<std::string> onTable = opened;
  for (const auto& entry : fs::recursive_directory_iterator(source / "data")) {
    const std::string file = fs::relative(entry.path(), source / "data").generic_string();
    if (const Row* row = rowOf(file); row && row->namedWhenAsked && entry.is_regular_file()) onTable.insert(file);
  }
  std::size_t cases = 0;
  std::vector<Job> jobs;
  // Of each damage, the files the game goes on without, by kind.
  Job together[3][kKinds];
  for (const std::string& file : onTable) {
    const Row* row = rowOf(file);
    EXPECT_NE(row, nullptr) << file << " is read on the road and has no row in the table";
    if (!row) continue;
    for (int how = 0; how < 3; ++how, ++cases) {
      if (row->fatal[how] || stopsTheRoad(*row, how))
        jobs.push_back({{file, how}});
      else
        together[how][kindOf(file)].push_back({file, how});
    }
  }
  for (int how = 0; how < 3; ++how)
    for (int kind = 0; kind < kKinds; ++kind) {
      Job& all = together[how][kind];
      const std::size_t size = kGroupSize[kind];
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
  auto fail = [&](const Finding& f) {
    std::lock_guard<std::mutex> guard(lock);
    std::printf("damaged table: %s: %s\n", f.who.c_str(), f.what.c_str());  // as it happens
    std::fflush(stdout);
    failures.push_back(f.who + ": " + f.what + "\n" + f.detail);
  };
  std::atomic<int> runs{0}, alone{0};
  auto work = [&](unsigned w) {
    SampleServer server;
    const fs::path dir = base / ("case_" + std::to_string(w));
    std::size_t jobSize = 0;
    const damagedtable::Runner runner = [&](const Job& job) -> std::vector<Finding> {
      std::vector<std::pair<std::string, const char*>> damages;
      bool music = false, stopped = false;
      for (const Case& c : job) {
        music = music || c.file.rfind("music/", 0) == 0;
        stopped = stopped || stopsTheRoad(*rowOf(c.file), c.how);
        damages.emplace_back(c.file, kHows[c.how]);
      }
      ++runs;
      if (job.size() < jobSize) {
        ++alone;
        std::lock_guard<std::mutex> guard(lock);
        std::printf("damaged table: %s run alone after its group's run\n", damagedtable::jobName(job).c_str());
        std::fflush(stdout);
      }
      if (server.port <= 0 || !makeCopy(source, dir, server.port, damages))
        return {{"", "no damaged copy (or no sample server)"}};
      const BoundedRun run =
          runCase(dir, {"ORV_OPENED_FILES=" + (dir / "opened.txt").string()}, std::chrono::seconds(300), music, stopped);
      return problems(job, run, dir, stopped);
    };
    for (std::size_t i = next++; i < mine.size(); i = next++) {
      jobSize = mine[i].size();
      for (const Finding& f : damagedtable::judge(mine[i], runner)) fail(f);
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

// The table's judging of a job, with runs made up: each job's run shows what `runs` gives
// it (nothing when not listed). A fault of a group's run as a whole that no case alone
// shows fails the table as the group's; one a case alone shows is reported as that
// case's; a case not named in the group is judged by its run alone; what else a group's
// run shows of a case is reported at once.
TEST(DamagedTableJudging, AGroupsOwnFaultIsKeptUnlessACaseAloneShowsIt) {
  const Case a{"ui/a.form", 0}, b{"ui/b.png", 0};
  const Job group{a, b};
  const Finding crash{"", "ended by signal 11"}, status{"", "status 1"};
  const Finding bUnnamed{"ui/b.png missing", "named 0 times, not once", true};
  const Finding bTwice{"ui/b.png missing", "named 2 times, not once"};
  const std::string groupName = "the group ui/a.form missing, ui/b.png missing";
  const struct {
    const char* what;
    Job job;
    std::vector<std::pair<Job, std::vector<Finding>>> runs;
    std::vector<std::string> reported;  // who: what
    std::vector<Job> made;              // the runs, in order
  } scenarios[] = {
      {"a sound group", group, {}, {}, {group}},
      {"a crash no case alone shows",
       group,
       {{group, {crash}}},
       {groupName + ": ended by signal 11 (no case of it alone does this)"},
       {group, {a}, {b}}},
      {"a crash one case alone shows",
       group,
       {{group, {crash}}, {{a}, {crash}}},
       {"ui/a.form missing: ended by signal 11"},
       {group, {a}, {b}}},
      {"another fault alone than the group's",
       group,
       {{group, {crash}}, {{a}, {status}}},
       {"ui/a.form missing: status 1", groupName + ": ended by signal 11 (no case of it alone does this)"},
       {group, {a}, {b}}},
      {"a case another's damage kept from being read", group, {{group, {bUnnamed}}}, {}, {group, {b}}},
      {"a case not named alone either",
       group,
       {{group, {bUnnamed}}, {{b}, {bUnnamed}}},
       {"ui/b.png missing: named 0 times, not once"},
       {group, {b}}},
      {"a case named twice", group, {{group, {bTwice}}}, {"ui/b.png missing: named 2 times, not once"}, {group}},
      {"a case alone", {a}, {{{a}, {status}}}, {"ui/a.form missing: status 1"}, {{a}}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.what);
    std::vector<Job> made;
    const damagedtable::Runner runner = [&](const Job& job) {
      made.push_back(job);
      for (const auto& [which, found] : s.runs)
        if (which == job) return found;
      return std::vector<Finding>{};
    };
    std::vector<std::string> reported;
    for (const Finding& f : damagedtable::judge(s.job, runner)) reported.push_back(f.who + ": " + f.what);
    EXPECT_EQ(reported, s.reported);
    EXPECT_EQ(made, s.made);
  }
}

// A file's random bytes are seeded by its name: the same whether it is damaged alone or
// among others, wherever it stands on the command line.
TEST(DamagedTableJudging, AFilesRandomBytesAreTheSameAloneAndInAGroup) {
  const fs::path base = fs::current_path() / "damaged_seed";
  fs::remove_all(base);
  fs::create_directories(base / "source" / "data");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ui/a.txt", std::string(300, 'a')}, {"ui/b.bin", std::string(256, 'b')}, {"config/c", "c = 1\n"}};
  std::string spec = R"({"packs": ["pack0.dat"], "index1": "index1.dat", "index2": "index2.dat",
      "index2_reserve": 0, "index_packing": 2, "toc_packing": 2, "files": [)";
  for (const auto& [name, text] : files) {
    fs::create_directories((base / "source" / "data" / name).parent_path());
    std::ofstream(base / "source" / "data" / name, std::ios::binary) << text;
    std::string hex;
    for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    spec += std::string(spec.back() == '[' ? "" : ", ") + R"({"name": ")" + name +
            R"(", "where": 0, "packing": 2, "data_hex": ")" + hex + "\"}";
  }
  std::ofstream(base / "spec.json") << spec << "]}";
  const std::string source = std::string(ORV_SOURCE_DIR);
  ASSERT_EQ(std::system(("python3 " + source + "/core/archive/tests/make_archive.py '" + (base / "spec.json").string() + "' '" +
                         (base / "source").string() + "'").c_str()),
            0);
  const auto damaged = [&](const std::string& copy, const std::string& cases) {
    const std::string command = source + "/app/shell/tests/damaged_folder.py '" + (base / "source").string() +
                                "' '" + (base / copy).string() + "' " + cases;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile((base / copy / "data" / "ui/b.bin").string());
  };
  const std::string alone = damaged("alone", "ui/b.bin random");
  const std::string inGroup = damaged("group", "ui/a.txt random config/c missing ui/b.bin random");
  EXPECT_EQ(alone.size(), 256u);
  EXPECT_NE(alone, std::string(256, 'b'));
  EXPECT_EQ(alone, inGroup);
  EXPECT_NE(readFile((base / "group" / "data" / "ui/a.txt").string()), std::string(300, 'a'));
  EXPECT_FALSE(fs::exists(base / "group" / "data" / "config/c"));
  fs::remove_all(base);
}

}  // namespace
