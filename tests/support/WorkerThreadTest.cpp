// The worker protocol: the body runs once per start, reruns after an
// exception (at once, then with a growing pause), stops promptly when its
// run flag is cleared, and always ends with the finished flag set.
#include "support/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/fixtures/WaitFor.h"

namespace zov {
namespace {

using namespace std::chrono_literals;

// A body that loops as the engine's bodies do: passes separated by sleeps.
void LoopingBody(EngineWorker& worker, std::atomic<int>& passes) {
  while (worker.ShouldRun()) {
    ++passes;
    worker.SleepUnlessStopped(PassPause(30));
  }
}

using zov::testing::WaitFor;

struct BodyCase {
  const char* name;
  int throwsBeforeReturning;  // -1: always throws
  uint64_t expectedRuns;      // after the body settled (0: see the case)
};

TEST(EngineWorkerTest, BodyRunsOncePerStartAndAgainAfterEachException) {
  const BodyCase cases[] = {
      {"returns at once", 0, 1},
      {"throws once, then returns", 1, 2},
      {"throws twice, then returns (second rerun after the first back-off)", 2, 3},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    EngineWorker worker("test", [&](EngineWorker&) {
      if (calls++ < c.throwsBeforeReturning) throw std::runtime_error("body failed");
    });
    ASSERT_TRUE(worker.Start().ok());
    // A body that returned is never called again: once the worker has
    // finished and its thread has nothing left to run, the count is final.
    ASSERT_TRUE(WaitFor([&] { return worker.Finished() && worker.Idle(); }, 60s));
    EXPECT_EQ(worker.BodyRuns(), c.expectedRuns);
    worker.Stop();
  }
}

TEST(EngineWorkerTest, AlwaysFailingBodyBacksOffInsteadOfSpinning) {
  std::mutex lock;
  std::vector<std::chrono::steady_clock::time_point> calls;
  EngineWorker worker("failing", [&](EngineWorker&) {
    {
      std::lock_guard<std::mutex> guard(lock);
      calls.push_back(std::chrono::steady_clock::now());
    }
    throw std::runtime_error("damaged database");
  });
  auto callCount = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return calls.size();
  };
  ASSERT_TRUE(worker.Start().ok());
  ASSERT_TRUE(WaitFor([&] { return callCount() >= 3; }, 60s));
  const auto stopStart = std::chrono::steady_clock::now();
  worker.Stop();  // a back-off pause ends at once on stop
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 1s);
  EXPECT_TRUE(worker.Finished());
  // An immediate rerun, then pauses of 1 s, 2 s, ... before each further one.
  std::lock_guard<std::mutex> guard(lock);
  for (size_t call = 2; call < calls.size(); ++call) {
    EXPECT_GE(calls[call] - calls[call - 1], EngineWorker::kFirstBackOff * (1 << (call - 2))) << "call " << call;
  }
}

TEST(EngineWorkerTest, ClearingTheRunFlagEndsASleepingBodyPromptly) {
  std::atomic<int> passes{0};
  EngineWorker worker("sleeper", [&](EngineWorker& self) { LoopingBody(self, passes); });
  ASSERT_TRUE(worker.Start().ok());
  ASSERT_TRUE(WaitFor([&] { return passes.load() == 1; }, 60s));
  const auto stopStart = std::chrono::steady_clock::now();
  worker.RequestStop();
  EXPECT_TRUE(WaitFor([&] { return worker.Finished(); }, 500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 500ms);
  worker.Stop();
  EXPECT_EQ(passes.load(), 1);
}

TEST(EngineWorkerTest, BodyFindingTheFlagClearStillReportsFinished) {
  std::atomic<int> passes{0};
  EngineWorker worker("late", [&](EngineWorker& self) {
    self.RequestStop();  // as if the engine stopped before the body ran
    LoopingBody(self, passes);
  });
  ASSERT_TRUE(worker.Start().ok());
  EXPECT_TRUE(WaitFor([&] { return worker.Finished(); }, 60s));
  EXPECT_EQ(passes.load(), 0);
}

TEST(EngineWorkerTest, StopOfAWorkerNeverStartedOrIdleReturnsAtOnce) {
  {
    EngineWorker never("never", [](EngineWorker&) {});
    const auto start = std::chrono::steady_clock::now();
    never.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  }
  EngineWorker idle("idle", [](EngineWorker&) {});
  ASSERT_TRUE(idle.Start().ok());
  ASSERT_TRUE(WaitFor([&] { return idle.Finished(); }, 60s));
  const auto start = std::chrono::steady_clock::now();
  idle.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(PassPauseTest, IntervalsBelowOneNeverSpin) {
  EXPECT_EQ(PassPause(0), 500ms);
  EXPECT_EQ(PassPause(-7), 500ms);
  EXPECT_EQ(PassPause(1), 1000ms);
  EXPECT_EQ(PassPause(30), 30000ms);
  EXPECT_EQ(PassPause(INT64_MAX), std::chrono::milliseconds(24LL * 3600 * 1000));
}

TEST(CWorkerThreadTest, SignalsAreAutoResetAndStopComesFirst) {
  CWorkerThread thread;
  std::atomic<int> calls{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const size_t entry = thread.AddEntry([&] {
    ++calls;
    released.wait();
  });
  // Called after entry 1 whenever both are signalled (the lower entry goes
  // first), so its call shows that entry 1 has nothing left to do.
  std::atomic<bool> markerCalled{false};
  const size_t marker = thread.AddEntry([&] { markerCalled = true; });
  ASSERT_EQ(entry, 1u);
  ASSERT_TRUE(thread.Start().ok());
  thread.Signal(entry);
  ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }, 60s));
  // Three signals while the callback runs count as one.
  thread.Signal(entry);
  thread.Signal(entry);
  thread.Signal(entry);
  release.set_value();
  ASSERT_TRUE(WaitFor([&] { return calls.load() == 2; }, 60s));
  thread.Signal(marker);
  ASSERT_TRUE(WaitFor([&] { return markerCalled.load(); }, 60s));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(thread.Stop());
  EXPECT_FALSE(thread.Started());
}

}  // namespace
}  // namespace zov
