// The client's entry point: the start-up sequence, the program, the shut-down sequence
// (the singletons and the leak check follow at process exit).
#include <cstdio>

#include "app/shell/engine_services.h"
#include "app/shell/shell.h"
#include "app/shell/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  plat::initProcess(argc, argv);
  StaticStartup();
  for (const std::string& note : engine_services().startup_notes())
    std::fprintf(stderr, "orvessa: %s\n", note.c_str());
  const int rc = ClientMain(plat::commandLine());
  StaticShutdown();
  return rc;
}
