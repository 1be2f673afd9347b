// -install and -uninstall: the unit files they write and remove, and what
// they ask of systemd (through a recording link, since systemd need not run
// where the tests do).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/Places.h"
#include "platform/service/ServiceProcess.h"
#include "service/MyService.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::test {
namespace {

struct RecordingLink : platform::ServiceManagerLink {
  RecordingLink(std::vector<std::string>* calls, int status) : calls(calls), status(status) {}
  bool Present() override { return true; }
  int Systemctl(const std::vector<std::string>& arguments) override {
    std::string call;
    for (const auto& a : arguments) call += (call.empty() ? "" : " ") + a;
    calls->push_back(call);
    return status;
  }
  std::vector<std::string>* calls;
  int status;  // systemctl's exit status
};

using zov::testing::ReadAll;

uint32_t Process(const std::vector<std::string>& arguments, std::vector<std::string>* calls,
                 int systemctlStatus = 0) {
  CMyService service;
  service.AllowCommandLineChange(true);
  service.AllowNameChange(true);
  service.AllowDescriptionChange(true);
  service.AllowDisplayNameChange(true);
  service.SetServiceManagerLink(std::make_unique<RecordingLink>(calls, systemctlStatus));
  platform::ServiceCommandLineInfo info;
  service.ParseCommandLine(arguments, info);
  return service.ProcessShellCommand(info);
}

// systemd's own check of a unit file; it reports some faults only on its
// error output, so any output there counts as a failure.
// systemd's own rating of a unit's exposure (0 safe to 10 unsafe) is at
// most `limit`.
void ExpectExposureAtMost(const std::string& path, double limit) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed: cannot rate " << path;
  }
  const std::string command = "/usr/bin/systemd-analyze security --offline=true --threshold=" +
                              std::to_string(static_cast<int>(limit * 10)) + " '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 0) << output.substr(output.rfind("Overall") == std::string::npos ? 0 : output.rfind("Overall"));
}

void ExpectSystemdAcceptsUnit(const std::string& path) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed: cannot verify " << path;
  }
  std::string command = "/usr/bin/systemd-analyze verify '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output, "") << path;
}

TEST(ServiceInstall, InstallWritesBothUnitsEnablesTheServiceAndUninstallTakesThemAway) {
  testing::TempRoot root("svc-install");
  std::vector<std::string> calls;
  ASSERT_EQ(Process({"-install", "-silent"}, &calls), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"daemon-reload", "enable ZOVFltSvc.service", "daemon-reload"}));

  const std::string program = platform::CurrentProgramPath();
  const std::string serviceUnit = ReadAll(platform::UnitFilePath("ZOVFltSvc"));
  EXPECT_EQ(serviceUnit.rfind(
                "# Zovrine - This service watches for files that will be deleted or overwritten and saves them so "
                "they can be restored. For more information visit www.zovrine.com.\n"
                "[Unit]\n"
                "Description=Salvora Service\n"
                "After=local-fs.target network.target ZOVFlt.service\n"
                "StartLimitIntervalSec=600\n"
                "StartLimitBurst=5\n"
                "\n[Service]\n"
                "Type=notify\n"
                "ExecStart=" + program + "\n"
                "Environment=LANG=C.UTF-8\n"
                "Restart=on-failure\n"
                "TimeoutStopSec=300\n"
                "RestartSec=5\n",
                0),
            0u)
      << serviceUnit;
  EXPECT_NE(serviceUnit.find("\nNoNewPrivileges=yes\n"), std::string::npos) << serviceUnit;
  EXPECT_TRUE(serviceUnit.ends_with("\n[Install]\nWantedBy=multi-user.target\n")) << serviceUnit;
  const std::string filterUnit = ReadAll(platform::UnitFilePath("ZOVFlt"));
  EXPECT_NE(filterUnit.find("ExecStart=" + platform::ProgramFolder() + "/ZOVFlt --await-engine\n"), std::string::npos)
      << filterUnit;
  EXPECT_NE(filterUnit.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(filterUnit.find("Type=notify\n"), std::string::npos) << "the host reports when it is ready";
  EXPECT_EQ(filterUnit.find("[Install]"), std::string::npos) << "the engine starts the filter host itself";

  // A second install changes nothing.
  calls.clear();
  EXPECT_EQ(Process({"-install", "-silent"}, &calls), 1073u);
  EXPECT_TRUE(calls.empty());

  calls.clear();
  ASSERT_EQ(Process({"-uninstall", "-silent"}, &calls), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop ZOVFltSvc.service", "disable ZOVFltSvc.service",
                                             "daemon-reload", "stop ZOVFlt.service", "daemon-reload"}));
  EXPECT_FALSE(platform::UnitFileExists("ZOVFltSvc"));
  EXPECT_FALSE(platform::UnitFileExists("ZOVFlt"));
  EXPECT_EQ(Process({"-remove", "-silent"}, &calls), 1060u);
}

// -start and -stop name what went wrong: a service not installed, or a
// failure of systemd's own (which systemctl explains).
TEST(ServiceInstall, StartAndStopTellANotInstalledServiceFromAFailedStart) {
  testing::TempRoot root("svc-start");
  std::vector<std::string> calls;
  EXPECT_EQ(Process({"-start"}, &calls), 1060u);
  EXPECT_EQ(Process({"-stop"}, &calls), 1060u);
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(Process({"-install", "-silent"}, &calls), 0u);
  calls.clear();
  EXPECT_EQ(Process({"-start"}, &calls), 0u);
  EXPECT_EQ(Process({"-stop"}, &calls), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"start ZOVFltSvc.service", "stop ZOVFltSvc.service"}));
  EXPECT_EQ(Process({"-start"}, &calls, /*systemctlStatus=*/1), win32::kIoDevice);
  for (const auto& [status, exitCode] : std::vector<std::pair<uint32_t, int>>{
           {0, 0}, {87, 2}, {1052, 3}, {5, 4}, {1060, 5}, {1063, 6}, {1056, 1}, {1073, 1}, {1117, 1}}) {
    EXPECT_EQ(platform::ServiceExitCode(status), exitCode) << status;
  }
}

TEST(ServiceInstall, OverridesAreQuotedOrRefusedAndSystemdAcceptsWhatIsWritten) {
  testing::TempRoot root("svc-units");
  std::vector<std::string> calls;
  // A demand-start service under another name, whose texts carry what a unit
  // file would otherwise read as specifiers, variables or quotes.
  ASSERT_EQ(Process({"-install", "-silent", "-T:demand", "-SN:ZOVTest", "-SDN:100% \"ours\"",
                     "-SD:costs $HOME; # not a comment", "-SCL:/bin/true \"a b\" 50% $X"},
                    &calls),
            0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"daemon-reload", "daemon-reload"})) << "enabled a demand start";
  const std::string unit = ReadAll(platform::UnitFilePath("ZOVTest"));
  EXPECT_NE(unit.find("Description=100%% \"ours\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=/bin/true \"a b\" 50%% $$X\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.rfind("# costs $HOME; # not a comment\n[Unit]", 0), 0u) << unit;
  ExpectSystemdAcceptsUnit(platform::UnitFilePath("ZOVTest"));
  ExpectSystemdAcceptsUnit(platform::UnitFilePath("ZOVFlt"));
  // Both units are hardened as far as keeping allows (unhardened, systemd
  // rates them 9.6; hardened, about 7).
  ExpectExposureAtMost(platform::UnitFilePath("ZOVTest"), 7.5);
  ExpectExposureAtMost(platform::UnitFilePath("ZOVFlt"), 7.5);

  // A value that would end the line or continue it is refused and nothing is written.
  const std::vector<std::string> refused[] = {
      {"-install", "-SN:Other", "-SDN:two\nlines"},
      {"-install", "-SN:Other", "-SD:continued\\"},
      {"-install", "-SN:Other", "-SCL:/bin/true \"open"},
  };
  for (const auto& arguments : refused) {
    EXPECT_EQ(Process(arguments, &calls), 87u) << arguments.back();
    EXPECT_FALSE(platform::UnitFileExists("Other")) << arguments.back();
  }
}

}  // namespace
}  // namespace zov::test
