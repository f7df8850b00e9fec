#include "refl/DamagedInput.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace refl {
namespace {

std::mutex& sinkLock() {
  static std::mutex m;
  return m;
}

DamagedInputSink& installedSink() {
  static DamagedInputSink sink;
  return sink;
}

}  // namespace

DamagedInputSink setDamagedInputSink(DamagedInputSink sink) {
  std::lock_guard<std::mutex> lock(sinkLock());
  return std::exchange(installedSink(), std::move(sink));
}

namespace {

// The files named for the player's notice.
struct Untold {
  std::mutex lock;
  std::set<std::string> named;     // every file named so far
  std::vector<std::string> untold;  // those not handed out yet, in order
  std::chrono::steady_clock::time_point last{};
};

Untold& untold() {
  static Untold u;
  return u;
}

void noteFile(const char* file) {
  if (!file || !*file) return;
  Untold& u = untold();
  std::lock_guard<std::mutex> guard(u.lock);
  if (!u.named.insert(file).second) return;
  u.untold.emplace_back(file);
  u.last = std::chrono::steady_clock::now();
}

// To the sink (standard error without one), past any scope. `file`: the place is a file.
void emit(const char* where, const char* what, bool file) {
  if (file || (where && std::strchr(where, '/'))) noteFile(where);
  DamagedInputSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkLock());
    sink = installedSink();
  }
  if (sink) {
    sink(where, what);
  } else {
    std::fprintf(stderr, "warning: damaged input in %s: %s\n", where, what);
  }
}

}  // namespace

void reportDamagedInput(const char* where, const char* what) {
  if (DamagedFileScope::collect(where, what)) return;
  emit(where, what, false);
}

std::vector<std::string> takeUntoldDamagedFiles(std::chrono::milliseconds quiet) {
  Untold& u = untold();
  std::lock_guard<std::mutex> guard(u.lock);
  if (u.untold.empty() || std::chrono::steady_clock::now() - u.last < quiet) return {};
  return std::exchange(u.untold, {});
}

void forgetUntoldDamagedFiles() {
  Untold& u = untold();
  std::lock_guard<std::mutex> guard(u.lock);
  u.named.clear();
  u.untold.clear();
}

namespace {

struct NamedFiles {
  std::mutex lock;
  std::set<std::string> files;
};

NamedFiles& namedFiles() {
  static NamedFiles named;
  return named;
}

}  // namespace

void forgetNamedDamagedFiles() {
  NamedFiles& named = namedFiles();
  std::lock_guard<std::mutex> guard(named.lock);
  named.files.clear();
}

bool reportDamagedFileOnce(const std::string& file, const char* what) {
  NamedFiles& named = namedFiles();
  {
    std::lock_guard<std::mutex> guard(named.lock);
    if (!named.files.insert(file).second) return false;
  }
  // A whole file's report: never taken for damage of another file being read.
  emit(file.c_str(), what, true);
  return true;
}

namespace {

thread_local DamagedFileScope* t_innermost = nullptr;

// One line of text: line breaks and other control bytes become blanks, and a long text
// is cut (random bytes can make a report of any length).
std::string oneLine(std::string text) {
  constexpr std::size_t kLongest = 240;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

}  // namespace

DamagedFileScope::DamagedFileScope(std::string file, Naming naming)
    : file_(std::move(file)), naming_(naming), outer_(t_innermost) {
  t_innermost = this;
}

DamagedFileScope::~DamagedFileScope() {
  t_innermost = outer_;
  if (!reports_) return;
  std::string what = first_;
  if (reports_ > 1) what += " (and " + std::to_string(reports_ - 1) + " more)";
  if (naming_ == Naming::Once)
    reportDamagedFileOnce(file_, what.c_str());
  else if (!collect(file_.c_str(), what.c_str()))
    emit(file_.c_str(), what.c_str(), true);
}

bool DamagedFileScope::collect(const char* where, const char* what) {
  DamagedFileScope* scope = t_innermost;
  if (!scope) return false;
  if (scope->reports_++ == 0) scope->first_ = oneLine(std::string(where ? where : "") + ": " + (what ? what : ""));
  return true;
}

}  // namespace refl
