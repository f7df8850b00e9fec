#include "core/diag/crash_log.h"

#include <fcntl.h>
#include <fenv.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/diag/call_stack_names.h"
#include "platform/box_above.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/window.h"

extern char** environ;

namespace {

// --- bounded text building (no allocation, no locks) ---------------------------------

char g_report[servlib::kCrashReportMax];
size_t g_reportLength = 0;

char g_version[servlib::kCrashVersionTextMax];

// Where the fault's own line ("... AT LOCATION 0x...") lies in the report.
size_t g_faultLineStart = 0, g_faultLineEnd = 0;

// /proc/self/maps, read in the handler to name the module of each frame.
constexpr size_t kMapsMax = 512 * 1024;
char g_maps[kMapsMax];
size_t g_mapsLength = 0;

constexpr int kMaxFrames = 128;
constexpr int kMaxCallStackLines = 99;
void* g_frames[kMaxFrames];

constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<int> g_owner{0};  // thread id of the thread making the report

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};

void append(const char* text, size_t n) {
  const size_t room = servlib::kCrashReportMax - g_reportLength;
  if (n > room) n = room;
  std::memcpy(g_report + g_reportLength, text, n);
  g_reportLength += n;
}

void append(const char* text) { append(text, std::strlen(text)); }

// Fixed-width lower-case hexadecimal with leading zeros.
void appendHexFixed(uint64_t value, int digits) {
  char text[16];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  append(text, static_cast<size_t>(digits));
}

// Upper-case hexadecimal without leading zeros ("0" for zero).
void appendHexUpper(uint64_t value, int minDigits = 1) {
  char text[16];
  int n = 0;
  do {
    text[15 - n] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
    ++n;
  } while ((value != 0 || n < minDigits) && n < 16);
  append(text + 16 - n, static_cast<size_t>(n));
}

// Copies n bytes of this process's memory at address; false when they are not all
// readable (no fault is raised).
bool readMemory(uint64_t address, void* out, size_t n) {
  iovec local{out, n};
  iovec remote{reinterpret_cast<void*>(address), n};
  const ssize_t r = syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL);
  return r == static_cast<ssize_t>(n);
}

const char* faultName(int signal, const siginfo_t* info, uint64_t rsp) {
  const int code = info ? info->si_code : 0;
  switch (signal) {
    case SIGSEGV: {
      // A fault right at the stack pointer is the stack running out.
      const uint64_t address = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
      const uint64_t distance = address > rsp ? address - rsp : rsp - address;
      if (address != 0 && distance < 64 * 1024) return "UNKNOWN ERROR TYPE";
      return "MEMORY ACCESS VIOLATION";
    }
    case SIGBUS:
      return code == BUS_ADRALN ? "DATA TYPE MISALIGMENT" : "UNKNOWN ERROR TYPE";
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return "INTEGER DIVIDE ERROR";
        case FPE_INTOVF: return "INTEGER OVERFLOW";
        case FPE_FLTDIV: return "FLOATING POINT DIVIDE BY ZERO";
        case FPE_FLTOVF: return "FLOATING POINT OVERFLOW";
        case FPE_FLTUND: return "FLOATING POINT UNDERFLOW";
        case FPE_FLTRES: return "FLOATING POINT INEXACT RESULT";
        case FPE_FLTINV: return "FLOATING POINT INVALID OPERATION";
        case FPE_FLTSUB: return "OUT OF BOUNDS FOR ARRAY";
        default: return "UNKNOWN ERROR TYPE";
      }
    case SIGTRAP:
      return code == TRAP_TRACE ? "TRACE TRAP" : "A BREAKPOINT WAS ENCOUNTERED";
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? "PRIVELEGED INSTRUCTION"
                                                      : "UNKNOWN ERROR TYPE";
    default:
      return "UNKNOWN ERROR TYPE";
  }
}

uint16_t readDs() {
  uint16_t v;
  asm volatile("mov %%ds, %0" : "=r"(v));
  return v;
}
uint16_t readEs() {
  uint16_t v;
  asm volatile("mov %%es, %0" : "=r"(v));
  return v;
}
uint16_t readSs() {
  uint16_t v;
  asm volatile("mov %%ss, %0" : "=r"(v));
  return v;
}

void appendRegister(const char* label, uint64_t value) {
  append(label);
  appendHexFixed(value, 16);
}

void appendSegment(const char* label, uint16_t value) {
  append(label);
  appendHexFixed(value, 4);
}

long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Reaps the child `pid` once it has ended, waiting no later than `deadline` (monotonicMs):
// whether it had. One that has not is left to end by itself (a zombie of this process
// until it ends), so that no wait for a process the kernel is slow to take down holds
// the crash path past its bounds.
bool reapBy(pid_t pid, long deadline) {
  for (;;) {
    const pid_t ended = waitpid(pid, nullptr, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return true;
    if (ended == 0 && monotonicMs() >= deadline) return false;
    const timespec step{0, 1000000};
    if (ended == 0) nanosleep(&step, nullptr);
  }
}

void loadMaps() {
  g_mapsLength = 0;
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (g_mapsLength < kMapsMax - 1) {
    const ssize_t r = read(fd, g_maps + g_mapsLength, kMapsMax - 1 - g_mapsLength);
    if (r <= 0) break;
    g_mapsLength += static_cast<size_t>(r);
  }
  close(fd);
  g_maps[g_mapsLength] = '\0';
}

uint64_t parseHex(const char*& p, const char* end) {
  uint64_t v = 0;
  while (p < end) {
    const char c = *p;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = (v << 4) | static_cast<uint64_t>(d);
    ++p;
  }
  return v;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
struct MapLine {
  uint64_t start = 0, stop = 0, fileOffset = 0;
  const char* path = nullptr;  // empty for an anonymous mapping
  size_t pathLength = 0;
  bool executable = false;
};

// The line starting at p (its end at lineEnd).
MapLine parseMapLine(const char* p, const char* lineEnd) {
  MapLine m;
  const char* q = p;
  m.start = parseHex(q, lineEnd);
  if (q < lineEnd && *q == '-') ++q;
  m.stop = parseHex(q, lineEnd);
  while (q < lineEnd && *q == ' ') ++q;
  const char* perms = q;
  while (q < lineEnd && *q != ' ') ++q;  // perms
  m.executable = q - perms >= 3 && perms[2] == 'x';
  while (q < lineEnd && *q == ' ') ++q;
  m.fileOffset = parseHex(q, lineEnd);
  for (int field = 0; field < 2; ++field) {  // dev, inode
    while (q < lineEnd && *q == ' ') ++q;
    while (q < lineEnd && *q != ' ') ++q;
  }
  while (q < lineEnd && *q == ' ') ++q;
  m.path = q;
  m.pathLength = static_cast<size_t>(lineEnd - q);
  return m;
}

// Calls visit(line) for every line of the map read last, until it answers false.
template <typename Visit>
void forEachMapLine(Visit visit) {
  const char* p = g_maps;
  const char* end = g_maps + g_mapsLength;
  while (p < end) {
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
    if (!visit(parseMapLine(p, lineEnd))) return;
    p = lineEnd + 1;
  }
}

// Where the module whose first page (file offset 0) is mapped at `headerAt` was loaded:
// what its own addresses (the ones in its symbol and line tables) are moved by. That is
// the header's address less its first loaded segment's page address (0 for a shared
// object or a position-independent program). Read without faulting; false when the
// header is no ELF header.
bool loadBias(uint64_t headerAt, uint64_t& bias) {
  unsigned char ident[16];
  if (!readMemory(headerAt, ident, sizeof ident) || std::memcmp(ident, "\x7f" "ELF", 4) != 0 || ident[4] != 2)
    return false;
  uint64_t programHeaders = 0;
  uint16_t entrySize = 0, entries = 0;
  if (!readMemory(headerAt + 32, &programHeaders, sizeof programHeaders) ||
      !readMemory(headerAt + 54, &entrySize, sizeof entrySize) || !readMemory(headerAt + 56, &entries, sizeof entries) ||
      entrySize < 56)
    return false;
  for (uint16_t i = 0; i < entries; ++i) {
    const uint64_t at = headerAt + programHeaders + uint64_t{i} * entrySize;
    uint32_t type = 0;
    uint64_t fileOffset = 0, address = 0;
    if (!readMemory(at, &type, sizeof type) || !readMemory(at + 8, &fileOffset, sizeof fileOffset) ||
        !readMemory(at + 16, &address, sizeof address))
      return false;
    if (type == 1 /* PT_LOAD */ && fileOffset == 0) {
      bias = headerAt - (address & ~uint64_t{0xFFF});
      return true;
    }
  }
  return false;
}

// Appends " module+0xOFFSET" for a code address, or " <UNKNOWN>". The offset is the
// address within the module as a debugger or addr2line takes it for that file (the
// address less the module's load bias), not an offset in the file. A module loaded
// twice (the shader compiler's own C and C++ libraries) is told apart by where it lies.
void appendModule(uint64_t pc) {
  MapLine at;
  bool found = false;
  forEachMapLine([&](const MapLine& m) {
    found = pc >= m.start && pc < m.stop;
    if (found) at = m;
    return !found;
  });
  if (!found) {
    append(" <UNKNOWN>");
    return;
  }
  const char* name = at.path;
  for (const char* s = at.path; s < at.path + at.pathLength; ++s) {
    if (*s == '/') name = s + 1;
  }
  append(" ");
  if (at.pathLength == 0) {
    // Code in no file: the shader code compiled while the game runs.
    append(at.executable ? "<COMPILED CODE>" : "<UNKNOWN>");
    append("+0x");
    appendHexUpper(pc - at.start);
    return;
  }
  append(name, static_cast<size_t>(at.path + at.pathLength - name));
  // The module's header: the last mapping of the same file at file offset 0 that lies
  // at or below this one.
  uint64_t headerAt = 0;
  forEachMapLine([&](const MapLine& m) {
    if (m.start > at.start) return false;
    if (m.fileOffset == 0 && m.pathLength == at.pathLength && std::memcmp(m.path, at.path, at.pathLength) == 0)
      headerAt = m.start;
    return true;
  });
  uint64_t bias = 0;
  if (headerAt == 0 || !loadBias(headerAt, bias)) bias = headerAt != 0 ? headerAt : at.start - at.fileOffset;
  append("+0x");
  appendHexUpper(pc - bias);
}

// --- the call stack, walked in a copy of this process ----------------------------------
//
// The walk reads the stack of the faulting thread, which the fault may have left broken
// (its pointer past the stack's end after an overflow, or wild after a buffer overrun on
// the stack): the unwinder would fault too, inside this handler, and the process would
// end with nothing written. So the walk runs in a copy of this process (_Fork, which is
// async-signal-safe and runs no fork handlers), from this very frame, and sends each
// frame through a pipe as it finds it. A fault there ends only the copy, without a core:
// the frames sent before it are the call stack, empty or short, and the report is
// written all the same.
// A copy that does not finish in time (a lock the unwinder needs was held by another
// thread at the copy) is killed, and its frames so far are kept.

constexpr long kWalkLimitMs = 3000;
int g_walkPipe = -1;
int g_walkSent = 0;
// The last frame sent: its address and its frame pointer register.
uint64_t g_lastPc = 0, g_lastFramePointer = 0;

bool sendPc(uint64_t pc) {
  if (pc == 0 || g_walkSent == kMaxFrames) return false;
  if (write(g_walkPipe, &pc, sizeof pc) != static_cast<ssize_t>(sizeof pc)) return false;
  ++g_walkSent;
  g_lastPc = pc;
  return true;
}

_Unwind_Reason_Code sendFrame(_Unwind_Context* context, void*) {
  if (!sendPc(_Unwind_GetIP(context))) return _URC_END_OF_STACK;
  g_lastFramePointer = _Unwind_GetGR(context, 6 /* rbp */);
  return _URC_NO_REASON;
}

// Whether `pc` lies in code of no file: the shader code compiled while the game runs.
bool inCompiledCode(uint64_t pc) {
  bool compiled = false;
  forEachMapLine([&](const MapLine& m) {
    if (pc < m.start || pc >= m.stop) return true;
    compiled = m.pathLength == 0 && m.executable;
    return false;
  });
  return compiled;
}

// The unwinder stops in the compiled shader code: its unwind information is registered
// with the compiler's own libraries only. That code keeps a frame pointer
// (platform/gfx/shader/compile.cpp), which leads to the return address into the shader
// runner that called it. The runner's own callers would need its registers at the call,
// which are not kept: the call stack ends there.
void sendTheCompiledCodesCaller() {
  loadMaps();
  uint64_t framePointer = g_lastFramePointer;
  for (int depth = 0; depth < 8 && inCompiledCode(g_lastPc); ++depth) {
    if (framePointer == 0 || (framePointer & 7) != 0) return;
    // Read directly: a bad frame pointer ends this copy, not the report.
    const uint64_t* frame = reinterpret_cast<const uint64_t*>(framePointer);
    const uint64_t caller = frame[1];
    framePointer = frame[0];
    if (!sendPc(caller)) return;
  }
}

// The frames of this thread's call stack (this handler's own first) into g_frames; how
// many.
int walkTheStack() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 0;
  const pid_t parent = getpid();
  const pid_t copy = _Fork();
  if (copy == 0) {
    // Faults here go to the default action (the handler's signals stay blocked): the copy
    // ends, and only it. It leaves no core (a copy of the whole game, in the game's
    // folder or where the system collects them) and is no crash of its own for the
    // system's crash records: not dumpable, before anything here can fault.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    close(ends[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    g_walkPipe = ends[1];
    g_walkSent = 0;
    _Unwind_Backtrace(&sendFrame, nullptr);
    sendTheCompiledCodesCaller();
    _exit(0);
  }
  close(ends[1]);
  if (copy < 0) {
    close(ends[0]);
    return 0;
  }
  size_t got = 0;
  char* into = reinterpret_cast<char*>(g_frames);
  const size_t room = sizeof g_frames;
  const long deadline = monotonicMs() + kWalkLimitMs;
  for (;;) {
    const long left = deadline - monotonicMs();
    if (left <= 0) break;
    pollfd ready{ends[0], POLLIN, 0};
    const int n = poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const ssize_t r = read(ends[0], into + got, room - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // the copy has ended (finished or faulted)
    got += static_cast<size_t>(r);
    if (got == room) break;
  }
  close(ends[0]);
  kill(copy, SIGKILL);  // nothing when it has ended; else it hangs
  reapBy(copy, deadline);
  return static_cast<int>(got / sizeof g_frames[0]);
}

void appendCallStack(uint16_t cs, uint64_t rip) {
  const int count = walkTheStack();
  // The unwinder walks from this handler through the signal frame; the faulting frame is
  // the one at the interrupted instruction pointer. When the walk did not get that far,
  // the call stack stays empty: the handler's own frames are not the program's.
  int first = count;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<uint64_t>(g_frames[i]) == rip) {
      first = i;
      break;
    }
  }
  loadMaps();
  int lines = 0;
  for (int i = first; i < count && lines < kMaxCallStackLines; ++i, ++lines) {
    const uint64_t pc = reinterpret_cast<uint64_t>(g_frames[i]);
    appendHexUpper(cs, 4);
    append(":");
    appendHexUpper(pc, 16);
    appendModule(pc);
    append("\r\n");
  }
}

bool writeLogFile() {
  const int fd = open("Error.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < g_reportLength) {
    const ssize_t r = write(fd, g_report + done, g_reportLength - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  close(fd);
  return done == g_reportLength;
}

// --- stopping the other threads ------------------------------------------------------
//
// Once the report is written, nothing else of the game may go on over what the fault
// may have corrupted: every other thread of the process is sent plat::parkSignal(),
// whose handler puts it to sleep for good (it wakes for no signal; the end of the
// process ends it). A thread that faults meanwhile parks the same way. The threads are
// listed from /proc/self/task, again until a pass finds none new (a thread may have
// been starting one), and each is waited for until it parked or ended.

constexpr int kMaxThreads = 4096;
pid_t g_signalled[kMaxThreads];
int g_signalledCount = 0;
std::atomic<pid_t> g_parked[kMaxThreads];
std::atomic<int> g_parkedCount{0};
// How long a signalled thread may take to park. One that blocks the signal never does;
// the box shows all the same.
constexpr long kParkLimitMs = 2000;

[[noreturn]] void parkThisThread() {
  const int at = g_parkedCount.fetch_add(1);
  if (at < kMaxThreads) g_parked[at].store(static_cast<pid_t>(syscall(SYS_gettid)));
  sigset_t every;
  sigfillset(&every);
  for (;;) sigsuspend(&every);
}

void onParkSignal(int) {
  // Only a crash under way parks a thread; the signal from anything else is passed over.
  if (g_owner.load() != 0) parkThisThread();
}

bool signalled(pid_t tid) {
  for (int i = 0; i < g_signalledCount; ++i)
    if (g_signalled[i] == tid) return true;
  return false;
}

bool parked(pid_t tid) {
  const int n = g_parkedCount.load() < kMaxThreads ? g_parkedCount.load() : kMaxThreads;
  for (int i = 0; i < n; ++i)
    if (g_parked[i].load() == tid) return true;
  return false;
}

// Sends the park signal to every thread listed that was not sent it yet; answers how
// many were.
int signalNewThreads(pid_t pid, pid_t self) {
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int sent = 0;
  alignas(8) char entries[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short length = 0;
      std::memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      at += length;
      pid_t tid = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
      if (tid <= 0 || tid == self || signalled(tid) || g_signalledCount == kMaxThreads) continue;
      if (syscall(SYS_tgkill, pid, tid, plat::parkSignal()) != 0) continue;  // it has ended
      g_signalled[g_signalledCount++] = tid;
      ++sent;
    }
  }
  close(fd);
  return sent;
}

void waitForParkedThreads(pid_t pid, long deadline) {
  for (;;) {
    bool waiting = false;
    for (int i = 0; i < g_signalledCount && !waiting; ++i) {
      const pid_t tid = g_signalled[i];
      waiting = !parked(tid) && syscall(SYS_tgkill, pid, tid, 0) == 0;
    }
    if (!waiting || monotonicMs() > deadline) return;
    const timespec step{0, 1000000};
    nanosleep(&step, nullptr);
  }
}

void stopOtherThreads() {
  const pid_t pid = getpid();
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  const long deadline = monotonicMs() + kParkLimitMs;
  while (signalNewThreads(pid, self) > 0) waitForParkedThreads(pid, deadline);
}

// --- the box -------------------------------------------------------------------------

// The box names the version, the fault and where the report is. The whole report (its
// registers, stack words and up to 99 frames) would make a box taller than a screen.
constexpr size_t kBoxTextMax = 8192;
constexpr size_t kBoxLineMax = 80;  // bytes of one line of the box
char g_boxText[kBoxTextMax];
size_t g_boxLength = 0;
char16_t g_boxWide[kBoxTextMax];  // the same text in UTF-16, for a box in this process

void boxAppend(const char* text, size_t n) {
  if (n > kBoxTextMax - 1 - g_boxLength) n = kBoxTextMax - 1 - g_boxLength;
  std::memcpy(g_boxText + g_boxLength, text, n);
  g_boxLength += n;
  g_boxText[g_boxLength] = '\0';
}
void boxAppend(const char* text) { boxAppend(text, std::strlen(text)); }

// A text on lines of at most kBoxLineMax bytes, broken where a UTF-8 character starts.
void boxAppendBroken(const char* text, size_t n) {
  while (n > kBoxLineMax) {
    size_t cut = kBoxLineMax;
    while (cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    boxAppend(text, cut);
    boxAppend("\n");
    text += cut;
    n -= cut;
  }
  boxAppend(text, n);
}

void buildBoxText(bool logWritten) {
  g_boxLength = 0;
  g_boxText[0] = '\0';
  size_t version = 0;
  while (g_version[version] != '\0' && g_version[version] != '\r' && g_version[version] != '\n') ++version;
  if (version > 0) {
    boxAppend(g_version, version < kBoxLineMax ? version : kBoxLineMax);
    boxAppend("\n");
  }
  boxAppend(g_report + g_faultLineStart, g_faultLineEnd - g_faultLineStart);
  boxAppend(logWritten ? "\n\nThe full report is in\n" : "\n\nThe report could not be written to\n");
  static char path[4096];
  const long got = syscall(SYS_getcwd, path, sizeof path - 16);
  size_t length = got > 0 ? std::strlen(path) : 0;
  if (length > 0 && path[length - 1] != '/') path[length++] = '/';
  std::memcpy(path + length, "Error.log", 10);
  boxAppendBroken(path, length + 9);
}

// UTF-8 to UTF-16 without allocating; a byte that starts no valid character stands for
// itself. `out` holds at least n units.
size_t utf8ToWide(const char* s, size_t n, char16_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t point = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : length == 4 ? c & 0x07 : c;
    if (length == 0 || i + length > n) length = 1, point = c;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) {
        length = 1, point = c;
        break;
      }
      point = (point << 6) | (d & 0x3F);
    }
    if (point >= 0x10000) {
      point -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (point >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(point);
    }
    i += length;
  }
  return o;
}

// A box in this process is not async-signal-safe: it allocates. After a fault inside the
// allocator (glibc aborts on a corrupted heap while it holds its arena lock) it would
// wait for that lock for ever. A timer ends the process with the report's exit code
// instead; a box here only logs and answers, which takes no time.
constexpr unsigned kBoxTimeLimitSeconds = 5;
volatile sig_atomic_t g_exitCode = 1;

void boxTimedOut(int) { _exit(g_exitCode); }

void armBoxTimer() {
  struct sigaction action {};
  action.sa_handler = &boxTimedOut;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  alarm(kBoxTimeLimitSeconds);
}

void showBoxHere() {
  const size_t n = utf8ToWide(g_boxText, g_boxLength, g_boxWide);
  plat::showMessageBox(nullptr, u"EXCEPTION OCCURED", std::u16string_view(g_boxWide, n), plat::MsgButtons::Ok);
}

// The box on the desktop is a process of its own: this program started again with
// kBoxSwitch, the text and the game's X window (decimal, 0 for none). Nothing of the
// crashed process is used there (its allocator may be locked, its display connection is
// its own and its threads are parked), it inherits no handle (the game's sockets, the
// display connection: nothing it could keep open), and it ends when this process ends,
// however that happens. It keeps its box above the game's window, which no longer
// answers the display. This process waits for the answer with calls that are all
// async-signal-safe; the box waits for the person as long as it takes.
constexpr char kBoxSwitch[] = "--orv-crash-box";

void closeHandlesFrom(int first) {
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
  rlimit limit{};
  const int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
  for (int fd = first; fd < last; ++fd) close(fd);
}

// Starts this program again with `argv` (argv[1] one of the switches below), in a child
// that inherits no handle and ends with this process; its id, or -1.
pid_t startOwnProgram(char* const argv[]) {
  static char self[] = "/proc/self/exe";
  const pid_t parent = getpid();
  const pid_t child = vfork();
  if (child == 0) {
    // Tied to this process; when it ended before the tie was made, nothing waits for
    // the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    closeHandlesFrom(3);
    execve(self, argv, environ);
    _exit(127);
  }
  return child;
}

// Waits for a child started above until it ends, or until `deadline` (monotonicMs; 0: as
// long as it takes), when it is killed and left to end by itself. True when it ran and
// ended; false when it could not be started (exit code 127) or was killed here.
bool waitForOwnProgram(pid_t child, long deadline) {
  int status = 0;
  pid_t ended;
  for (;;) {
    ended = waitpid(child, &status, deadline > 0 ? WNOHANG : 0);
    if (ended == 0) {
      if (monotonicMs() >= deadline) {
        kill(child, SIGKILL);
        reapBy(child, 0);
        return false;
      }
      const timespec step{0, 10000000};
      nanosleep(&step, nullptr);
      continue;
    }
    if (ended < 0 && errno == EINTR) continue;
    break;
  }
  // Without the status (children are not waited for here), it has ended all the same.
  return ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 127;
}

// The call stack of Error.log named from the program's debug information, by this
// program started again with kNamesSwitch: reading debug information allocates and
// reads files, which this process may no longer do. The named report replaces the file
// whole; when naming fails or takes too long, the file stays as written here. Naming the
// frames of the whole release client takes well under a second.
//
// Naming has its own limit, counted from before its start (the start itself waits for
// the new program's load), and never takes the box past the bound the crash path sets
// itself, counted from the fault: the walk's limit, the park's and naming's. Time the
// steps before took over theirs is taken from naming, and none is left, the frames keep
// their module+offset form. A naming process that is still there at its limit is killed
// and not waited for.
constexpr char kNamesSwitch[] = "--orv-crash-names";
constexpr long kNamingLimitMs = 10000;
constexpr long kBeforeTheBoxLimitMs = kWalkLimitMs + kParkLimitMs + kNamingLimitMs;
long g_faultAtMs = 0;

void nameTheCallStack() {
  const long now = monotonicMs();
  const long deadline = std::min(now + kNamingLimitMs, g_faultAtMs + kBeforeTheBoxLimitMs);
  if (deadline <= now) return;
  static char name[] = "orvessa";
  static char namesSwitch[sizeof kNamesSwitch];
  std::memcpy(namesSwitch, kNamesSwitch, sizeof kNamesSwitch);
  char* argv[] = {name, namesSwitch, nullptr};
  const pid_t child = startOwnProgram(argv);
  if (child > 0) waitForOwnProgram(child, deadline);
}

// True when the box process ran and ended (the box answered, or told on standard error
// where it could not be shown); false when it could not start.
bool showBoxInOwnProcess() {
  static char name[] = "orvessa";
  static char boxSwitch[sizeof kBoxSwitch];
  std::memcpy(boxSwitch, kBoxSwitch, sizeof kBoxSwitch);
  static char under[24];
  uint64_t window = plat::screenX11Window();
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + window % 10);
    window /= 10;
  } while (window != 0);
  for (int i = 0; i < n; ++i) under[i] = digits[n - 1 - i];
  under[n] = '\0';
  char* argv[] = {name, boxSwitch, g_boxText, under, nullptr};
  const pid_t child = startOwnProgram(argv);
  return child > 0 && waitForOwnProgram(child, 0);
}

// A crashed game still ends when it is told to (a logout, Ctrl+C in its terminal, its
// terminal closed), box or not: the signal's own default action ends the process with
// that signal's status, and the box process with it. The signal watcher that turns them
// into a closing window is parked; this thread, waiting for the box, takes them. One
// the window system took before (before the fault or while it was handled), whose close
// no main loop will carry out now, ends the game here, the report written.
void endOnTerminationSignals() {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigset_t these;
  sigemptyset(&these);
  for (int s : signals) {
    sigaction(s, &byDefault, nullptr);
    sigaddset(&these, s);
  }
  sigprocmask(SIG_UNBLOCK, &these, nullptr);
  if (const int taken = plat::closeSignalTaken()) raise(taken);
}

// The box process's own descendants (the desktop's box may fork a drawing child) end
// with it as well.
pid_t g_boxProcess = 0;
void endWithTheBoxProcess() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_boxProcess) _exit(1);
}

// Runs before every other initialiser of the program: started as the box, it shows the
// box and ends, and nothing of the game starts.
__attribute__((constructor(101))) void runAsCrashBox(int argc, char** argv, char**) {
  if (argc == 2 && std::strcmp(argv[1], kNamesSwitch) == 0) {
    servlib::nameCallStackInFile("Error.log", getppid());
    _exit(0);
  }
  if (argc != 4 || std::strcmp(argv[1], kBoxSwitch) != 0) return;
  g_boxProcess = getpid();
  pthread_atfork(nullptr, nullptr, &endWithTheBoxProcess);
  // The desktop has its own display mode again before the box shows: a game that
  // crashed in full screen at another mode cannot give it back itself.
  plat::restoreDisplayModesOf(getppid());
  plat::setDesktopBoxes(true);
  plat::MessageBoxRequest request;
  request.caption = u"EXCEPTION OCCURED";
  request.text = plat::utf8ToUtf16(argv[2]);
  request.buttons = plat::MsgButtons::Ok;
  {
    // The box stands in the middle of the game window's monitor from the first, and stays
    // above that window.
    const uint64_t game = std::strtoull(argv[3], nullptr, 10);
    plat::setBoxesOver(game);
    const plat::BoxAboveKeeper above("EXCEPTION OCCURED", game);
    plat::defaultMessageBox(request);
  }
  _exit(0);
}

}  // namespace

namespace servlib {

void set_crash_version_text(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n > kCrashVersionTextMax - 1) n = kCrashVersionTextMax - 1;
  std::memcpy(g_version, text, n);
  g_version[n] = '\0';
}

bool install_crash_handler() {
  if (plat::debuggerAttached()) return false;

  // The unwinder's first walk binds its functions; do that now, not inside the handler.
  _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);

  static bool altStackSet = false;
  if (!altStackSet) {
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
      stack_t stack{};
      stack.ss_sp = memory;
      stack.ss_size = kAltStackSize;
      altStackSet = sigaltstack(&stack, nullptr) == 0;
    }
  }

  struct sigaction park {};
  park.sa_handler = &onParkSignal;
  park.sa_flags = SA_ONSTACK;
  sigfillset(&park.sa_mask);
  sigaction(plat::parkSignal(), &park, nullptr);
  plat::acceptParkSignal();

  struct sigaction action {};
  action.sa_sigaction = &CrashHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  bool ok = true;
  for (int s : kSignals) ok = sigaction(s, &action, nullptr) == 0 && ok;
  return ok;
}

}  // namespace servlib

void CrashHandler(int signal, siginfo_t* info, void* context) {
  const int self = static_cast<int>(syscall(SYS_gettid));
  int expected = 0;
  if (!g_owner.compare_exchange_strong(expected, self)) {
    // A fault while making the report ends the process at once; a fault on another
    // thread parks it as the first fault parks every other thread.
    if (expected == self) _exit(128 + signal);
    parkThisThread();
  }

  g_faultAtMs = monotonicMs();
  feclearexcept(FE_ALL_EXCEPT);
  const auto* uc = static_cast<const ucontext_t*>(context);
  const greg_t* g = uc ? uc->uc_mcontext.gregs : nullptr;
  auto reg = [g](int index) -> uint64_t { return g ? static_cast<uint64_t>(g[index]) : 0; };
  const uint64_t rip = reg(REG_RIP);
  const uint64_t rsp = reg(REG_RSP);

  g_reportLength = 0;
  append(g_version);
  append("\r\n");
  g_faultLineStart = g_reportLength;
  append(faultName(signal, info, rsp));
  append(" AT LOCATION 0x");
  appendHexUpper(rip);
  g_faultLineEnd = g_reportLength;

  if (g) {
    const uint64_t csgsfs = reg(REG_CSGSFS);
    const uint16_t cs = static_cast<uint16_t>(csgsfs);
    const uint16_t gs = static_cast<uint16_t>(csgsfs >> 16);
    const uint16_t fs = static_cast<uint16_t>(csgsfs >> 32);
    // The kernel saves SS in the top word when it says so; otherwise it is the same
    // flat user segment the handler runs with.
    const uint16_t ss = (uc->uc_flags & 0x2 /* UC_SIGCONTEXT_SS */) != 0
                            ? static_cast<uint16_t>(csgsfs >> 48)
                            : readSs();

    append("\r\n\r\nRegisters:\r\n");
    appendRegister("RAX=", reg(REG_RAX));
    appendSegment("  CS=", cs);
    appendRegister("  RIP=", rip);
    appendRegister("  EFLAGS=", reg(REG_EFL));
    appendRegister("\r\nRBX=", reg(REG_RBX));
    appendSegment("  SS=", ss);
    appendRegister("  RSP=", rsp);
    appendRegister("  RBP=", reg(REG_RBP));
    appendRegister("\r\nRCX=", reg(REG_RCX));
    appendSegment("  DS=", readDs());
    appendRegister("  RSI=", reg(REG_RSI));
    appendSegment("  FS=", fs);
    appendRegister("\r\nRDX=", reg(REG_RDX));
    appendSegment("  ES=", readEs());
    appendRegister("  RDI=", reg(REG_RDI));
    appendSegment("  GS=", gs);
    appendRegister("\r\nR8=", reg(REG_R8));
    appendRegister("  R9=", reg(REG_R9));
    appendRegister("  R10=", reg(REG_R10));
    appendRegister("  R11=", reg(REG_R11));
    appendRegister("  R12=", reg(REG_R12));
    appendRegister("  R13=", reg(REG_R13));
    appendRegister("  R14=", reg(REG_R14));
    appendRegister("  R15=", reg(REG_R15));

    append("\r\n\r\nBytes at CS::EIP:\r\n");
    for (int i = 0; i < 16; ++i) {
      uint8_t byte = 0;
      if (readMemory(rip + static_cast<uint64_t>(i), &byte, 1)) {
        appendHexFixed(byte, 2);
      } else {
        append("??");
      }
      append(" ");
    }

    append("\r\n\r\nStack dump:\r\n");
    for (int i = 0; i < 32; ++i) {
      uint64_t word = 0;
      if (readMemory(rsp + static_cast<uint64_t>(i) * 8, &word, sizeof word)) {
        appendHexFixed(word, 16);
      } else {
        append("????????????????");
      }
      append(i % 8 == 7 ? "\r\n" : " ");
    }

    append("\r\nCall stack:\r\n");
    appendCallStack(cs, rip);
  }

  const bool logWritten = writeLogFile();
  // Nothing of the game goes on: no frame, sound, message or file more. Then its
  // connections end, before any box: its server sees the player gone now, not when
  // someone answers, and no thread is left to react to that.
  stopOtherThreads();
  plat::shutDownOpenSockets();
  // No grab of the game's outlives it: the desktop's pointer and keyboard are free for
  // the box and every other program (a button or key held at the fault, the camera
  // being turned, a full-screen keyboard grab).
  if (plat::screenX11Window() != 0) plat::releaseDisplayGrabs();
  endOnTerminationSignals();
  g_exitCode = 128 + signal;
  if (logWritten) nameTheCallStack();
  buildBoxText(logWritten);
  if (plat::desktopBoxes()) {
    if (showBoxInOwnProcess()) _exit(128 + signal);
    // No box process: the box is answered as headless, never drawn from here.
    plat::setDesktopBoxes(false);
  }
  armBoxTimer();
  showBoxHere();
  _exit(128 + signal);
}
