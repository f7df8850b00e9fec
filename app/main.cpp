// The client's entry point.
#include <cstdio>

#include "platform/process.h"

#ifndef ORV_BUILD_LINE
#define ORV_BUILD_LINE __DATE__ " " __TIME__
#endif

int main(int argc, char** argv) {
  plat::initProcess(argc, argv);
  std::printf("orvessa client, build %s\n", ORV_BUILD_LINE);
  return 0;
}
