// The guard as an engine worker: passes on its own thread, paused by the
// interval setting, ended promptly by a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "BinStore/BinSettings.h"
#include "platform/Places.h"
#include "support/DisableWinRecycleBinWorker.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/WaitFor.h"

namespace {

using namespace std::chrono_literals;

// Counts passes (each pass reads the machine-wide file first).
class CountingHost : public zov::GuardHost {
 public:
  explicit CountingHost(std::atomic<int>& passes) : passes_(passes) {}
  zov::MachineWideKiorc ReadMachineWide() override {
    ++passes_;
    return {};
  }
  zov::Status WriteMachineWide(const std::string&) override { return zov::Status::Ok(); }
  zov::Result<std::vector<zov::platform::LoginSession>> Sessions() override {
    return std::vector<zov::platform::LoginSession>{};
  }
  std::optional<bool> UserConfirmDelete(uid_t) override { return std::nullopt; }
  zov::Status StartNotifier(uid_t) override { return zov::Status::Ok(); }

 private:
  std::atomic<int>& passes_;
};

void SetInterval(const char* seconds) {
  std::filesystem::create_directories(zov::platform::DataFolder());
  zov::CBinSettings settings;
  ASSERT_TRUE(settings.SetGlobalValue(zov::kDisableWinRecycleBinInterval_Sec, seconds).ok());
}

TEST(GuardWorker, RunsAPassAtOnceAndStopsWithoutWaitingForTheInterval) {
  zov::testing::TempRoot root("guardworker");
  std::atomic<int> passes{0};
  zov::DisableWinRecycleBinWorker worker(std::make_unique<CountingHost>(passes));
  SetInterval("3600");
  ASSERT_TRUE(worker.Start().ok());
  ASSERT_TRUE(zov::testing::WaitFor([&] { return passes > 0; }, 2s));
  EXPECT_EQ(passes, 1);

  const auto before = std::chrono::steady_clock::now();
  worker.Stop();
  EXPECT_TRUE(worker.Finished());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "a stop never waits for the hour";
  EXPECT_EQ(passes, 1);
}

TEST(GuardWorker, AnIntervalBelowOneDoesNotSpin) {
  zov::testing::TempRoot root("guardworker");
  std::atomic<int> passes{0};
  zov::DisableWinRecycleBinWorker worker(std::make_unique<CountingHost>(passes));
  SetInterval("0");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker.Start().ok());
  // The passes go on, but with a pause of one sleep step (half a second)
  // between them: three passes take at least two pauses.
  const bool threePasses = zov::testing::WaitFor([&] { return passes >= 3; }, 20s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  worker.Stop();
  ASSERT_TRUE(threePasses);
  EXPECT_GE(elapsed, 900ms);
}

}  // namespace
