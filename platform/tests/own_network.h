// A network of a test case's own, for the cases whose port the client fixes (the login
// switch's 8080, a host-only address's port 80): any program on the machine may hold
// such a port (the sample server of `make run` holds 8080), so the case runs again in a
// child process of the same test program that has left the machine's network for a new
// network namespace, with nothing in it but its own loopback interface.
//
// The child enters the namespace as root does (CLONE_NEWNET); where that is refused, as
// for a user without privileges, through a user namespace of its own in which it is root
// (CLONE_NEWUSER as well), which lets it bring its loopback up and bind ports below 1024
// there. Where neither is allowed the case fails with the reason: it never passes
// without having run.
#pragma once
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace orv_test {

// Names the case the child runs, the network it left and the descriptor on which it says
// that the case has begun: "<suite>.<case> <inode> <descriptor>".
inline constexpr const char* kOwnNetworkVariable = "ORV_OWN_NETWORK";

namespace own_network_detail {

inline std::string currentCase() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

inline unsigned long long networkInode() {
  struct stat s {};
  return ::stat("/proc/self/ns/net", &s) == 0 ? static_cast<unsigned long long>(s.st_ino) : 0;
}

// What the child failed at before it could run the case, sent up a pipe that closes
// without a word when the case's program starts.
struct Failure {
  int step;
  int error;
};

inline const char* stepName(int step) {
  static const char* const names[] = {
      "entering a network namespace (as root, and through a user namespace of its own)",
      "mapping the user to root in its user namespace",
      "bringing its loopback interface up",
      "starting the test program again",
  };
  return step >= 0 && step < 4 ? names[step] : "an unknown step";
}

inline bool writeFile(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t length = static_cast<ssize_t>(std::strlen(text));
  const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
  ::close(fd);
  return written;
}

}  // namespace own_network_detail

// Called first in a test case. In the child, whose network is its own, true: the case
// goes on there. Otherwise runs the case in that child, adds to the current test why it
// failed there (its own output shows what) or why no child could have a network of its
// own, and returns false: the case has run, and ends here.
inline bool inOwnNetwork() {
  namespace d = own_network_detail;
  const std::string name = d::currentCase();
  const unsigned long long outside = d::networkInode();
  if (const char* marker = std::getenv(kOwnNetworkVariable)) {
    char markedCase[512] = {};
    unsigned long long left = 0;
    int begun = -1;
    if (std::sscanf(marker, "%511s %llu %d", markedCase, &left, &begun) == 3 && name == markedCase) {
      [[maybe_unused]] const ssize_t n = ::write(begun, "r", 1);
      ::close(begun);
      EXPECT_NE(outside, left) << "the child is still in the network it was to leave";
      return true;
    }
  }

  // Everything the child uses is made before the fork: after it, in a process that may
  // have other threads, the child calls nothing but the system.
  int report[2], begun[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the child of " << name << ": " << std::strerror(errno);
    return false;
  }
  if (::pipe2(begun, O_CLOEXEC | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "no pipe for the child of " << name << ": " << std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  const std::string filter = "--gtest_filter=" + name;
  const std::string marker =
      std::string(kOwnNetworkVariable) + "=" + name + " " + std::to_string(outside) + " " + std::to_string(begun[1]);
  const char* argv[] = {"test-in-own-network", filter.c_str(), nullptr};
  std::vector<const char*> envp;
  for (char** e = environ; *e; ++e) {
    // The child runs the one case, whole, and writes no report over the parent's, nor
    // the premature-exit file the parent removes when it has run all its cases.
    static const char* const dropped[] = {"ORV_OWN_NETWORK=", "GTEST_FILTER=", "GTEST_OUTPUT=",
                                          "GTEST_SHARD_INDEX=", "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_STATUS_FILE=",
                                          "TEST_PREMATURE_EXIT_FILE="};
    bool keep = true;
    for (const char* prefix : dropped) keep = keep && std::strncmp(*e, prefix, std::strlen(prefix)) != 0;
    if (keep) envp.push_back(*e);
  }
  envp.push_back(marker.c_str());
  envp.push_back(nullptr);
  const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
  const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);

  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    for (int fd : {report[0], report[1], begun[0], begun[1]}) ::close(fd);
    ADD_FAILURE() << "no child for " << name << ": " << std::strerror(errno);
    return false;
  }
  if (child == 0) {
    auto fail = [&](int step) {
      const d::Failure f{step, errno};
      [[maybe_unused]] const ssize_t n = ::write(report[1], &f, sizeof f);
      ::_exit(127);
    };
    if (::unshare(CLONE_NEWNET) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) fail(0);
      if (!d::writeFile("/proc/self/setgroups", "deny") || !d::writeFile("/proc/self/uid_map", uidMap.c_str()) ||
          !d::writeFile("/proc/self/gid_map", gidMap.c_str()))
        fail(1);
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &loopback) != 0) fail(2);
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &loopback) != 0) fail(2);
    ::close(s);
    // The case's program keeps this end, to say that the case has begun.
    if (::fcntl(begun[1], F_SETFD, 0) != 0) fail(3);
    ::execve("/proc/self/exe", const_cast<char**>(argv), const_cast<char**>(envp.data()));
    fail(3);
  }
  ::close(report[1]);
  ::close(begun[1]);
  d::Failure failure{-1, 0};
  ssize_t got;
  do got = ::read(report[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  char word = 0;
  const bool caseBegun = ::read(begun[0], &word, 1) == 1;
  ::close(begun[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    ADD_FAILURE() << name << " needs a network of its own and got none: " << d::stepName(failure.step) << " failed: "
                  << std::strerror(failure.error);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << name << " failed in its own network (the child's output is above): "
                  << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status)));
  } else if (!caseBegun) {
    ADD_FAILURE() << "the child's test program ran no case named " << name;
  }
  return false;
}

}  // namespace orv_test
