// The servers of the way into the game on loopback (road_server.py): a login server and
// a connect server per world behind the link's key exchange, started from a scenario of
// accounts and worlds, keeping a record of every message they receive. Any test program
// can use it: it needs the source tree (ORV_SOURCE_DIR) and python3, nothing else.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/link/tests/python.h"

extern char** environ;

namespace linktest {

struct RoadCharacter {
  std::string name;  // UTF-8
  int classId = 1;
  int sex = 0;
  int level = 1;
  int location = 1;
};

struct RoadAccount {
  std::string name;    // UTF-8, as the client sends it
  std::string digest;  // the password digest the servers expect
  int lastWorld = 0;
  std::string preferred;     // dotted address of the connect server to try first
  std::int64_t premiumEnd = 0;
  std::vector<int> queue;    // queue positions sent before the character list
  std::vector<std::optional<RoadCharacter>> slots = std::vector<std::optional<RoadCharacter>>(5);
};

struct RoadWorld {
  int id = 1;
  std::string name;  // UTF-8
  int load = 0;
  int servers = 1;  // live connect servers
  int refused = 0;  // records at a port that refuses, listed before the live ones
};

struct RoadScenario {
  std::vector<RoadAccount> accounts;
  std::vector<RoadWorld> worlds;
  bool closeAfterError = true;  // a connection ends right after SA_ERROR
  // False: the login server answers a known account whatever its digest, and the
  // connect server is the one to refuse a wrong one.
  bool loginChecksDigest = true;
  std::vector<std::string> takenNames;
  int location = 1;

  std::string json() const {
    std::ostringstream o;
    o << "{\"closeAfterError\":" << (closeAfterError ? "true" : "false")
      << ",\"loginChecksDigest\":" << (loginChecksDigest ? "true" : "false") << ",\"location\":" << location
      << ",\"takenNames\":[";
    for (size_t i = 0; i < takenNames.size(); ++i) o << (i ? "," : "") << quoted(takenNames[i]);
    o << "],\"worlds\":[";
    for (size_t i = 0; i < worlds.size(); ++i) {
      const RoadWorld& w = worlds[i];
      o << (i ? "," : "") << "{\"id\":" << w.id << ",\"name\":" << quoted(w.name) << ",\"load\":" << w.load
        << ",\"servers\":" << w.servers << ",\"refused\":" << w.refused << "}";
    }
    o << "],\"accounts\":{";
    for (size_t i = 0; i < accounts.size(); ++i) {
      const RoadAccount& a = accounts[i];
      o << (i ? "," : "") << quoted(a.name) << ":{\"digest\":" << quoted(a.digest) << ",\"lastWorld\":" << a.lastWorld
        << ",\"premiumEnd\":" << a.premiumEnd;
      if (!a.preferred.empty()) o << ",\"preferred\":" << quoted(a.preferred);
      o << ",\"queue\":[";
      for (size_t k = 0; k < a.queue.size(); ++k) o << (k ? "," : "") << a.queue[k];
      o << "],\"slots\":[";
      for (size_t k = 0; k < a.slots.size(); ++k) {
        o << (k ? "," : "");
        if (!a.slots[k]) {
          o << "null";
          continue;
        }
        const RoadCharacter& c = *a.slots[k];
        o << "{\"name\":" << quoted(c.name) << ",\"class\":" << c.classId << ",\"sex\":" << c.sex
          << ",\"level\":" << c.level << ",\"location\":" << c.location << "}";
      }
      o << "]}";
    }
    o << "}}";
    return o.str();
  }

  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }
};

// One line of the servers' record.
struct RoadEvent {
  std::string kind;  // "recv", "open" or "closed"
  std::string role;  // "login" or "world<id>.<server>"
  int connection = -1;
  std::uint16_t id = 0;              // recv only
  std::vector<std::uint8_t> payload;  // recv only
};

class RoadServer {
 public:
  // The servers end by themselves after timeoutSeconds, whatever the test does.
  explicit RoadServer(const RoadScenario& scenario, int timeoutSeconds = 120) {
    static int s_count = 0;
    const std::string stem = "road." + std::to_string(::getpid()) + "." + std::to_string(s_count++);
    scenarioPath_ = stem + ".json";
    recordPath_ = stem + ".record";
    std::ofstream(scenarioPath_) << scenario.json();
    std::ofstream(recordPath_).close();
    int out = -1;
    pid_ = StartPythonScript(std::string(ORV_SOURCE_DIR) + "/net/link/tests/road_server.py",
                             {"--scenario", scenarioPath_, "--record", recordPath_, "--timeout",
                              std::to_string(timeoutSeconds)},
                             &out);
    if (pid_ > 0) readPorts(out);
    if (out >= 0) ::close(out);
  }
  ~RoadServer() {
    if (pid_ <= 0) return;
    send("quit");
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RoadServer(const RoadServer&) = delete;
  RoadServer& operator=(const RoadServer&) = delete;

  // False when the servers did not come up.
  bool started() const { return loginPort_ != 0; }
  std::uint16_t loginPort() const { return loginPort_; }
  // The live connect servers of the scenario's worlds, in its order.
  const std::vector<std::uint16_t>& worldPorts() const { return worldPorts_; }
  // A loopback port where connections are refused.
  std::uint16_t refusedPort() const { return refusedPort_; }

  // A control command (see road_server.py); true once the servers carried it out.
  bool control(const std::string& command) const { return send(command) == "ok"; }

  // Everything recorded so far.
  std::vector<RoadEvent> record() const {
    std::vector<RoadEvent> events;
    std::ifstream in(recordPath_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      RoadEvent e;
      fields >> e.kind >> e.role >> e.connection;
      if (e.kind == "recv") {
        unsigned id = 0;
        std::string hex;
        fields >> id >> hex;
        e.id = static_cast<std::uint16_t>(id);
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
          e.payload.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      if (!fields.fail()) events.push_back(std::move(e));
    }
    return events;
  }
  // The ids received, in order, by the roles starting with the prefix ("" for all,
  // "login", "world").
  std::vector<std::uint16_t> received(const std::string& rolePrefix = "") const {
    std::vector<std::uint16_t> ids;
    for (const RoadEvent& e : record())
      if (e.kind == "recv" && e.role.compare(0, rolePrefix.size(), rolePrefix) == 0) ids.push_back(e.id);
    return ids;
  }
  // The last message of that id received, if any.
  std::optional<RoadEvent> last(std::uint16_t id) const {
    std::optional<RoadEvent> found;
    for (RoadEvent& e : record())
      if (e.kind == "recv" && e.id == id) found = std::move(e);
    return found;
  }

 private:
  void readPorts(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    std::istringstream in(line);
    std::vector<int> ports;
    for (int p; in >> p;) ports.push_back(p);
    if (ports.size() < 3) return;
    loginPort_ = static_cast<std::uint16_t>(ports[0]);
    controlPort_ = static_cast<std::uint16_t>(ports[1]);
    refusedPort_ = static_cast<std::uint16_t>(ports.back());
    for (size_t i = 2; i + 1 < ports.size(); ++i) worldPorts_.push_back(static_cast<std::uint16_t>(ports[i]));
  }

  // Sends one command on a connection of its own and returns the answer line.
  std::string send(const std::string& command) const {
    if (controlPort_ == 0) return {};
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(controlPort_);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string line = command + "\n";
      if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
      }
    }
    ::close(fd);
    return answer;
  }

  pid_t pid_ = -1;
  std::string scenarioPath_;
  std::string recordPath_;
  std::uint16_t loginPort_ = 0;
  std::uint16_t controlPort_ = 0;
  std::uint16_t refusedPort_ = 0;
  std::vector<std::uint16_t> worldPorts_;
};

}  // namespace linktest
