// How the damaged-data table judges a run of several damaged files at once. The files
// the game goes on without are damaged several at a time; what such a run finds wrong is
// then made again case by case, each case with the same bytes it had in the group. A
// case of the group that is not named at all is judged by its run alone (another file's
// damage can keep it from being read: a layout left out, whose pictures are then never
// asked for); everything else the group's run shows is reported, and a fault of the run
// as a whole (a crash, a hang, a status, a box) that no case alone shows is the group's
// own: the files cause it together, and it fails the table as well.
#pragma once
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace damagedtable {

inline constexpr const char* kHows[3] = {"missing", "half", "random"};

struct Case {
  std::string file;
  int how = 0;  // an index of kHows
  bool operator==(const Case&) const = default;
};
using Job = std::vector<Case>;

inline std::string caseName(const Case& c) { return c.file + " " + kHows[c.how]; }

inline std::string jobName(const Job& job) {
  std::string name;
  for (const Case& c : job) name += (name.empty() ? "" : ", ") + caseName(c);
  return name;
}

// One thing a run shows wrong: of one case (`who` its caseName) or of the run as a
// whole (`who` empty).
struct Finding {
  std::string who;
  std::string what;
  // A case not named at all: in a group, the damage of another file may explain it.
  bool unnamed = false;
  std::string detail = {};  // what the run printed, for the report
};

// Runs one job and tells what its run shows wrong.
using Runner = std::function<std::vector<Finding>(const Job&)>;

// What the table reports of a job: nothing when its run is sound; else, for a job of one
// case, what its run showed; for a group, what its run showed less the cases not named
// that their own runs name, what the runs of its cases alone show, and the group's own
// faults of the run as a whole that none of them shows again.
inline std::vector<Finding> judge(const Job& job, const Runner& run) {
  std::vector<Finding> found = run(job);
  std::vector<Finding> failures;
  const auto ofCase = [](Finding f, const Case& c) {
    if (f.who.empty()) f.who = caseName(c);
    return f;
  };
  if (found.empty()) return failures;
  if (job.size() == 1) {
    for (const Finding& f : found) failures.push_back(ofCase(f, job[0]));
    return failures;
  }
  const bool wholeRun = std::any_of(found.begin(), found.end(), [](const Finding& f) { return f.who.empty(); });
  Job again;
  for (const Case& c : job) {
    const bool unnamed = std::any_of(found.begin(), found.end(),
                                     [&](const Finding& f) { return f.who == caseName(c) && f.unnamed; });
    if (wholeRun || unnamed) again.push_back(c);
  }
  for (const Finding& f : found)
    if (!f.who.empty() && !f.unnamed) failures.push_back(f);
  std::set<std::string> shownAlone;  // the faults of a run as a whole the cases alone show
  for (const Case& c : again) {
    for (const Finding& f : run({c})) {
      if (f.who.empty()) shownAlone.insert(f.what);
      failures.push_back(ofCase(f, c));
    }
  }
  for (Finding f : found) {
    if (!f.who.empty() || shownAlone.count(f.what)) continue;
    f.who = "the group " + jobName(job);
    f.what += " (no case of it alone does this)";
    failures.push_back(std::move(f));
  }
  return failures;
}

}  // namespace damagedtable
