// The process: command line, environment and debugger detection.
#include "platform/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <mutex>

#include "platform/fs.h"
#include "platform/sys_alloc.h"
#include "platform/thread.h"
#include "platform/text.h"

namespace plat {
namespace {

std::mutex g_mutex;  // guards the command line and the environment
sys_u16string g_commandLine;  // outside the program's allocator: it lives to the end

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Appends one argument so that splitCommandLine gives it back unchanged: in double
// quotes when it is empty or holds a blank or a quote; inside quotes a quote is escaped
// with a backslash and the backslashes before a quote (or before the closing quote) are
// doubled.
void appendArgument(std::u16string& line, std::u16string_view arg) {
  bool quote = arg.empty();
  for (char16_t c : arg) {
    if (isBlank(c) || c == u'"') quote = true;
  }
  if (!quote) {
    line += arg;
    return;
  }
  line += u'"';
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      line.append(backslashes * 2 + 1, u'\\');
    } else {
      line.append(backslashes, u'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, u'\\');
  line += u'"';
}

}  // namespace

void initProcess(int argc, char** argv) {
  recordProcessAffinity();
  std::u16string line;
  for (int i = 0; i < argc; ++i) {
    const std::u16string arg = utf8ToUtf16(argv[i] ? argv[i] : "");
    if (i > 0) line += u' ';
    if (i == 0) {
      // The program path follows its own rule when split: quotes only group, so it is
      // quoted when it holds a blank and taken as it is otherwise.
      bool blank = arg.empty();
      for (char16_t c : arg) blank = blank || isBlank(c);
      line += blank ? u"\"" + arg + u"\"" : arg;
    } else {
      appendArgument(line, arg);
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_commandLine.assign(line.data(), line.size());
}

std::u16string commandLine() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::u16string(g_commandLine.data(), g_commandLine.size());
}

void setCommandLine(std::u16string_view line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_commandLine.assign(line.data(), line.size());
}

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && isBlank(line[i])) ++i;
  if (i == n) return args;

  // The program name: up to the closing quote when it starts with one, else up to the
  // first blank; backslashes are plain characters there.
  std::u16string first;
  if (line[i] == u'"') {
    ++i;
    while (i < n && line[i] != u'"') first += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !isBlank(line[i])) first += line[i++];
  }
  args.push_back(std::move(first));

  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool inQuotes = false;
    while (i < n && (inQuotes || !isBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t backslashes = 0;
        while (i < n && line[i] == u'\\') ++backslashes, ++i;
        if (i < n && line[i] == u'"') {
          // 2k backslashes and a quote: k backslashes, the quote toggles; 2k+1: k
          // backslashes and a literal quote.
          arg.append(backslashes / 2, u'\\');
          if (backslashes % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(backslashes, u'\\');
        }
      } else if (line[i] == u'"') {
        if (inQuotes && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';  // a doubled quote inside quotes is a literal quote
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::u16string> commandLineArgs() { return splitCommandLine(commandLine()); }

std::optional<std::string> getEnv(std::string_view name) {
  const std::string key(name);
  std::lock_guard<std::mutex> lock(g_mutex);
  const char* value = ::getenv(key.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool setEnv(std::string_view name, std::string_view value) {
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string key(name);
  const std::string val(value);
  std::lock_guard<std::mutex> lock(g_mutex);
  return ::setenv(key.c_str(), val.c_str(), 1) == 0;
}

bool debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
  }
  return false;
}

bool startProcess(std::u16string_view commandLine) {
  const std::vector<std::u16string> args = splitCommandLine(commandLine);
  if (args.empty() || args[0].empty()) return false;
  // Everything the children need is built before the fork: after it only calls that
  // allocate nothing run.
  std::vector<std::string> utf8;
  utf8.reserve(args.size());
  for (const std::u16string& a : args) utf8.push_back(utf16ToUtf8(a));
  // A bare name is looked for in the current folder first, then on PATH.
  bool searched = utf8[0].find('/') == std::string::npos && utf8[0].find('\\') == std::string::npos;
  const std::string resolved = resolvePath(utf8[0]);
  if (!searched || fileExists(resolved)) {
    searched = false;
    utf8[0] = resolved.find('/') == std::string::npos ? "./" + resolved : resolved;
  }
  std::vector<char*> argv;
  for (std::string& a : utf8) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    // The middle process ends at once, so the program is nobody's child to collect.
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      const int keep = report[1];
      if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
      close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
      if (searched)
        execvp(argv[0], argv.data());
      else
        execv(argv[0], argv.data());
      const int error = errno;
      (void)!write(keep, &error, sizeof error);
      _exit(127);
    }
    if (grandchild < 0) {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  return got == 0;
}

}  // namespace plat
