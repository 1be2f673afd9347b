// The service program's command line: what each switch means, and which
// switches are refused before anything is done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/service/ServiceCommandLine.h"
#include "service/MyService.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::test {
namespace {

using platform::ParseServiceCommandLine;
using Action = platform::ServiceCommandLineInfo::Action;

// Switches take '-' or '/' in any case; repeating the same action is accepted, while two different
// actions, bare words, unknown switches and a lone '-' are errors.
TEST(ServiceCommandLine, SwitchesReadAsTheirActionsModifiersAndValues) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    bool understood;
  };
  const Case cases[] = {
      {{}, Action::kRunAsService, true},
      {{"-install"}, Action::kInstall, true},
      {{"/INSTALL"}, Action::kInstall, true},
      {{"-uninstall"}, Action::kUninstall, true},
      {{"/remove"}, Action::kUninstall, true},
      {{"-start"}, Action::kStart, true},
      {{"-stop"}, Action::kStop, true},
      {{"-pause"}, Action::kPause, true},
      {{"-continue"}, Action::kContinue, true},
      {{"-help"}, Action::kHelp, true},
      {{"-?"}, Action::kHelp, true},
      {{"/?"}, Action::kHelp, true},
      {{"-console"}, Action::kConsole, true},
      {{"-install", "-install"}, Action::kInstall, true},
      {{"-install", "-uninstall"}, Action::kInstall, false},
      {{"-frobnicate"}, Action::kRunAsService, false},
      {{"install"}, Action::kRunAsService, false},
      {{"-X:1"}, Action::kRunAsService, false},
      {{"-"}, Action::kRunAsService, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The joined arguments name the failing case in messages.
    for (const auto& a : c.arguments) shown += a + " ";
    platform::ServiceCommandLineInfo info = ParseServiceCommandLine(c.arguments);
    EXPECT_EQ(info.error.empty(), c.understood) << shown << info.error;
    // The action of a refused command line is not checked, since only the error is expected of it.
    if (c.understood) {
      EXPECT_EQ(info.action, c.action) << shown;
    }
  }

  // Valued switches split at their first ':'; switch names match in any case. The parse itself
  // accepts -U and -P; the refusal of those comes when the program runs.
  platform::ServiceCommandLineInfo info = ParseServiceCommandLine(
      {"-install", "/silent", "-AUTO", "-T:demand", "-SCL:/opt/x -a", "-sn:Other", "-SDN:Shown name",
       "-SD:Long: text", "-U:root", "-P:secret"});
  ASSERT_TRUE(info.error.empty()) << info.error;
  EXPECT_TRUE(info.silent);
  EXPECT_TRUE(info.autoStart);
  EXPECT_EQ(info.startType, "demand");
  EXPECT_EQ(info.commandLine, "/opt/x -a");
  EXPECT_EQ(info.serviceName, "Other");
  EXPECT_EQ(info.displayName, "Shown name");
  EXPECT_EQ(info.description, "Long: text");  // only the first ':' ends the switch
  EXPECT_EQ(info.userName, "root");
  EXPECT_EQ(info.password, "secret");
}

// Runs the program with `arguments` in a child (so a run cannot touch this
// process), its output in files; the exit code.
struct ProgramRun {
  // Stays -1 when the child did not exit normally, for instance when killed by a signal.
  int exitCode = -1;
  std::string out, err;
};

// Arguments are taken by value because argv needs mutable char pointers from data().
ProgramRun RunProgram(std::vector<std::string> arguments, const std::string& folder, bool asNobody = false) {
  const std::string outPath = folder + "/out", errPath = folder + "/err";
  pid_t child = fork();
  if (child == 0) {
    // Output goes to files before anything else; exit codes 120 and 121 tell a failed redirection
    // from a failed change of ids.
    if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(120);
    // Without these systemd variables the program does not think it runs under systemd even when
    // the test does, which the no-argument and -start cases expect.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
    // The group changes first, because once the uid leaves root the process can no longer change
    // its group.
    if (asNobody && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) _exit(121);
    std::vector<char*> argv{const_cast<char*>("ZOVFltSvc")};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argc counts the program name in argv[0] as well as the arguments, hence the +1.
    int code = ZOVFltSvcMain(static_cast<int>(arguments.size() + 1), argv.data());
    // _exit skips stdio's flushing, so without these output still buffered in the child would be
    // lost.
    fflush(stdout);
    fflush(stderr);
    _exit(code);
  }
  int status = 0;
  // The output files are read only after the child has ended, so they are complete.
  waitpid(child, &status, 0);
  ProgramRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::stringstream out, err;
  out << std::ifstream(outPath).rdbuf();
  err << std::ifstream(errPath).rdbuf();
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(ServiceProgram, RefusedSwitchesEndBeforeAnythingIsDoneAndHelpPrintsTheUsage) {
  testing::TempRoot root("svc-cmd");
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;     // within the LSB and systemd exit codes
    uint32_t status;  // the Win32 status the message names
    const char* errorText;
  };
  const Case cases[] = {
      {{"-install", "-P:secret"}, 2, 87, "password"},
      {{"-P:"}, 2, 87, "password"},
      {{"-install", "-U:bob"}, 2, 87, "root"},
      {{"-install", "-SN:../../x"}, 2, 87, "cannot name"},
      {{"-install", "-SN:.hidden"}, 2, 87, "cannot name"},
      {{"-install", "-SN:a\nExecStartPre=/bin/sh"}, 2, 87, "cannot name"},
      {{"-install", "-SCL:relative/path"}, 2, 87, "absolute"},
      {{"-install", "-T:sometimes"}, 2, 87, "T:"},
      {{"-pause"}, 3, 1052, "cannot pause"},
      {{"-bogus"}, 2, 87, "unknown switch"},
      {{}, 6, 1063, "-console"},
      {{"-start"}, 6, 1063, "systemd does not run"},
  };
  // Each refused line must exit with its code, name its reason and "status N" on the error output,
  // and never start the engine.
  for (const Case& c : cases) {
    ProgramRun run = RunProgram(c.arguments, root.Top());
    std::string shown = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(run.exitCode, c.exitCode) << shown;
    EXPECT_NE(run.err.find(c.errorText), std::string::npos) << shown << ": " << run.err;
    EXPECT_NE(run.err.find("status " + std::to_string(c.status)), std::string::npos) << shown << ": " << run.err;
    EXPECT_EQ(run.err.find("engine:"), std::string::npos) << shown << " started the engine";
  }
  // Help prints exactly kServiceUsage on the standard output and exits with 0.
  for (const char* help : {"-?", "/help"}) {
    ProgramRun run = RunProgram({help}, root.Top());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kServiceUsage);
    EXPECT_EQ(run.err.find("engine:"), std::string::npos);
  }
  // Only root installs, removes or starts; nothing is written for another user.
  ProgramRun install = RunProgram({"-install"}, root.Top(), /*asNobody=*/true);
  // Run as the unprivileged ids, -install must fail with exit code 4 and leave no unit file
  // behind.
  EXPECT_EQ(install.exitCode, 4) << install.err;
  EXPECT_FALSE(platform::UnitFileExists(kServiceName));
}

}  // namespace
}  // namespace zov::test
