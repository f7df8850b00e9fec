#include "core/diag/call_stack_names.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace servlib {

namespace {

constexpr char kCallStackHead[] = "\r\nCall stack:\r\n";
constexpr char kLocation[] = " AT LOCATION 0x";

bool parseHex(const std::string& text, size_t at, size_t length, uint64_t& value) {
  if (length == 0 || length > 16 || at + length > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + length; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  return true;
}

std::string demangled(const char* name) {
  int status = -1;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// The debug information names files relative to the build folder of whichever checkout
// compiled them (its objects are shared through the compiler cache): such a file is
// named in the checkout that built this program where it is there, else as it is.
std::string inBuildingCheckout(const std::string& path) {
#ifdef ORV_BUILD_FOLDER
  if (!path.empty() && path[0] != '/') {
    const std::filesystem::path there = (std::filesystem::path(ORV_BUILD_FOLDER) / path).lexically_normal();
    std::error_code error;
    if (std::filesystem::exists(there, error)) return there.string();
  }
#endif
  return path;
}

// The process's modules as its memory map lists them, their debug information looked
// for beside them and in the system's debug folders only (never over the network).
struct Modules {
  explicit Modules(pid_t process) {
    callbacks_.find_elf = dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks_.debuginfo_path = &debugPath_;
    dwfl_ = dwfl_begin(&callbacks_);
    if (!dwfl_) return;
    dwfl_report_begin(dwfl_);
    const int failed = dwfl_linux_proc_report(dwfl_, process);
    dwfl_report_end(dwfl_, nullptr, nullptr);
    if (failed != 0) {
      dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }
  ~Modules() {
    if (dwfl_) dwfl_end(dwfl_);
  }
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  // The line record for `address`, only from the compile unit whose ranges hold it: the
  // line table's nearest record lies in another unit for code without debug
  // information (the program's start-up code), and names a wrong line.
  static Dwfl_Line* coveringLine(Dwfl_Module* module, uint64_t address) {
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = dwfl_module_addrdie(module, address, &bias);
    if (!unit || dwarf_haspc(unit, address - bias) <= 0) return nullptr;
    Dwfl_Line* line = dwfl_module_getsrc(module, address);
    if (!line) return nullptr;
    Dwarf_Die* lineUnit = dwfl_linecu(line);
    if (!lineUnit || dwarf_dieoffset(lineUnit) != dwarf_dieoffset(unit)) return nullptr;
    return line;
  }

  // ", function+N byte(s), file, line L+D byte(s)" for a frame at `pc`, looked up at
  // `lookup` (a return address is looked up one byte back, inside its call); empty when
  // no symbol covers it.
  std::string describe(uint64_t pc, uint64_t lookup) const {
    if (!dwfl_) return {};
    Dwfl_Module* module = dwfl_addrmodule(dwfl_, lookup);
    if (!module) return {};
    std::string text;
    GElf_Off offset = 0;
    GElf_Sym symbol{};
    uint64_t symbolAt = 0;
    if (const char* name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr)) {
      symbolAt = lookup - offset;
      std::string function = demangled(name);
      if (function.find('(') == std::string::npos) function += "()";
      const uint64_t displacement = offset + (pc - lookup);
      text += ", " + function;
      if (displacement != 0) text += "+" + std::to_string(displacement) + " byte(s)";
    }
    if (text.empty()) return {};
    if (Dwfl_Line* line = coveringLine(module, lookup)) {
      Dwarf_Addr lineAddress = 0;
      int number = 0;
      const char* file = dwfl_lineinfo(line, &lineAddress, &number, nullptr, nullptr, nullptr);
      // A line record before the function's start is another function's.
      if (file && symbolAt != 0 && lineAddress < symbolAt) file = nullptr;
      if (file) {
        std::string path = file;
        const char* folder = dwfl_line_comp_dir(line);
        if (!path.empty() && path[0] != '/' && folder && *folder) path = std::string(folder) + "/" + path;
        path = std::filesystem::path(path).lexically_normal().string();
        path = inBuildingCheckout(path);
        text += ", " + path + ", line " + std::to_string(number);
        // The line's address comes where the module was loaded, as the frame's does.
        if (pc > lineAddress) text += "+" + std::to_string(pc - lineAddress) + " byte(s)";
      }
    }
    return text;
  }

 private:
  Dwfl_Callbacks callbacks_{};
  char* debugPath_ = nullptr;
  Dwfl* dwfl_ = nullptr;
};

}  // namespace

std::string nameCallStack(const std::string& report, pid_t process) {
  const size_t head = report.find(kCallStackHead);
  if (head == std::string::npos) return report;
  uint64_t faultAt = 0;
  const size_t location = report.find(kLocation);
  if (location != std::string::npos) {
    const size_t from = location + sizeof kLocation - 1;
    const size_t end = report.find_first_not_of("0123456789ABCDEF", from);
    parseHex(report, from, (end == std::string::npos ? report.size() : end) - from, faultAt);
  }
  // A debug-information server named in the environment is never asked: the report is
  // made from what this machine has.
  unsetenv("DEBUGINFOD_URLS");
  const Modules modules(process);
  std::string named = report.substr(0, head + sizeof kCallStackHead - 1);
  size_t at = named.size();
  while (at < report.size()) {
    size_t end = report.find("\r\n", at);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(at, end - at);
    // "CS:ADDRESS module+0xOFFSET"
    const size_t colon = line.find(':'), blank = line.find(' ');
    uint64_t pc = 0;
    if (colon != std::string::npos && blank != std::string::npos && blank > colon &&
        parseHex(line, colon + 1, blank - colon - 1, pc) && pc != 0) {
      // The faulting frame is where the fault was; every other one is a return address,
      // whose call lies just before it.
      line += modules.describe(pc, pc == faultAt ? pc : pc - 1);
    }
    named += line;
    if (end < report.size()) named += "\r\n";
    at = end + 2;
  }
  return named;
}

bool nameCallStackInFile(const char* path, pid_t process) {
  std::string report;
  {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(got));
    close(fd);
    if (got < 0) return false;
  }
  const std::string named = nameCallStack(report, process);
  if (named == report) return false;
  const std::string fresh = std::string(path) + ".named";
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < named.size()) {
    const ssize_t r = write(fd, named.data() + done, named.size() - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  const bool written = close(fd) == 0 && done == named.size();
  if (!written || std::rename(fresh.c_str(), path) != 0) {
    std::remove(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace servlib
