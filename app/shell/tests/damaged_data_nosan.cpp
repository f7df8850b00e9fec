// The whole client on damaged copies of the sample data folder, as a user's disk or a bad
// patch leaves one: each file the first windows need left out, cut in half and filled
// with random bytes, a parameter text with a value of the wrong shape, an interface script
// that does not compile (app/shell/tests/damaged_folder.py). For each, the client names the
// file once through the damaged-input warning, goes on where it can and says so in the
// error box and ends with a failure status where it cannot (no login window to show),
// never crashes or hangs, and keeps the player's data: the settings file is written as at
// any close, an earlier chat log stays as it was. On a desktop the files it plays on
// without are named in the damaged-data box.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"

namespace {

using namespace wholeclient;

TEST(DamagedDataFolder, EachFileIsNamedOnceAndThePlayersDataIsKept) {
  const fs::path source = clientFolder("damaged_source");
  // The player's settings (the agreement accepted, so that the login window comes
  // first, and one setting of their own) and a chat log saved in an earlier session.
  const std::string accepted = "protocolVersion = 110\r\nshadows = false\r\n";
  const std::string chatLog = "<HTML><BODY>an earlier session</BODY></HTML>\n";
  const fs::path logFile = fs::path("chatlogs") / "Общий (2026.01.02  10-00).htm";

  struct Case {
    const char* file;
    bool agreementFirst;  // no agreement in the settings: the agreement window comes first
    bool fatal;           // the client cannot go on: the error box names the file, it ends
    std::vector<const char*> hows = {"missing", "half", "random"};
    // What the file's warning line says (its whole line, to the newline), when given.
    const char* says = nullptr;
  } cases[] = {
      {"ui/forms/licence.form", true, true},
      {"ui/forms/login.form", false, true},
      {"localization/ru/client.txt", false, false},
      {"ui/templates.txt", false, false},
      {"ui/rrects.txt", false, false},
      {"config/buildPrm", false, false},
      {"config/modelPrm", false, false},
      // A value of the wrong shape: the first login server a list, the first colour of
      // the names and the first element's models lists where blocks belong.
      {"config/buildPrm", false, false, {"reshaped"},
       "line 3: logins, element 1: a list where a block belongs; the game goes on with the defaults for what could not "
       "be read\n"},
      {"config/prm", false, false, {"reshaped"},
       "line 1: charNameColors, element 1: a list where a block belongs; the game goes on with the defaults for what "
       "could not be read\n"},
      {"config/modelPrm", false, false, {"reshaped"},
       "line 1: earth: a list where a block belongs; the game goes on with the defaults for what could not be read\n"},
      // The compiler's words in the damaged-data form, the file named by its data path.
      {"ui/scripts/broken.nut", false, false, {"uncompilable"},
       "line 2, column 19: expression expected; the script is not run\n"},
  };
  constexpr int kFrames = 40;
  for (const Case& c : cases) {
    for (const char* how : c.hows) {
      const std::string label = std::string(c.file) + " " + how;
      SCOPED_TRACE(label);
      const fs::path dir = fs::current_path() / "damaged_copy";
      const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" +
                                  source.string() + "' '" + dir.string() + "' " + c.file + " " + how;
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const std::string settings = c.agreementFirst ? "shadows = false\r\n" : accepted;
      std::ofstream(dir / "config.txt") << settings;
      fs::create_directories(dir / "chatlogs");
      std::ofstream(dir / logFile) << chatLog;

      const BoundedRun bounded = runBounded(dir, "damaged", kFrames, std::chrono::seconds(120));
      ASSERT_FALSE(bounded.hung) << "the client hangs\n" << bounded.run.out << bounded.run.err;
      const ClientRun& run = bounded.run;
      ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.err;
      // A game that cannot go on ends with a failure, told to whoever started it.
      EXPECT_EQ(WEXITSTATUS(run.status), c.fatal ? 1 : 0) << run.err;
      EXPECT_EQ(run.err.find("Memory leak detected!"), std::string::npos) << run.err;

      // Named once, through the damaged-input warning; the table left out is named by
      // its language folder, which then holds no table.
      const bool tableLeftOut = std::string(c.file) == "localization/ru/client.txt" && std::string(how) == "missing";
      const std::string named = tableLeftOut ? "localization/ru/" : c.file;
      // The model parameters hold one key a line with no blocks around them, and their
      // middle falls at a line's end: the first half reads as a whole text whose other
      // keys keep their defaults (which are what was cut away). Nothing there to tell.
      const bool whole = std::string(c.file) == "config/modelPrm" && std::string(how) == "half";
      EXPECT_EQ(count(run.err, "warning: damaged input in " + named + ":"), whole ? 0 : 1) << run.err;
      if (c.says) {
        const std::string line = "warning: damaged input in " + named + ": " + c.says;
        EXPECT_EQ(count(run.err, line), 1) << "not in the line: " << line << "\n" << run.err;
      }
      if (c.fatal) {
        EXPECT_EQ(count(run.err, std::string("[box] Error: Cannot load ") + c.file + ": "), 1) << run.err;
        EXPECT_EQ(run.out.find("frames " + std::to_string(kFrames) + "\n"), std::string::npos)
            << "the client ends by itself\n" << run.out;
      } else {
        EXPECT_EQ(run.err.find("[box]"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("frames " + std::to_string(kFrames) + "\n"), std::string::npos) << run.out;
      }
      EXPECT_NE(run.out.find("frames "), std::string::npos) << "the client closes as at any close\n" << run.out;

      // The player's data: the settings written at the close keep theirs, the earlier
      // chat log is untouched.
      const std::string written = readFile((dir / "config.txt").string());
      EXPECT_NE(written.find("shadows = false\r\n"), std::string::npos) << written;
      if (!c.agreementFirst) {
        EXPECT_NE(written.find("protocolVersion = 110\r\n"), std::string::npos) << written;
      }
      EXPECT_EQ(readFile((dir / logFile).string()), chatLog);
    }
  }
  if (!HasFailure()) {
    fs::remove_all(fs::current_path() / "damaged_copy");
    fs::remove_all(source);
  }
}

// On a desktop the files the game plays on without are named in the damaged-data box once
// the window shows: the three parameter texts, each with a value of the wrong shape, and
// an interface script that does not compile, damaged together. Each box is answered as a
// player answers it; every file is named once in the warning and in a box, and the game
// goes on to the log-in window and ends cleanly.
TEST(DamagedDataFolder, WrongShapesAndABrokenScriptAreNamedInTheBox) {
  orv_test::XServer xserver;
  ASSERT_EQ(xserver.start(1024, 768, {"xdotool"}), "") << "no test on a real X server";
  const fs::path source = clientFolder("damaged_box_source");
  const fs::path dir = fs::current_path() / "damaged_box";
  const std::vector<std::pair<std::string, std::string>> damaged = {{"config/buildPrm", "reshaped"},
                                                                    {"config/prm", "reshaped"},
                                                                    {"config/modelPrm", "reshaped"},
                                                                    {"ui/scripts/broken.nut", "uncompilable"}};
  std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" + source.string() +
                        "' '" + dir.string() + "'";
  for (const auto& [file, how] : damaged) command += " " + file + " " + how;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  fs::remove_all(source);
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\n";
  std::ofstream(dir / "input.txt") << "5 wait login/ok\n6 pause 1500\n7 end\n";
  const pid_t client = startDriver(dir, {"ORV_HEADLESS=", "ORV_DRIVER_", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY="},
                                   {"ORV_DRIVER_FRAMES=4000", "ORV_DRIVER_INPUT=" + (dir / "input.txt").string()},
                                   {.workThere = true});
  ASSERT_GT(client, 0);
  // Each box answered once it shows, until the client ends.
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!(ended = waitpid(client, &status, WNOHANG) == client) && std::chrono::steady_clock::now() < deadline) {
    const std::string box = orv_test::waitForCaption("Damaged game data", 0.5);
    if (!box.empty()) orv_test::xdotool("windowfocus --sync " + box + " key Return");
  }
  if (!ended) {
    kill(client, SIGKILL);
    waitpid(client, &status, 0);
  }
  const std::string out = readFile((dir / "client.out").string()), err = readFile((dir / "client.err").string());
  ASSERT_TRUE(ended) << "the client did not end\n" << out << err;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(out.find("input left 0\n"), std::string::npos) << "the game went on to the log-in\n" << out;
  // What the boxes said: each from its caption to the line that tells its answer.
  std::string boxes;
  for (std::size_t at = err.find("[box] Damaged game data: "); at != std::string::npos;
       at = err.find("[box] Damaged game data: ", at + 1))
    boxes += err.substr(at, err.find("[message box]", at) - at);
  EXPECT_FALSE(boxes.empty()) << "no damaged-data box\n" << err;
  for (const auto& [file, how] : damaged) {
    SCOPED_TRACE(file);
    EXPECT_EQ(count(err, "warning: damaged input in " + file + ": "), 1) << err;
    EXPECT_EQ(count(boxes, "\n" + file + "\n"), 1) << boxes;
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// Files the models of the sample location name: the wolf's mesh left out, the player's
// mesh cut in half, the keeper's texture filled with random bytes. Each is named once
// when the location shows the model, and the game goes on.
TEST(DamagedDataFolder, ModelFilesAreNamedWhenTheWorldShowsThem) {
  SampleServer server;
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path source = sampleServerFolder("damaged_models_source", server);
  const fs::path dir = fs::current_path() / "damaged_models";
  const char* damaged[][2] = {{"meshes/creature/body.mesh", "missing"},
                              {"meshes/hero/body.mesh", "half"},
                              {"textures/models/npc_dxt1.dds", "random"}};
  std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" + source.string() +
                        "' '" + dir.string() + "'";
  for (const auto& [file, how] : damaged) command += std::string(" ") + file + " " + how;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const ClientRun run = runScript(dir, "damaged_models", std::string(kSampleServerLogIn) + "20 world 30\n21 end\n", 8000,
                                  {{"ORV_DRIVER_SCREEN", "1024x768"}}, true);
  EXPECT_NE(run.out.find("world 1 "), std::string::npos) << run.out;
  for (const auto& [file, how] : damaged) {
    SCOPED_TRACE(file);
    EXPECT_EQ(count(run.err, std::string("warning: damaged input in ") + file + ":"), 1) << run.err;
  }
  if (!HasFailure()) {
    fs::remove_all(dir);
    fs::remove_all(source);
  }
}

}  // namespace
