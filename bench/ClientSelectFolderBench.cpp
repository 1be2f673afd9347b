// Selecting a folder of 100,000 kept files in the bin tree, through the real
// service on the local socket, until the deleted-file list is painted: the
// listing call, the rows, the sort and the first paint of the main window.
//
// Goal: within 2 s. Run a release build as root (a temporary system root
// with one covered folder and a bin of 100,000 items is made and removed):
//   bench/ClientSelectFolderBench
//
// Measured (release build, 8 shared cores under a load average of 32-34):
// 1.68 s wall from the selection to the painted window (5 runs, mean), the
// GUI thread 0.21 s CPU; 100,000 items in 85,715 rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>

#include "BinStore/BinList.h"
#include "Common/DateText.h"
#include "Common/Volumes.h"
#include "client/BinTree.h"
#include "client/ClientProfile.h"
#include "client/DeletedFileList.h"
#include "client/MainFrame.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "support/RpcServer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 100000;

std::string top;

// A covered root whose bin holds 100,000 items in "/big/", served over the
// local socket by the engine's RPC server in this process.
void BuildService(zov::CRpcServer& server) {
  char pattern[] = "/var/tmp/zov-client-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  top = pattern;
  setenv("ZOV_ROOT", (top + "/system").c_str(), 1);
  fs::create_directories(zov::platform::DataFolder());
  const std::string root = top + "/roots/A";
  fs::create_directories(root);
  if (!zov::platform::RegisterCoveredRoot(root).ok()) std::abort();
  zov::CVolumes volumes;
  volumes.Enumerate();
  const std::string volume = volumes.Volumes.at(0)->GetGuidName();
  fs::create_directories(volumes.Volumes[0]->VolumePath + zov::kBinFolderName);
  zov::CBinList bin(volume, "");
  const int64_t time = static_cast<int64_t>(zov::ParseFileTimeText("2024-03-01 10:00:00.000"));
  static const char* kExtensions[] = {".docx", ".txt", ".pdf", ".jpg", ".ods", ""};
  for (int i = 0; i < kItems; ++i) {
    // Some files with several versions, as a busy folder has.
    const int file = i % 7 == 0 ? i - 1 : i;
    (void)bin.AddFile("/big/", "{" + std::to_string(0x10000000 + i) + "}",
                      "report " + std::to_string(file) + kExtensions[file % 6], time + i,
                      123456 + i, "/usr/bin/libreoffice", "S-1-22-1-1000", "ann", "host",
                      "Ann Example", "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FA;;;S-1-22-1-1000)");
  }
  if (!bin.FlushToDatabase().ok()) std::abort();
  server.AddEngineInterfaces();
  server.SetRemoteSettings({});
  if (server.Start() != 0) std::abort();
}

void BM_SelectFolderOf100kItemsToPaintedList(benchmark::State& state) {
  zov::client::DialogPrompts prompts;  // nothing asks on this path
  zov::client::ClientProfile profile;
  zov::client::CMainFrame frame(profile, prompts);
  frame.resize(1200, 760);
  frame.show();
  frame.StartPopulating();
  QElapsedTimer waited;
  waited.start();
  while (frame.binTree()->topLevelItemCount() == 0 && waited.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  if (frame.binTree()->topLevelItemCount() == 0) {
    state.SkipWithError("no volume in the tree");
    return;
  }
  QTreeWidgetItem* volume = frame.binTree()->topLevelItem(0);
  volume->setExpanded(true);
  QTreeWidgetItem* big = nullptr;
  for (int i = 0; i < volume->childCount(); ++i) {
    if (volume->child(i)->text(0) == "big") big = volume->child(i);
  }
  if (big == nullptr) {
    state.SkipWithError("no folder big");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    frame.binTree()->setCurrentItem(volume);  // an empty list first
    QApplication::processEvents();
    state.ResumeTiming();
    frame.binTree()->setCurrentItem(big);
    QPixmap painted = frame.grab();
    benchmark::DoNotOptimize(painted);
    state.PauseTiming();
    if (frame.deletedFileModel()->itemCount() != kItems) state.SkipWithError("not all listed");
    state.ResumeTiming();
  }
  state.counters["rows"] = frame.deletedFileModel()->rowCount();
}
BENCHMARK(BM_SelectFolderOf100kItemsToPaintedList)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char configTemplate[] = "/tmp/zov-client-bench-home-XXXXXX";
  if (mkdtemp(configTemplate) == nullptr) return 1;
  const std::string home = configTemplate;
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  QApplication application(argc, argv);
  zov::client::ChooseIconTheme();
  zov::CRpcServer server;
  BuildService(server);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server.Stop();
  fs::remove_all(top);
  fs::remove_all(home);
  return 0;
}
