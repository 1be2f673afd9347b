// A stand-in for the engine's two entry points, so the service program can
// be tested without the engine: each call is written to standard error (the
// same stream as the service's event echo, so the order shows) and Begin
// takes as long as the test asks.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "StandInEngine.h"
#include "support/SLVProcess.h"

namespace zov::test {
std::chrono::milliseconds gBeginTakes{0};
}

extern "C" void BeginSLVProcess() {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  std::fprintf(stderr, "engine: begin (open files %s)\n", limit.rlim_cur == limit.rlim_max ? "raised" : "low");
  std::fflush(stderr);
  std::this_thread::sleep_for(zov::test::gBeginTakes);
  std::fprintf(stderr, "engine: running\n");
  std::fflush(stderr);
}

extern "C" void EndSLVProcess() {
  std::fprintf(stderr, "engine: end\n");
  std::fflush(stderr);
}

extern "C" void LoadFilterDriver() {}
extern "C" void UnloadFilterDriver() {}
