// The size-class allocator installed as the program's operator new / delete.
//
// Whole-program leak checks run in a child: this executable started again with
// ORV_MEMORY_CHILD naming a scenario. The scenario runs from a constructor that comes
// before every ordinary static initialiser of the executable, so none of the test
// framework's blocks exist yet and the check sees only what the scenario (and the C++
// runtime) allocated.
#include <gtest/gtest.h>
#include <spawn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/memory/heap.h"
#include "core/memory/small_alloc.h"

extern char** environ;

namespace {

std::uint32_t headerOf(const void* p) {
  // The header lies before the block; hide the block's known size from the optimiser.
  asm volatile("" : "+r"(p));
  std::uint32_t h;
  std::memcpy(&h, static_cast<const char*>(p) - 4, 4);
  return h;
}

bool aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }

// ---- child scenarios -------------------------------------------------------------------

void* volatile g_kept = nullptr;

void useContainers() {
  std::vector<std::string> words;
  for (int i = 0; i < 500; ++i) words.push_back("a string long enough for the heap " + std::to_string(i));
  std::map<int, std::u16string> table;
  for (int i = 0; i < 300; ++i) table[i] = u"wide text that does not fit inline";
  std::vector<char> big(100000, 'x');
  auto owned = std::make_unique<double[]>(5000);
  owned[10] = big[7];
}

int reportCheck(const char* label) {
  const bool clean = MemCheckLeaksAndReport();
  std::printf("%s=%d\n", label, clean ? 1 : 0);
  std::fflush(stdout);
  return clean ? 0 : 1;
}

// Exit-time order of the program: the singleton tear-down ends with the leak check, and
// destructors registered earlier run after it and may still release blocks.
void lateDestructor() {
  delete static_cast<int*>(g_kept);
  g_kept = nullptr;
  void* more = ::operator new(48);
  ::operator delete(more);
  std::printf("after=%d\n", MemCheckLeaks() ? 1 : 0);
  std::fflush(stdout);
}
void singletonTearDown() { reportCheck("check"); }

// After MemKeepFreedMemory: a 2 MiB block and forty large blocks of the program's
// operator new (200,000 bytes each: by default the C library maps each one of its own)
// come from the heap, not from mappings ("mapped"), and freeing them all leaves the heap
// as large as it was with them ("kept"; the C library trims its top otherwise).
void keptAfterFree() {
  MemKeepFreedMemory();
  const struct mallinfo2 before = mallinfo2();
  void* big = MemAlloc(2 << 20);
  std::vector<void*> blocks;
  blocks.reserve(40);
  for (int i = 0; i < 40; ++i) blocks.push_back(::operator new(200000));
  const struct mallinfo2 holding = mallinfo2();
  for (void* b : blocks) ::operator delete(b);
  MemFree(big);
  const struct mallinfo2 after = mallinfo2();
  std::printf("mapped=%d kept=%d\n", int(holding.hblks - before.hblks), after.arena >= holding.arena ? 1 : 0);
}

__attribute__((constructor(101))) void runChildScenario() {
  const char* scenario = std::getenv("ORV_MEMORY_CHILD");
  if (!scenario) return;
  int code = 0;
  if (std::strcmp(scenario, "clean") == 0) {
    useContainers();
    code = reportCheck("check");
  } else if (std::strcmp(scenario, "leak_small") == 0) {
    useContainers();
    g_kept = new int(5);
    code = reportCheck("check");
  } else if (std::strcmp(scenario, "leak_large") == 0) {
    g_kept = new char[100000];
    code = reportCheck("check");
  } else if (std::strcmp(scenario, "freed_memory_kept") == 0) {
    keptAfterFree();
  } else if (std::strcmp(scenario, "release_after_check") == 0) {
    useContainers();
    g_kept = new int(7);
    std::atexit(lateDestructor);
    std::atexit(singletonTearDown);
    std::exit(0);
  } else {
    code = 99;
  }
  std::fflush(stdout);
  _exit(code);
}

struct ChildResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

ChildResult runChild(const char* scenario) {
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ORV_MEMORY_CHILD=", 17) != 0) env.emplace_back(*e);
  env.push_back(std::string("ORV_MEMORY_CHILD=") + scenario);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(got));
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(fds[0]);
  return r;
}

// ---- tests -----------------------------------------------------------------------------

TEST(OperatorNewTest, SmallRequestsComeFromTheSizeClasses) {
  for (std::size_t n : {0u, 1u, 4u, 29u, 100u, 1000u, 16380u}) {
    void* p = ::operator new(n);
    EXPECT_TRUE(aligned16(p)) << n;
    EXPECT_NE(headerOf(p), 0u) << n;
    EXPECT_EQ(MemBlockSize(p), SmallClassStride(SmallClassOf(n)) - 4) << n;
    ::operator delete(p);
  }
  char* arr = new char[29];
  EXPECT_EQ(MemBlockSize(arr), SmallClassStride(SmallClassOf(29)) - 4);
  delete[] arr;

  struct alignas(16) Matrix {
    float m[16];
  };
  std::vector<std::unique_ptr<Matrix>> ms;
  for (int i = 0; i < 20; ++i) {
    ms.push_back(std::make_unique<Matrix>());
    EXPECT_TRUE(aligned16(ms.back().get()));
  }
}

TEST(OperatorNewTest, AllocationCallsAreCounted) {
  const std::uint64_t start = MemAllocCalls();
  for (std::size_t n : {std::size_t{1}, std::size_t{100}, kSmallMaxRequest + 1}) ::operator delete(::operator new(n));
  char* volatile kept = new char[7];  // volatile: the compiler may not elide the pair
  delete[] kept;
  EXPECT_EQ(MemAllocCalls() - start, 4u);
}

TEST(OperatorNewTest, LargeRequestsAndExhaustion) {
  void* p = ::operator new(kSmallMaxRequest + 1);
  EXPECT_EQ(headerOf(p), 0u);
  EXPECT_GE(MemBlockSize(p), kSmallMaxRequest + 1);
  const std::size_t largeBefore = SmallGetStats().largeCount;
  ::operator delete(p);
  EXPECT_EQ(SmallGetStats().largeCount, largeBefore - 1);

  EXPECT_THROW(
      {
        void* q = ::operator new(std::size_t{0xFFFFFFFF});
        ::operator delete(q);
      },
      std::bad_alloc);
  void* q = ::operator new(std::size_t{0xFFFFFFFF}, std::nothrow);
  EXPECT_EQ(q, nullptr);
  ::operator delete(nullptr);
}

TEST(OperatorNewTest, RenewKeepsOrGrows) {
  auto* p = static_cast<char*>(MemRenew(nullptr, 100));
  const std::size_t usable = MemBlockSize(p);
  std::memset(p, 0x42, usable);
  EXPECT_EQ(MemRenew(p, usable), p);
  auto* q = static_cast<char*>(MemRenew(p, usable + 1));
  EXPECT_NE(q, p);
  EXPECT_GE(MemBlockSize(q), usable + 1);
  for (std::size_t i = 0; i < usable; ++i) ASSERT_EQ(q[i], 0x42);
  EXPECT_THROW(MemRenew(q, SIZE_MAX), std::bad_alloc);
  EXPECT_EQ(q[0], 0x42);
  ::operator delete(q);
}

TEST(WholeProgramLeakCheckTest, ChildProcesses) {
  struct Case {
    const char* scenario;
    int exitCode;
    std::vector<const char*> lines;  // expected in the output
    bool box;
  };
  const Case cases[] = {
      {"clean", 0, {"check=1"}, false},
      {"leak_small", 1, {"check=0"}, true},
      {"leak_large", 1, {"check=0"}, true},
      // The late release after a failed check is harmless, and with it every block is back.
      {"release_after_check", 0, {"check=0", "after=1"}, true},
      {"freed_memory_kept", 0, {"mapped=0 kept=1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const ChildResult r = runChild(c.scenario);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    for (const char* line : c.lines) EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    const bool box = r.output.find("MB Allocator: Memory leak detected!") != std::string::npos;
    EXPECT_EQ(box, c.box) << r.output;
  }
}

}  // namespace
