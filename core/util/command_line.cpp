#include "core/util/command_line.h"

#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

namespace {

struct args_snapshot {
  std::u16string line;
  std::vector<std::string> args;  // after the program name, ANSI
};

// Every command line seen so far, so the texts handed out stay valid when a test or a
// restart replaces the command line. Built on first use, so it goes at exit before the
// program's exit-time leak check, which was set up before it.
std::mutex g_lock;

std::list<args_snapshot>& snapshots() {
  static std::list<args_snapshot> list;
  return list;
}

const std::vector<std::string>& current_args() {
  std::list<args_snapshot>& g_snapshots = snapshots();
  const std::u16string line = plat::commandLine();
  for (const args_snapshot& s : g_snapshots)
    if (s.line == line) return s.args;
  args_snapshot snap;
  snap.line = line;
  const std::vector<std::u16string> all = plat::splitCommandLine(line);
  for (size_t i = 1; i < all.size(); ++i) {
    std::string narrow;
    plat::utf16ToCp1251(all[i], narrow, '?');
    snap.args.push_back(std::move(narrow));
  }
  g_snapshots.push_front(std::move(snap));
  return g_snapshots.front().args;
}

}  // namespace

const char* GetCommandLineSwitch(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  const std::vector<std::string>& args = current_args();
  const size_t nameLen = std::strlen(name);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t at = arg.find(name);
    if (at == std::string::npos) continue;
    bool prefixOk = true;
    for (size_t k = 0; k < at; ++k)
      if (arg[k] != '-' && arg[k] != '/') prefixOk = false;
    if (!prefixOk) continue;
    if (at + nameLen < arg.size() || i + 1 == args.size()) return arg.c_str() + at + nameLen;
    return args[i + 1].c_str();
  }
  return nullptr;
}
