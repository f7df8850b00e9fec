// The project's sample game server started for a test or a benchmark, without the test
// framework, so that programs of either kind share it.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/link/tests/python.h"

namespace sampleserver {

// The sample game server that `make run` starts (server/sample_server.py), on a free
// port, its wolf stepping every tenth of a second, its received messages in `record` when
// one is named, a slain wolf back after `respawnSeconds` when that is given, and the
// options `more` after those; stop() ends it by SIGTERM as run-client does.
class SampleServer {
 public:
  explicit SampleServer(const std::string& record = std::string(), double respawnSeconds = 0,
                        const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--port", "0", "--move-seconds", "0.1"};
    if (!record.empty()) args.insert(args.end(), {"--record", record});
    if (respawnSeconds > 0) args.insert(args.end(), {"--respawn-seconds", std::to_string(respawnSeconds)});
    args.insert(args.end(), more.begin(), more.end());
    int out = -1;
    pid_ = linktest::StartPythonScript(std::string(ORV_SOURCE_DIR) + "/server/sample_server.py", args, &out);
    if (out < 0) return;
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    firstLine = line;
    const std::size_t colon = line.find("127.0.0.1:");
    if (colon != std::string::npos) port = std::atoi(line.c_str() + colon + 10);
  }
  ~SampleServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // SIGTERM, then the exit status (-1 when it did not end within five seconds).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
    }
    return -1;
  }
  SampleServer(const SampleServer&) = delete;
  SampleServer& operator=(const SampleServer&) = delete;

  std::string firstLine;
  int port = 0;

 private:
  pid_t pid_ = -1;
};

// A line of the server's record about a world connection: what happened ("recv",
// "closed", ...), on which connection ("world <n>"), and for a message received its id and
// its payload in hex (empty when it had none).
struct WorldEvent {
  std::string kind, connection;
  unsigned id = 0;
  std::string payload;
};

// The world connections' lines of a record's text, in order.
inline std::vector<WorldEvent> worldEvents(const std::string& record) {
  std::vector<WorldEvent> events;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, role, number;
    if (!(words >> kind >> role >> number) || role.rfind("world", 0) != 0) continue;
    WorldEvent event;
    event.kind = kind;
    event.connection = role + " " + number;
    if (kind == "recv") words >> event.id >> event.payload;
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace sampleserver
