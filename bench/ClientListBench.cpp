// The deleted-file list with 100,000 kept files: filling the model and
// painting the list's first screen, and sorting by each column.
//
// Goals: filled and first painted within 1 s; sorted by any column within
// 0.5 s. Run on the offscreen platform (set below), release build:
//   bench/ClientListBench --benchmark_min_time=1
// The sort figure is the first sort by a column after a load, which also
// makes that column's sort keys; later sorts by the column (a flip of the
// direction) reuse them and cost less. The MIME database and the icon theme
// are read once before the runs, as the program reads them at start.
//
// Measured (Debian 12, Qt 5.15.8, release, 8-core VM shared with other
// builds, load average 11-12; CPU time of the benchmark thread, the lowest
// and highest of three runs):
//   fill + first paint                       233-329 ms
//   first sort by File Name                   67-106 ms
//                 Versions                    37-60 ms
//                 Date Deleted                51-84 ms
//                 Size                        43-66 ms
//                 Deleted by User             29-46 ms
//                 Deleted By Process          29-48 ms
//                 Type                        30-49 ms
//                 Parent Folder               44-66 ms
// Before sort keys (load ~2.8, a sort by a column that was sorted before):
// fill + first paint 936 ms; File Name 351 ms, Date Deleted 597 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Common/DateText.h"
#include "client/DeletedFileModel.h"
#include "client/FileImageList.h"
#include "client/SortableList.h"

namespace {

using zov::CBinListItem;
using zov::client::CSListCtrl;
using zov::client::DeletedFileModel;
using zov::client::SharedItem;

constexpr int kItems = 100000;

// Kept files as a folder listing sends them: by folder and name, with
// mixed-case names, a dozen types, a few users and programs, and delete
// times spread over two years.
std::vector<SharedItem> MakeItems() {
  static const char* kExtensions[] = {".txt", ".odt", ".ods", ".pdf", ".jpg", ".png",
                                      ".cpp", ".h",   ".tar.gz", ".md", "",    ".mp3"};
  static const char* kUsers[] = {"alice", "bob", "Carol", "dave"};
  static const char* kPrograms[] = {"/usr/bin/rm", "/usr/bin/libreoffice", "/usr/bin/gimp",
                                    "/usr/lib/firefox/firefox"};
  std::vector<SharedItem> items;
  items.reserve(kItems);
  uint64_t start = zov::ParseFileTimeText("2023-01-01 00:00:00.000");
  unsigned seed = 12345;
  for (int i = 0; i < kItems; ++i) {
    seed = seed * 1103515245 + 12345;
    auto item = std::make_shared<CBinListItem>();
    item->UniqueName = std::to_string(i);
    item->UniqueName.insert(0, 1, '{').push_back('}');
    item->FileName = std::string(i % 3 == 0 ? "Report " : "notes-") + std::to_string(seed % 90000) +
                     kExtensions[i % 12];
    item->ParentFolder = "/home/user/folder" + std::to_string(i / 500) + "/";
    item->DeleteTime = zov::FileTimeText(start + (seed % 63072000ull) * 10000000ull);
    item->FileSize = static_cast<int64_t>(seed % 50000000);
    item->UserName = kUsers[i % 4];
    item->UserDomain = "fs1";
    item->ProcessName = kPrograms[(i / 7) % 4];
    items.push_back(std::move(item));
  }
  return items;
}

void BM_FillAndFirstPaint(benchmark::State& state) {
  const std::vector<SharedItem> items = MakeItems();
  for (auto _ : state) {
    zov::client::CFileImageList images;
    DeletedFileModel model(images);
    CSListCtrl list;
    list.resize(1200, 700);
    list.SetSourceModel(&model);
    list.SetCompare([&model](int a, int b, int c) { return model.CompareRows(a, b, c); });
    model.Load(items);
    list.SetSortColumn(0, true);
    QPixmap frame = list.grab();  // paints the first screen
    benchmark::DoNotOptimize(frame);
    state.PauseTiming();
    if (model.rowCount() < kItems / 2) state.SkipWithError("too few rows");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FillAndFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first sort by a column after a load, the slowest: the column's sort
// keys are made for the new rows, then the rows are sorted by them. The
// load, and a sort by another column, are not timed.
void BM_SortByColumn(benchmark::State& state) {
  const int column = static_cast<int>(state.range(0));
  const int otherColumn = (column + 1) % DeletedFileModel::kColumnCount;
  const std::vector<SharedItem> items = MakeItems();
  zov::client::CFileImageList images;
  DeletedFileModel model(images);
  CSListCtrl list;
  list.SetSourceModel(&model);
  list.SetCompare([&model](int a, int b, int c) { return model.CompareRows(a, b, c); });
  bool ascending = true;
  for (auto _ : state) {
    state.PauseTiming();
    list.SetSortColumn(otherColumn, true);
    model.Load(items);  // sorted again by the other column
    state.ResumeTiming();
    list.SetSortColumn(column, ascending);
    ascending = !ascending;
  }
  state.SetLabel(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
}
BENCHMARK(BM_SortByColumn)->DenseRange(0, DeletedFileModel::kColumnCount - 1)
    ->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  zov::client::ChooseIconTheme();
  {
    // The program reads the MIME database and the icon theme as it starts
    // (its main window's icons), before any list is filled.
    zov::client::CFileImageList warmUp;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
