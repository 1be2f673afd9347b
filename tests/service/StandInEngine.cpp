// A stand-in for the engine's two entry points, so the service program can
// be tested without the engine: each call is written to standard error (the
// same stream as the service's event echo, so the order shows) and Begin
// lasts until the test lets it end.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "StandInEngine.h"
#include "support/SLVProcess.h"

namespace zov::test {
int gBeginGate = -1;
}

extern "C" void BeginSLVProcess() {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  std::fprintf(stderr, "engine: begin (open files %s)\n", limit.rlim_cur == limit.rlim_max ? "raised" : "low");
  std::fflush(stderr);
  if (zov::test::gBeginGate >= 0) {
    char byte;
    for (;;) {
      const ssize_t got = read(zov::test::gBeginGate, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
  }
  std::fprintf(stderr, "engine: running\n");
  std::fflush(stderr);
}

extern "C" void EndSLVProcess() {
  std::fprintf(stderr, "engine: end\n");
  std::fflush(stderr);
}

extern "C" void LoadFilterDriver() {}
extern "C" void UnloadFilterDriver() {}
