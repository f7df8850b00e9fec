#include "refl/DamagedInput.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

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

// To the sink (standard error without one), past any scope.
void emit(const char* where, const char* what) {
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
  emit(where, what);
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
  emit(file.c_str(), what);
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
  else
    reportDamagedInput(file_.c_str(), what.c_str());
}

bool DamagedFileScope::collect(const char* where, const char* what) {
  DamagedFileScope* scope = t_innermost;
  if (!scope) return false;
  if (scope->reports_++ == 0) scope->first_ = oneLine(std::string(where ? where : "") + ": " + (what ? what : ""));
  return true;
}

}  // namespace refl
