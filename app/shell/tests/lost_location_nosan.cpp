// The server sends the character to locations the data folder cannot give: an id that
// neither the folder nor the game tables know, the sample location whose file was left
// out (its id known to the tables), a file cut in half and one of random bytes. Each time
// the client shows the error window with the location's id, ends the session and, at its
// "ok", shows the log-in window again; the program runs on. The next log-in enters the
// world, and the client ends with status 0 at the close. Every file that should have been
// there is named once, however often it was asked for; the unknown id names nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "net/link/message_ids.h"

namespace {

using namespace wholeclient;

// What the server's record tells of each world connection: the message ids received,
// and whether it was closed.
struct ConnectionRecord {
  std::set<unsigned> received;
  bool closed = false;
};
std::map<std::string, ConnectionRecord> worldConnections(const std::string& record) {
  std::map<std::string, ConnectionRecord> connections;
  for (const sampleserver::WorldEvent& e : sampleserver::worldEvents(readFile(record))) {
    ConnectionRecord& c = connections[e.connection];
    if (e.kind == "closed") c.closed = true;
    else if (e.kind == "recv") c.received.insert(e.id);
  }
  return connections;
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(WholeClient, ALocationThatCannotBeEnteredLeadsBackToTheLogIn) {
  // The world at last is location 77: the sample location's file (and its mini map) under
  // an id of its own, since the sample's own file is one of those left out.
  struct Lost {
    std::uint32_t id;
    const char* named;  // the file named for it, or null
  };
  const Lost lost[] = {
      {404, nullptr},            // neither the folder nor the tables know it
      {1, "locations/1.loc"},    // the tables' location, its file left out
      {2, "locations/2.loc"},    // cut in half
      {3, "locations/3.loc"},    // random bytes
      {1, "locations/1.loc"},    // asked for again: not named again
  };
  constexpr std::uint32_t kWorld = 77;
  std::string ids;
  for (const Lost& l : lost) ids += std::to_string(l.id) + ",";
  ids += std::to_string(kWorld);
  const std::string record = "lost_location.record";
  SampleServer server(record, 0, {"--first-locations", ids});
  ASSERT_GT(server.port, 0) << server.firstLine;

  // The sample folder with its location 1 left out of the loose folder and the archive
  // set alike; the others are loose files beside it.
  const fs::path source = clientFolder("lost_location_source");
  const fs::path dir = fs::current_path() / "lost_location";
  const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py --login-port " +
                              std::to_string(server.port) + " '" + source.string() + "' '" + dir.string() +
                              "' locations/1.loc missing";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string whole = bytesOf(source / "data/locations/1.loc");
  ASSERT_GT(whole.size(), 100u);
  std::string noise(whole.size(), '\0');
  std::mt19937 random(180);
  for (char& c : noise) c = char(random() & 0xFF);
  const fs::path locations = dir / "data/locations";
  ASSERT_FALSE(fs::exists(locations / "1.loc"));
  writeBytes(locations / "2.loc", whole.substr(0, whole.size() / 2));
  writeBytes(locations / "3.loc", noise);
  writeBytes(locations / (std::to_string(kWorld) + ".loc"), whole);
  fs::copy_file(source / "data/ui/minimap/1.png", dir / "data/ui/minimap" / (std::to_string(kWorld) + ".png"));
  std::ofstream(dir / "config.txt") << "shadows = false\r\n";

  // Each lost location: its error window, then the log-in window at "ok", then a log-in
  // with the account the window keeps.
  std::string steps = kSampleServerLogIn;
  int frame = 20;
  for (std::size_t i = 0; i < std::size(lost); ++i) {
    const std::string f = std::to_string(frame++);
    steps += f + " wait error/ok\n" + f + " dump\n" + f + " click error/ok\n" + f + " wait login/ok\n" + f +
             " dump\n" + f + " click login/ok\n";
  }
  steps += std::to_string(frame) + " world 20\n" + std::to_string(frame) + " dump\n" + std::to_string(frame + 1) +
           " end\n";
  const ClientRun run = runScript(dir, "lost_location", steps, 12000, {{"ORV_DRIVER_SCREEN", "800x600"}}, true);

  std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 2 + 2 * std::size(lost) + 1) << run.out << run.err;
  for (std::size_t i = 0; i < std::size(lost); ++i) {
    SCOPED_TRACE("location " + std::to_string(lost[i].id) + ", entry " + std::to_string(i));
    const std::vector<Shown>& error = seen[2 + 2 * i];
    const Shown* text = findShown(error, "error", "text");
    ASSERT_NE(text, nullptr) << run.out;
    EXPECT_EQ(text->text, "Локация " + std::to_string(lost[i].id) + " не найдена или доступ запрещен");
    // The session is over: nothing of the game or of the way in stays up behind it.
    EXPECT_EQ(findForm(error, "loading"), nullptr);
    EXPECT_EQ(findForm(error, "login"), nullptr);
    const std::vector<Shown>& login = seen[3 + 2 * i];
    EXPECT_NE(findShown(login, "login", "ok"), nullptr);
    EXPECT_EQ(findForm(login, "error"), nullptr);
  }
  EXPECT_NE(run.out.find("world " + std::to_string(kWorld) + " "), std::string::npos) << run.out;
  EXPECT_NE(findForm(seen.back(), "charInfo"), nullptr) << "the world's own windows";

  // Named once each in the damaged-data form, the unknown id not at all (nothing else
  // named); no box, no end.
  std::set<std::string> files;
  for (const Lost& l : lost)
    if (l.named) files.insert(l.named);
  for (const std::string& file : files)
    EXPECT_EQ(count(run.err, "warning: damaged input in " + file + ": "), 1) << file << "\n" << run.err;
  EXPECT_EQ(count(run.err, "warning: damaged input in "), int(files.size())) << run.err;
  EXPECT_EQ(run.err.find("404"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("[box]"), std::string::npos) << run.err;

  // One world connection per entry: the server heard "ready" only on the world's, and
  // the client said goodbye on each of the others, which then closed.
  EXPECT_EQ(server.stop(), 0);
  const std::map<std::string, ConnectionRecord> connections = worldConnections(record);
  EXPECT_EQ(connections.size(), std::size(lost) + 1) << readFile(record);
  int ready = 0;
  for (const auto& [name, c] : connections) {
    SCOPED_TRACE(name);
    if (c.received.count(CA_LOCATION_READY)) {
      ++ready;
      continue;
    }
    EXPECT_EQ(c.received.count(CQ_LOGIN_CLOSE), 1u);
    EXPECT_TRUE(c.closed);
  }
  EXPECT_EQ(ready, 1) << readFile(record);
  if (!HasFailure()) {
    fs::remove_all(dir);
    fs::remove_all(source);
  }
}

}  // namespace
