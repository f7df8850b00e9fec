#include "refl/DamagedInput.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/pools.h"
#include "core/util/messages.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace refl {
namespace {

std::atomic<bool> g_endedByDamagedData{false};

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

// The length of the well-formed UTF-8 sequence at `at` (0 when the bytes there are not
// one, or encode a control character).
std::size_t utf8Sequence(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t n = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, code = lead & 0x07;
  else return 0;
  if (at + n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  const bool shortest = (n == 2) || (n == 3 && code >= 0x800) || (n == 4 && code >= 0x10000 && code <= 0x10FFFF);
  if (!shortest || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code < 0xA0)) return 0;
  return n;
}

}  // namespace

std::string printableText(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? utf8Sequence(text, i) : 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
      ++i;
    }
  }
  return out;
}

namespace {

// A file named as the data folder holds it: "/" between the parts, without the data
// folder before it.
std::string dataRelative(std::string where) {
  for (char& c : where)
    if (c == '\\') c = '/';
  std::string root = plat::currentDirectory();
  for (char& c : root)
    if (c == '\\') c = '/';
  for (const std::string& prefix : {root + "/data/", std::string("data/"), std::string("./data/")})
    if (where.size() > prefix.size() && where.compare(0, prefix.size(), prefix) == 0) return where.substr(prefix.size());
  return where;
}

// To the sink (standard error without one), past any scope: the place named relative to
// the data folder, both texts printable (damaged bytes quoted in them are escaped).
// `file`: the place is a file, kept for the player's notice (as is a place that is a path).
void emit(const char* where, const char* what, bool file) {
  const std::string place = printableText(dataRelative(where ? where : ""));
  const std::string text = printableText(what ? what : "");
  if (file || place.find('/') != std::string::npos) noteFile(place.c_str());
  DamagedInputSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkLock());
    sink = installedSink();
  }
  if (sink) {
    sink(place.c_str(), text.c_str());
  } else {
    std::fprintf(stderr, "warning: damaged input in %s: %s\n", place.c_str(), text.c_str());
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
  g_endedByDamagedData = false;
}

bool reportDamagedFileOnce(const std::string& file, const char* what) {
  // One file however its reader spells it ("\\" or "/", with the data folder or not).
  const std::string relative = dataRelative(file);
  NamedFiles& named = namedFiles();
  {
    std::lock_guard<std::mutex> guard(named.lock);
    if (!named.files.insert(relative).second) return false;
  }
  // A whole file's report: never taken for damage of another file being read.
  emit(relative.c_str(), what, true);
  return true;
}

void reportFatalDataFile(const std::string& file, const char* what, const char* heading) {
  const std::string named = printableText(dataRelative(file));
  reportDamagedFileOnce(named, what);
  if (g_endedByDamagedData.exchange(true)) return;
  ErrorMessage("%s%sCannot load %s: %s; the game cannot go on", heading ? heading : "", heading ? "\n" : "",
               named.c_str(), printableText(what ? what : "").c_str());
  if (servlib::owner_window) plat::postMessage(servlib::owner_window, plat::WM_CLOSE, 0, 0);
}

bool endedByDamagedData() { return g_endedByDamagedData.load(); }

namespace {

thread_local DamagedFileScope* t_innermost = nullptr;

// One line of text, cut when long (random bytes can make a report of any length); what
// is not printable is escaped when the report is passed on.
std::string oneLine(std::string text) {
  constexpr std::size_t kLongest = 240;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

}  // namespace

DamagedFileScope::DamagedFileScope(std::string file, Naming naming, const char* next)
    : file_(std::move(file)), naming_(naming), next_(next), outer_(t_innermost) {
  t_innermost = this;
}

DamagedFileScope::~DamagedFileScope() {
  t_innermost = outer_;
  if (!reports_) return;
  std::string what = first_;
  if (reports_ > 1) what += " (and " + std::to_string(reports_ - 1) + " more)";
  if (next_) what += std::string("; ") + next_;
  if (naming_ == Naming::Once)
    reportDamagedFileOnce(file_, what.c_str());
  else if (!collect(file_.c_str(), what.c_str()))
    emit(file_.c_str(), what.c_str(), true);
}

bool DamagedFileScope::collect(const char* where, const char* what) {
  DamagedFileScope* scope = t_innermost;
  if (!scope) return false;
  if (scope->reports_++ == 0) {
    // A reader's function ("refl::TextIArchive::expect") is no place a player can find
    // in the file: the report's own text says what is wrong there.
    const std::string place = where && !std::strstr(where, "::") ? where : "";
    std::string text = what ? what : "";
    if (text.rfind(": ", 0) == 0) text.erase(0, 2);  // a reader's text after an empty file name
    scope->first_ = oneLine((place.empty() ? "" : place + ": ") + text);
  }
  return true;
}

}  // namespace refl
