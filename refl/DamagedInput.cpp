#include "refl/DamagedInput.h"

#include <cstdio>
#include <mutex>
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

void reportDamagedInput(const char* where, const char* what) {
  if (DamagedFileScope::collect(where, what)) return;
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

DamagedFileScope::DamagedFileScope(std::string file) : file_(std::move(file)), outer_(t_innermost) {
  t_innermost = this;
}

DamagedFileScope::~DamagedFileScope() {
  t_innermost = outer_;
  if (!reports_) return;
  std::string what = first_;
  if (reports_ > 1) what += " (and " + std::to_string(reports_ - 1) + " more)";
  reportDamagedInput(file_.c_str(), what.c_str());
}

bool DamagedFileScope::collect(const char* where, const char* what) {
  DamagedFileScope* scope = t_innermost;
  if (!scope) return false;
  if (scope->reports_++ == 0) scope->first_ = oneLine(std::string(where ? where : "") + ": " + (what ? what : ""));
  return true;
}

}  // namespace refl
