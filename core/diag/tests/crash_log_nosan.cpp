// The crash log: child processes fault in different ways and the parent checks the
// report they leave in "Error.log", the box, and the exit status.
#include "core/diag/crash_log.h"

#include "core/diag/call_stack_names.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <fenv.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_break.h"
#include "platform/gfx/shader/shader_internal.h"
#include "platform/gfx/tests/shader_fixture.h"
#include "platform/msgbox.h"
#include "platform/socket.h"
#include "platform/tests/x_server.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/window.h"

// The program's entry point (the C library's start-up code).
extern "C" void _start();

namespace {

const char kVersion[] = "Orvessa client 0.7.1 (test)\n";

struct ChildResult {
  int status = 0;
  std::string log;
  // What the box handler recorded, empty when no box was shown: the caption, whether
  // the log was written then, whether the child's connection (when it had one) had
  // ended then, and the text, separated by "|".
  std::string box;
  bool logExists = false;
  std::string folder;  // where the child worked, absolute
};

// The server's end of a connection the child opened, when it opened one: the box
// handler reads there whether the peer has gone.
int g_serverEnd = -1;
// Where the box handler writes its record (outside the child's folder, which a case
// may make unwritable); every box adds its own.
std::string g_boxRecord;
// Work the child's other threads do while they run: with `g_watchWork`, the box handler
// says first whether any was done while the box was up ("work stopped|" or "work went
// on|").
std::atomic<long> g_work{0};
bool g_watchWork = false;

std::string readFile(const std::string& path, bool* exists = nullptr) {
  std::ifstream f(path, std::ios::binary);
  if (exists) *exists = static_cast<bool>(f);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs body in a child process inside a fresh folder with the crash handler installed;
// with `desktop`, its boxes are the desktop's. `meanwhile`, when given, runs here once
// the child has started (it is given the child's id); then the child is waited for,
// unless `meanwhile` waited for it already (and answers its status).
ChildResult runChild(const std::function<void()>& body, bool traced = false, bool desktop = false,
                     const std::function<std::optional<int>(pid_t)>& meanwhile = nullptr) {
  char folder[] = "crashXXXXXX";
  EXPECT_NE(mkdtemp(folder), nullptr);
  ChildResult result;
  result.folder = std::filesystem::absolute(folder).string();
  g_boxRecord = result.folder + ".box";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder) != 0) _exit(90);
    // Off: the box of this process's handler (the desktop's box is a process of its own).
    plat::setDesktopBoxes(desktop);
    plat::setMessageBoxHandler([](const plat::MessageBoxRequest& r) {
      struct stat log {};
      const bool logThere = stat("Error.log", &log) == 0 && S_ISREG(log.st_mode);
      std::string line;
      if (g_watchWork) {
        const long before = g_work.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        line += g_work.load() == before ? "work stopped|" : "work went on|";
      }
      line += plat::utf16ToUtf8(r.caption);
      line += logThere ? "|log written|" : "|no log|";
      if (g_serverEnd >= 0) {
        char byte = 0;
        line += recv(g_serverEnd, &byte, 1, MSG_DONTWAIT) == 0 ? "connection ended|" : "connection open|";
      }
      line += plat::utf16ToUtf8(r.text);
      const int fd = open(g_boxRecord.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());
        close(fd);
      }
      return plat::MsgAnswer::Ok;
    });
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(91);
    servlib::set_crash_version_text(kVersion);
    if (!servlib::install_crash_handler()) _exit(traced ? 0 : 92);
    if (traced) _exit(93);
    body();
    _exit(0);
  }
  const std::optional<int> ended = meanwhile ? meanwhile(pid) : std::nullopt;
  if (ended) result.status = *ended;
  // A child that hangs instead of ending is killed (and then shows as ended by SIGKILL).
  for (int waited = 0; !ended && waitpid(pid, &result.status, WNOHANG) == 0; ++waited) {
    if (waited == 600) {
      kill(pid, SIGKILL);
      waitpid(pid, &result.status, 0);
      break;
    }
    usleep(50 * 1000);
  }
  const std::string dir = std::string(folder) + "/";
  result.log = readFile(dir + "Error.log", &result.logExists);
  result.box = readFile(g_boxRecord);
  std::remove(g_boxRecord.c_str());
  std::filesystem::remove_all(folder);
  return result;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      return lines;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
}

void writeThroughNull() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

void divideByZero() {
  volatile int zero = 0;
  volatile int one = 1;
  volatile int r = one / zero;
  (void)r;
}

void floatDivideByZero() {
  feenableexcept(FE_DIVBYZERO);
  volatile double zero = 0.0;
  volatile double r = 1.0 / zero;
  (void)r;
}

void breakpointInstruction() { asm volatile("int3"); }

// Thrown at the top of a thread of its own, where nothing catches it.
void throwUncaught() {
  std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
}

volatile bool g_keepGoing = true;
int recurse(int depth) {
  volatile char block[4096];
  block[0] = static_cast<char>(depth);
  if (!g_keepGoing) return block[0];
  return recurse(depth + 1) + block[0];
}
void overflowStack() { (void)recurse(0); }

// Runs `body` on a thread that is none of ours, as SDL starts its audio output's thread
// and calls back on it: the callback's first call adopts the thread.
void onAForeignThread(const std::function<void()>& body) {
  std::thread([&body] {
    plat::adoptThisThread();
    body();
  }).join();
}

void onAWorkerThread(const std::function<void()>& body) {
  plat::Thread worker;
  worker.start(body);
  worker.join();
}

// The stack pointer moved to `sp` and a push: the fault a broken stack gives, as an
// overflow or a smashed stack leaves it.
[[gnu::noinline]] void faultWithStackPointer(uintptr_t sp) {
  asm volatile("mov %0, %%rsp\n\tpush %%rax\n\tud2" : : "r"(sp) : "memory");
}

// The lowest address of the calling thread's stack: below it is the guard page of a
// thread's stack, or, for the main thread, what its stack may not grow to.
uintptr_t stackEnd() {
  pthread_attr_t attributes;
  void* lowest = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  return reinterpret_cast<uintptr_t>(lowest);
}

// Checks the whole layout of a report and returns its lines.
// With `minFrames` 0, the call stack may be empty (a stack the walk cannot read).
std::vector<std::string> checkReport(const std::string& log, const std::string& name, size_t minFrames = 1) {
  const std::vector<std::string> lines = splitLines(log);
  EXPECT_GE(lines.size(), 20u);
  if (lines.size() < 20) return lines;
  // The version text keeps its own line feed, then the report's line end.
  EXPECT_EQ(lines[0], std::string(kVersion, sizeof kVersion - 2) + "\n");
  const std::regex location("^" + name + " AT LOCATION 0x([1-9A-F][0-9A-F]*|0)$");
  std::smatch at;
  EXPECT_TRUE(std::regex_match(lines[1], at, location)) << lines[1];

  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Registers:");
  const std::string h = "[0-9a-f]{16}", s = "[0-9a-f]{4}";
  const std::regex registerLines[] = {
      std::regex("^RAX=" + h + "  CS=" + s + "  RIP=" + h + "  EFLAGS=" + h + "$"),
      std::regex("^RBX=" + h + "  SS=" + s + "  RSP=" + h + "  RBP=" + h + "$"),
      std::regex("^RCX=" + h + "  DS=" + s + "  RSI=" + h + "  FS=" + s + "$"),
      std::regex("^RDX=" + h + "  ES=" + s + "  RDI=" + h + "  GS=" + s + "$"),
      std::regex("^R8=" + h + "  R9=" + h + "  R10=" + h + "  R11=" + h + "  R12=" + h +
                 "  R13=" + h + "  R14=" + h + "  R15=" + h + "$"),
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(std::regex_match(lines[4 + static_cast<size_t>(i)], registerLines[i]))
        << lines[4 + static_cast<size_t>(i)];
  }
  // The location is the instruction pointer of the register dump, without its zeros.
  if (at.size() == 2) {
    const size_t rip = lines[4].find("RIP=");
    EXPECT_EQ(std::stoull(lines[4].substr(rip + 4, 16), nullptr, 16),
              std::stoull(at[1].str(), nullptr, 16));
  }
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "Bytes at CS::EIP:");
  EXPECT_TRUE(std::regex_match(lines[11], std::regex("^([0-9a-f]{2} ){16}$"))) << lines[11];
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], "Stack dump:");
  for (size_t i = 14; i < 18; ++i) {
    // Words beyond the end of the stack (after an overflow) cannot be read.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("^(([0-9a-f]|\\?){16} ){7}([0-9a-f]|\\?){16}$")))
        << lines[i];
  }
  EXPECT_EQ(lines[18], "");
  EXPECT_EQ(lines[19], "Call stack:");
  // At least one frame, every frame "CS:ADDRESS module+0xOFFSET", then its function
  // where a symbol covers it and its source line where the line table has it; the last
  // line ends the report.
  EXPECT_GE(lines.size(), 21u + minFrames);
  const std::regex frame(
      "^[0-9A-F]{4}:[0-9A-F]{16} (\\S.*\\+0x[0-9A-F]+|<UNKNOWN>)"
      "(, [^,]+(, [^,]+)*\\)(\\+[1-9][0-9]* byte\\(s\\))?(, \\S+, line [0-9]+(\\+[1-9][0-9]* byte\\(s\\))?)?)?$");
  for (size_t i = 20; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], frame)) << lines[i];
  EXPECT_LE(lines.size(), 20u + 99u + 1u);
  EXPECT_EQ(lines.back(), "");
  return lines;
}

// The box: the version and the fault's line of the report, then where the report is
// (the path broken into lines the box can show), no line longer than 80 bytes.
void expectBox(const ChildResult& r, const std::string& faultLine, const std::string& state,
               const char* where = "The full report is in") {
  const std::string head = "EXCEPTION OCCURED|" + state + std::string(kVersion, sizeof kVersion - 2) + "\n" +
                           faultLine + "\n\n" + where + "\n";
  ASSERT_EQ(r.box.substr(0, head.size()), head) << r.box;
  std::string path = r.box.substr(head.size());
  std::istringstream lines(r.box.substr(std::string("EXCEPTION OCCURED|").size() + state.size()));
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  path.erase(std::remove(path.begin(), path.end(), '\n'), path.end());
  EXPECT_EQ(path, r.folder + "/Error.log");
}

TEST(CrashLog, EachFaultWritesTheReportShowsTheBoxAndExitsNonZero) {
  const struct {
    const char* what;
    std::function<void()> body;
    int signal;
    std::string name;
    // The function of this test program the first frame lies in (this file has debug
    // information: its source line is named too); null when it lies elsewhere.
    const char* function;
  } cases[] = {
      {"null write", writeThroughNull, SIGSEGV, "MEMORY ACCESS VIOLATION", "writeThroughNull()"},
      {"integer divide", divideByZero, SIGFPE, "INTEGER DIVIDE ERROR", "divideByZero()"},
      {"float divide", floatDivideByZero, SIGFPE, "FLOATING POINT DIVIDE BY ZERO", "floatDivideByZero()"},
      {"int3", breakpointInstruction, SIGTRAP, "A BREAKPOINT WAS ENCOUNTERED", "breakpointInstruction()"},
      {"debug break", [] { plat::debugBreak(); }, SIGTRAP, "A BREAKPOINT WAS ENCOUNTERED", nullptr},
      {"abort", [] { std::abort(); }, SIGABRT, "UNKNOWN ERROR TYPE", nullptr},
      {"uncaught exception", [] { throwUncaught(); }, SIGABRT, "UNKNOWN ERROR TYPE", nullptr},
      {"stack overflow", overflowStack, SIGSEGV, "UNKNOWN ERROR TYPE", "recurse(int)"},
      {"stack overflow on a worker thread", [] { onAWorkerThread(overflowStack); }, SIGSEGV,
       "UNKNOWN ERROR TYPE", "recurse(int)"},
      {"stack overflow on a thread another library started", [] { onAForeignThread(overflowStack); }, SIGSEGV,
       "UNKNOWN ERROR TYPE", "recurse(int)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult r = runChild(c.body);
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
    EXPECT_EQ(WEXITSTATUS(r.status), 128 + c.signal);
    ASSERT_TRUE(r.logExists);
    const std::vector<std::string> lines = checkReport(r.log, c.name);
    if (c.function && lines.size() > 20) {
      // Named in a process of its own before the box showed, the file replaced whole.
      const std::regex named(std::string("^[0-9A-F]{4}:[0-9A-F]{16} core_diag_tests_nosan\\+0x[0-9A-F]+, "
                                         "\\(anonymous namespace\\)::") +
                             std::regex_replace(c.function, std::regex("[()]"), "\\$&") +
                             "(\\+[0-9]+ byte\\(s\\))?, \\S*/crash_log_nosan\\.cpp, line [0-9]+.*$");
      EXPECT_TRUE(std::regex_match(lines[20], named)) << lines[20];
    }
    // The box comes after the file, and names it.
    if (lines.size() > 1) expectBox(r, lines[1], "log written|");
  }
}

// A stack the walk cannot read (its pointer past the stack's end, or wild) on any kind
// of thread, one that runs nothing of ours before the fault included: the report is
// written all the same, with the fault, the registers (the
// stack pointer as the fault left it), the code bytes and the stack words, and a call
// stack that is empty or short; then the box shows.
TEST(CrashLog, ABrokenStackStillGivesTheReportAndTheBox) {
  const struct Thread {
    const char* what;
    std::function<void(const std::function<void()>&)> on;
  } threads[] = {
      {"the main thread", [](const std::function<void()>& body) { body(); }},
      {"a worker thread", onAWorkerThread},
      {"a thread another library started", onAForeignThread},
      // The C++ library's pthread_create call, as SDL or the sound server's library make
      // theirs: nothing of ours runs on the thread before the fault.
      {"a thread of another library that never calls ours",
       [](const std::function<void()>& body) { std::thread(body).join(); }},
      // As the sound server's library keeps every signal from its threads.
      {"a thread of another library that blocks every signal",
       [](const std::function<void()>& body) {
         std::thread([&body] {
           sigset_t every;
           sigfillset(&every);
           pthread_sigmask(SIG_BLOCK, &every, nullptr);
           body();
         }).join();
       }},
  };
  const struct Stack {
    const char* what;
    uintptr_t (*pointer)();
  } stacks[] = {
      {"past the stack's end", [] { return stackEnd(); }},
      {"wild", []() -> uintptr_t { return 0x10000; }},
  };
  for (const Thread& t : threads) {
    for (const Stack& k : stacks) {
      SCOPED_TRACE(std::string(t.what) + ", stack pointer " + k.what);
      const ChildResult r = runChild([&] { t.on([&] { faultWithStackPointer(k.pointer()); }); });
      ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
      EXPECT_EQ(WEXITSTATUS(r.status), 128 + SIGSEGV);
      ASSERT_TRUE(r.logExists);
      const std::vector<std::string> lines = checkReport(r.log, "UNKNOWN ERROR TYPE", 0);
      if (lines.size() < 21) continue;
      const size_t rsp = lines[5].find("RSP=");
      ASSERT_NE(rsp, std::string::npos);
      const uintptr_t moved = std::stoull(lines[5].substr(rsp + 4, 16), nullptr, 16);
      EXPECT_NE(moved, 0u);
      if (k.pointer != stacks[0].pointer) {
        EXPECT_EQ(moved, 0x10000u);
      }
      // Short: the faulting frame at most, and what the walk could still read.
      EXPECT_LE(lines.size(), 20u + 4u + 1u) << r.log;
      if (lines.size() > 21) {
        EXPECT_NE(lines[20].find("faultWithStackPointer(unsigned long)"), std::string::npos) << lines[20];
      }
      expectBox(r, lines[1], "log written|");
    }
  }
}

// The output of a command (its standard output).
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Each frame's "module+0xOFFSET" is the address in the module that addr2line (and a
// debugger) takes: fed to addr2line for this program, it names the function the report
// names, and for the faulting frame the same source line.
TEST(CrashLog, TheOffsetsAreTheAddressesADebuggerTakes) {
  const ChildResult r = runChild(writeThroughNull);
  ASSERT_TRUE(r.logExists);
  const std::vector<std::string> lines = checkReport(r.log, "MEMORY ACCESS VIOLATION");
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  // "CS:ADDRESS module+0xOFFSET, function[+N byte(s)], file, line L[+D byte(s)]"
  const std::regex named(
      "^[0-9A-F]{4}:[0-9A-F]{16} core_diag_tests_nosan\\+0x([0-9A-F]+), (.+?)(\\+[0-9]+ byte\\(s\\))?, "
      "(\\S+), line ([0-9]+)(\\+[0-9]+ byte\\(s\\))?$");
  int compared = 0;
  for (size_t i = 20; i + 1 < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, named)) continue;
    SCOPED_TRACE(lines[i]);
    // A return address is looked up inside its call, one byte back.
    const unsigned long long offset = std::stoull(m[1].str(), nullptr, 16) - (i == 20 ? 0 : 1);
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx", offset);
    const std::string said = commandOutput(std::string("addr2line -f -C -i -e '") + exe + "' " + address);
    // Pairs of lines: function, then file:line; innermost inlined function first, the
    // function whose symbol holds the address last.
    std::istringstream pairs(said);
    std::vector<std::string> functions, places;
    for (std::string function, place; std::getline(pairs, function) && std::getline(pairs, place);) {
      functions.push_back(function);
      places.push_back(place);
    }
    ASSERT_FALSE(functions.empty()) << "addr2line said nothing";
    // The debug information may name a function without its namespaces and parameters
    // (one of internal linkage): the names are compared without them.
    const auto bare = [](std::string name) {
      for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;) name.erase(at, 23);
      name = name.substr(0, name.find('('));
      const size_t scope = name.rfind("::");
      return scope == std::string::npos ? name : name.substr(scope + 2);
    };
    if (m[2].str().find('<') != std::string::npos) continue;  // a template's name: no bare form
    EXPECT_EQ(bare(functions.back()), bare(m[2].str())) << said;
    if (i == 20) {
      const std::string file = std::filesystem::path(m[4].str()).filename().string();
      EXPECT_EQ(places.front().substr(places.front().rfind('/') + 1),
                file + ":" + m[5].str())
          << said;
    }
    ++compared;
  }
  EXPECT_GE(compared, 2) << r.log;
}

// A fault in shader code compiled while the game runs (an input array it reads is not
// there): the call stack says the frame is compiled code, and names the shader runner
// that called it below.
TEST(CrashLog, AFaultInCompiledShaderCodeNamesItsRunner) {
  using namespace shader_asm;
  namespace shader = plat::gfx::shader;
  Asm a(kVs3);
  a.dcl(5, 0, dst(V, 0)).dcl(0, 0, dst(O, 0));
  a.ins(Mad, {dst(R, 0), src(V, 0), src(V, 0, "yzwx"), src(V, 0)}).ins(Mov, {dst(O, 0), src(R, 0)});
  const auto program = shader_test::build(a.end());
  ASSERT_TRUE(program);
  const ChildResult r = runChild([&] {
    shader::Executor executor(plat::gfx::raster::Lanes::Eight, shader::Execution::Compiled);
    const shader::Constants constants;
    executor.bind(*program, constants, nullptr);
    if (program->code->segments.empty()) _exit(96);  // nothing compiled
    shader::Batch batch;
    batch.lanes = 8;
    batch.room = shader::kMaxLanes;  // the arrays are read where they are
    static float out[4][shader::kMaxLanes];
    for (uint32_t c = 0; c < 4; ++c) {
      batch.inputs[0][c] = reinterpret_cast<const float*>(uintptr_t{0x40});
      batch.outputs[0][c] = out[c];
    }
    executor.run(batch);
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  ASSERT_EQ(WEXITSTATUS(r.status), 128 + SIGSEGV) << "96: the program was not compiled";
  const std::vector<std::string> lines = checkReport(r.log, "MEMORY ACCESS VIOLATION");
  ASSERT_GE(lines.size(), 23u) << r.log;
  EXPECT_TRUE(std::regex_match(lines[20], std::regex("^[0-9A-F]{4}:[0-9A-F]{16} <COMPILED CODE>\\+0x[0-9A-F]+$")))
      << r.log;
  EXPECT_TRUE(std::regex_match(lines[21], std::regex("^[0-9A-F]{4}:[0-9A-F]{16} core_diag_tests_nosan\\+0x[0-9A-F]+, "
                                                     ".*plat::gfx::shader::.*$")))
      << r.log;
}

// A listening socket on a free loopback port; its port.
int listenOnLoopback(int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return listener;
}

TEST(CrashLog, TheGamesConnectionsEndBeforeTheBoxAndAReportNotWrittenIsSaidSo) {
  const ChildResult connected = runChild([] {
    int port = 0;
    const int listener = listenOnLoopback(port);
    const plat::SocketHandle game = plat::openTcpSocket();
    if (listener < 0 || !plat::connectSocket(game, htonl(INADDR_LOOPBACK), static_cast<uint16_t>(port))) _exit(94);
    g_serverEnd = accept(listener, nullptr, nullptr);
    // Bytes the game has not read yet do not keep the connection up.
    const char unread[] = "waiting";
    if (send(g_serverEnd, unread, sizeof unread, 0) != sizeof unread) _exit(95);
    writeThroughNull();
  });
  ASSERT_TRUE(WIFEXITED(connected.status));
  EXPECT_EQ(WEXITSTATUS(connected.status), 128 + SIGSEGV);
  const std::vector<std::string> lines = splitLines(connected.log);
  ASSERT_GT(lines.size(), 1u);
  expectBox(connected, lines[1], "log written|connection ended|");

  // Error.log is a folder here: nothing can be written, and the box says so.
  const ChildResult unwritten = runChild([] {
    mkdir("Error.log", 0755);
    divideByZero();
  });
  ASSERT_TRUE(WIFEXITED(unwritten.status));
  EXPECT_EQ(WEXITSTATUS(unwritten.status), 128 + SIGFPE);
  ASSERT_FALSE(unwritten.box.empty());
  const size_t fault = unwritten.box.find("INTEGER DIVIDE ERROR AT LOCATION 0x");
  ASSERT_NE(fault, std::string::npos) << unwritten.box;
  expectBox(unwritten, unwritten.box.substr(fault, unwritten.box.find('\n', fault) - fault), "no log|",
            "The report could not be written to");
}

// A fault on one thread stops every other: the main thread, threads of the standard
// library and of the platform layer (one started where every signal is blocked), and a
// thread that faults at the same moment, which parks instead of showing a box of its
// own. Nothing works on while the box is up; one box, one report, the first fault's
// status.
void faultWhileOthersWork() {
  g_watchWork = true;
  const auto work = [] {
    for (;;) g_work.fetch_add(1);
  };
  std::thread(work).detach();
  sigset_t every, previous;
  sigfillset(&every);
  pthread_sigmask(SIG_BLOCK, &every, &previous);
  auto* platformWorker = new plat::Thread();
  platformWorker->start(work);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Two threads fault together.
  static std::atomic<int> ready{0};
  for (int i = 0; i < 2; ++i) {
    std::thread([] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      writeThroughNull();
    }).detach();
  }
  work();
}

TEST(CrashLog, AFaultStopsEveryOtherThreadAndASecondFaultParks) {
  const ChildResult r = runChild(faultWhileOthersWork);
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 128 + SIGSEGV);
  ASSERT_TRUE(r.logExists);
  const std::vector<std::string> lines = checkReport(r.log, "MEMORY ACCESS VIOLATION");
  ASSERT_GT(lines.size(), 1u);
  const std::string stopped = "work stopped|";
  ASSERT_EQ(r.box.rfind(stopped, 0), 0u) << r.box;
  ChildResult shown = r;
  shown.box = r.box.substr(stopped.size());
  expectBox(shown, lines[1], "log written|");
  EXPECT_EQ(r.box.find("EXCEPTION OCCURED|", stopped.size() + 1), std::string::npos) << "a second box: " << r.box;
}

// A close signal (a logout's SIGTERM, Ctrl+C's SIGINT, a closed terminal's SIGHUP) that
// comes right after a fault, in a small copy of the game's threads: the window system
// takes the close signals (as for the game's window), the thread that faults blocks them
// (as SDL's audio thread does), so another thread (the main thread here) takes the
// signal while the fault is handled. A debugger (this process) holds that thread as a
// loaded desktop may leave it: the signal on its way to the thread's handler until the
// crash path's park signal has come as well. The process ends by the close signal every
// time, its report written first, and shows no box.
int g_faulterPipe[2] = {-1, -1};

void faultAmongThreadsThatTakeCloseSignals() {
  plat::WindowCreateParams window;
  window.className = u"closeSignals";
  window.rect = {0, 0, 10, 10};
  window.style = plat::WS_POPUP;
  const plat::WindowHandle closed = plat::createWindow(window);
  if (!closed) _exit(98);
  plat::closeWindowOnSignals(closed);
  std::thread([] {
    sigset_t close;
    sigemptyset(&close);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&close, s);
    pthread_sigmask(SIG_BLOCK, &close, nullptr);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    if (write(g_faulterPipe[1], &self, sizeof self) != sizeof self) _exit(99);
    for (;;) pause();
  }).detach();
  for (;;) pause();
}

// A signal set of /proc/<pid>/task/<tid>/status ("SigPnd", "SigCgt", ...) has `signal`.
bool inSignalSet(pid_t pid, pid_t tid, const std::string& field, int signal) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  const size_t at = status.find("\n" + field + ":");
  return at != std::string::npos &&
         ((std::stoull(status.substr(at + field.size() + 2, 24), nullptr, 16) >> (signal - 1)) & 1) != 0;
}

// The next change of state of what a tracer waits for (`who`: waitpid's pid, -1 for any
// child): the pid that changed, its status in `status`; past a minute from `since` the
// traced `child` is killed and its end given; -1 once nothing is left to wait for.
pid_t nextTracedChange(pid_t who, pid_t child, int& status, std::chrono::steady_clock::time_point since) {
  for (;;) {
    const pid_t which = waitpid(who, &status, __WALL | WNOHANG);
    if (which != 0) return which;
    if (std::chrono::steady_clock::now() > since + std::chrono::seconds(60)) {
      kill(child, SIGKILL);
      waitpid(child, &status, __WALL);
      return child;
    }
    usleep(200);
  }
}

// Follows the traced main thread of `child` until the process ends; its status. A
// `held` signal on its way to a handler of the process waits until the park signal is
// pending on the thread too.
std::optional<int> holdUntilParked(pid_t child, int held) {
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    if (nextTracedChange(child, child, status, since) < 0) return std::nullopt;
    if (!WIFSTOPPED(status)) return status;
    int passed = status >> 16 == 0 ? WSTOPSIG(status) : 0;
    if (passed == held && inSignalSet(child, child, "SigCgt", held)) {
      for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           !inSignalSet(child, child, "SigPnd", plat::parkSignal()) && std::chrono::steady_clock::now() < limit;)
        usleep(200);
    }
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(passed)));
  }
}

TEST(CrashLog, ACloseSignalRightAfterAFaultEndsTheProcessAfterItsReport) {
  ASSERT_EQ(pipe2(g_faulterPipe, O_CLOEXEC), 0);
  constexpr int kRuns = 50;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
      // 0 to 1 ms from the fault to the signal.
      const auto gap = std::chrono::microseconds(run * 1000 / kRuns);
      SCOPED_TRACE(std::string(strsignal(signal)) + ", " + std::to_string(gap.count()) + " us after the fault");
      const ChildResult r = runChild(faultAmongThreadsThatTakeCloseSignals, false, false,
                                     [&](pid_t child) -> std::optional<int> {
                                       pollfd started{g_faulterPipe[0], POLLIN, 0};
                                       pid_t faulter = 0;
                                       if (poll(&started, 1, 30000) != 1 ||
                                           read(g_faulterPipe[0], &faulter, sizeof faulter) != sizeof faulter) {
                                         ADD_FAILURE() << "the child's threads did not start";
                                         return std::nullopt;
                                       }
                                       if (ptrace(PTRACE_SEIZE, child, nullptr,
                                                  reinterpret_cast<void*>(uintptr_t{PTRACE_O_EXITKILL})) != 0) {
                                         ADD_FAILURE() << "PTRACE_SEIZE: " << std::strerror(errno);
                                         return std::nullopt;
                                       }
                                       syscall(SYS_tgkill, child, faulter, SIGSEGV);
                                       for (const auto from = std::chrono::steady_clock::now();
                                            std::chrono::steady_clock::now() - from < gap;) {
                                       }
                                       kill(child, signal);
                                       return holdUntilParked(child, signal);
                                     });
      ASSERT_TRUE(WIFSIGNALED(r.status)) << "not ended by the signal: "
                                         << (WIFEXITED(r.status) ? "exit status " + std::to_string(WEXITSTATUS(r.status))
                                                                 : "stopped")
                                         << "; box: " << r.box;
      ASSERT_EQ(WTERMSIG(r.status), signal);
      ASSERT_TRUE(r.logExists) << "ended before its report was written";
      checkReport(r.log, "MEMORY ACCESS VIOLATION", 0);
      EXPECT_EQ(r.box, "");
    }
  }
  close(g_faulterPipe[0]);
  close(g_faulterPipe[1]);
}

// Where cores are on (ulimit -c unlimited), a crash whose stack the walk cannot read: the
// walk's copy of the process faults and ends, and it leaves no core, in the folder or
// where the system collects them (its end, as a debugger following the process sees it,
// dumped none), and the report and the box are there as ever. The debugger (this
// process) only passes every signal on.
std::optional<int> followUntilEnded(pid_t child, pid_t& copy, int& copyStatus, std::string& folder) {
  std::error_code error;
  folder = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/cwd", error).string();
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    const pid_t which = nextTracedChange(-1, child, status, since);
    if (which < 0) return std::nullopt;
    if (!WIFSTOPPED(status)) {
      if (which == child) return status;
      if (which == copy) copyStatus = status;
      continue;
    }
    int passed = 0;
    const int event = status >> 16;
    if (event == PTRACE_EVENT_FORK) {
      unsigned long made = 0;
      ptrace(PTRACE_GETEVENTMSG, which, nullptr, &made);
      copy = static_cast<pid_t>(made);
    } else if (event == 0) {
      passed = WSTOPSIG(status);  // a signal on its way: on it goes
    }
    ptrace(PTRACE_CONT, which, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(passed)));
  }
}

TEST(CrashLog, TheStackWalksCopyLeavesNoCore) {
  // Where no process may dump a core at all, a copy that dumps none proves nothing.
  rlimit coreLimit{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &coreLimit), 0);
  if (coreLimit.rlim_max == 0)
    GTEST_SKIP() << "the hard limit of core files is 0 here (ulimit -Hc), so no process can leave a core: "
                    "the walk's copy leaving none shows nothing";
  int ready[2], go[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  pid_t copy = 0;
  int copyStatus = 0;
  std::string folder;
  std::vector<std::string> cores;
  const ChildResult r = runChild(
      [&] {
        // ulimit -c unlimited: as far as the hard limit lets a user go (unlimited, unless
        // a system set it lower).
        rlimit cores{};
        getrlimit(RLIMIT_CORE, &cores);
        cores.rlim_cur = cores.rlim_max;
        if (setrlimit(RLIMIT_CORE, &cores) != 0) _exit(97);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(98);
        faultWithStackPointer(0x10000);
      },
      false, false,
      [&](pid_t child) -> std::optional<int> {
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) return std::nullopt;
        const bool traced = ptrace(PTRACE_SEIZE, child, nullptr,
                                   reinterpret_cast<void*>(uintptr_t{PTRACE_O_TRACEFORK | PTRACE_O_EXITKILL})) == 0;
        EXPECT_TRUE(traced) << "PTRACE_SEIZE: " << std::strerror(errno);
        if (write(go[1], &byte, 1) != 1 || !traced) return std::nullopt;
        const std::optional<int> status = followUntilEnded(child, copy, copyStatus, folder);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
          if (entry.path().filename().string().rfind("core", 0) == 0) cores.push_back(entry.path().filename());
        return status;
      });
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 128 + SIGSEGV);
  ASSERT_TRUE(r.logExists);
  const std::vector<std::string> lines = checkReport(r.log, "UNKNOWN ERROR TYPE", 0);
  if (lines.size() > 1) expectBox(r, lines[1], "log written|");
  ASSERT_GT(copy, 0) << "the call stack was not walked in a copy";
  ASSERT_TRUE(WIFSIGNALED(copyStatus)) << "the copy did not fault: status " << copyStatus;
  EXPECT_FALSE(WCOREDUMP(copyStatus)) << "the copy dumped a core";
  EXPECT_TRUE(cores.empty()) << "a core file in the folder: " << cores.front();
}

// Once a second thread has run, the allocator takes its arena lock, and it aborts on a
// double free while holding it: a box in this process, which allocates, can never get
// the lock.
void abortInsideTheAllocator() {
  std::thread([] {}).join();
  char* volatile block = static_cast<char*>(std::malloc(2000));
  char* volatile guard = static_cast<char*>(std::malloc(2000));
  std::free(block);
  std::free(block);
  std::free(guard);
}

TEST(CrashLog, AbortInsideTheAllocatorStillEndsTheProcess) {
  const ChildResult r = runChild(abortInsideTheAllocator);
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 128 + SIGABRT);
  ASSERT_TRUE(r.logExists);
  checkReport(r.log, "UNKNOWN ERROR TYPE");
}

// On a desktop the box is a process of its own: it shows even when the allocator of the
// crashed process is locked, and it stays, the crashed process waiting, past the time
// limit of a box in the process, until it is answered.
TEST(CrashLog, OnADesktopTheBoxShowsAfterAnAbortInTheAllocatorAndWaitsForItsAnswer) {
  orv_test::XServer server;
  ASSERT_EQ(server.start(1024, 768), "") << "no real display";
  bool shown = false, stayed = false;
  std::atomic<bool> ended{false};
  const ChildResult r = orv_test::whileUserActs(
      [&] {
        const ChildResult result = runChild(abortInsideTheAllocator, false, /*desktop=*/true);
        ended = true;
        return result;
      },
      [&] {
        const std::string box = orv_test::waitForCaption("EXCEPTION OCCURED", 20);
        shown = !box.empty();
        if (!shown) return;
        std::this_thread::sleep_for(std::chrono::seconds(7));
        stayed = !ended && !orv_test::waitForCaption("EXCEPTION OCCURED", 0.1).empty();
        orv_test::xdotool("windowfocus --sync " + box + " key Return");
      });
  EXPECT_TRUE(shown);
  EXPECT_TRUE(stayed);
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 128 + SIGABRT);
  ASSERT_TRUE(r.logExists);
  checkReport(r.log, "UNKNOWN ERROR TYPE");
  EXPECT_EQ(orv_test::waitForCaption("EXCEPTION OCCURED", 0.5), "");
}

// Naming a report's call stack, here for this process itself: a line whose address a
// symbol covers gets the function (at the fault's own address: no displacement) and the
// source line (its file in this checkout), code without line information (the start-up
// code) the function only; the others, and the rest of the report, stay as they were. Nothing is
// named for a process that is gone, nor in a report without a call stack; the file is
// replaced whole, or left.
TEST(CrashLog, TheCallStackIsNamedWhereTheDebugInformationAllows) {
  char address[17];
  std::snprintf(address, sizeof address, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&writeThroughNull)));
  const std::string head = std::string("version\r\nMEMORY ACCESS VIOLATION AT LOCATION 0x") + address +
                           "\r\n\r\nStack dump:\r\n0000000000000010\r\n\r\nCall stack:\r\n";
  const std::string known = std::string("0033:") + address + " core_diag_tests_nosan+0x1234";
  const std::string unknown = "0033:0000000000000010 <UNKNOWN>";
  // The program's start-up code has a symbol and no line information.
  char startAddress[17];
  std::snprintf(startAddress, sizeof startAddress, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&_start) + 8));
  const std::string start = std::string("0033:") + startAddress + " core_diag_tests_nosan+0x1008";
  const std::string report = head + known + "\r\n" + unknown + "\r\n" + start + "\r\n";

  const std::string named = servlib::nameCallStack(report, getpid());
  ASSERT_EQ(named.substr(0, head.size()), head) << named;
  const std::vector<std::string> lines = splitLines(named.substr(head.size()));
  ASSERT_EQ(lines.size(), 4u) << named;
  ASSERT_EQ(lines[0].substr(0, known.size()), known);
  // The file of this checkout, whichever checkout compiled it.
  const std::string source = std::string(ORV_SOURCE_DIR) + "/core/diag/tests/crash_log_nosan.cpp";
  const std::string function = ", (anonymous namespace)::writeThroughNull(), ";
  EXPECT_EQ(lines[0].substr(known.size(), function.size() + source.size() + 7), function + source + ", line ")
      << lines[0];
  EXPECT_EQ(lines[1], unknown);
  EXPECT_EQ(lines[2], start + ", _start()+8 byte(s)");
  EXPECT_EQ(lines[3], "");

  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  EXPECT_EQ(servlib::nameCallStack(report, gone), report);
  const std::string noStack = "version\r\nMEMORY ACCESS VIOLATION AT LOCATION 0x10";
  EXPECT_EQ(servlib::nameCallStack(noStack, getpid()), noStack);

  char folder[] = "namesXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/Error.log";
  std::ofstream(file, std::ios::binary) << report;
  EXPECT_TRUE(servlib::nameCallStackInFile(file.c_str(), getpid()));
  EXPECT_EQ(readFile(file), named);
  EXPECT_FALSE(servlib::nameCallStackInFile(file.c_str(), gone));
  EXPECT_EQ(readFile(file), named);
  EXPECT_FALSE(servlib::nameCallStackInFile((std::string(folder) + "/missing.log").c_str(), getpid()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "a file left besides the report";
  std::filesystem::remove_all(folder);
}

TEST(CrashLog, DebuggerAtStartUpKeepsTheHandlerOut) {
  const ChildResult r = runChild([] {}, /*traced=*/true);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_FALSE(r.logExists);
}

TEST(CrashLog, LongVersionTextIsCut) {
  const ChildResult r = runChild([] {
    std::string text(servlib::kCrashVersionTextMax * 2, 'w');
    servlib::set_crash_version_text(text.c_str());
    writeThroughNull();
  });
  ASSERT_TRUE(r.logExists);
  EXPECT_EQ(r.log.find(std::string(servlib::kCrashVersionTextMax - 1, 'w') + "\r\n"), 0u);
  EXPECT_EQ(r.log.find(std::string(servlib::kCrashVersionTextMax, 'w')), std::string::npos);
  EXPECT_LE(r.log.size(), servlib::kCrashReportMax);
}

}  // namespace
