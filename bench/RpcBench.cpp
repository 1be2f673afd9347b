// The RPC service over the local socket: a listing of 100,000 kept items in
// one folder, and the reading of a 1 GiB kept file in the client's chunks,
// next to reading the same file straight from disk.
//
// Goals: the listing within 1 s; the kept file read at no less than half the
// speed of the direct read. Both reads are timed cold (the file's pages are
// dropped from the page cache before each run) and warm.
// Run a release build as root: bin/RpcBench (about a minute; the temporary
// root is removed at the end; the 1 GiB file is written only when a read
// benchmark runs).
//
// Measured (release build, 8 shared cores under a load average of about
// 25-30, ext4 on a virtual disk), the listing of 100,000 items over the
// socket: at first 5.1-8.8 s wall, the same steps in one process 3.9 s
// (query and item records 1.6 s, wire buffer 0.8 s, the client's reading
// 1.5 s); with texts converted without temporaries, 4.5 s wall, the
// client's thread 1.8 s CPU, in one process 2.0 s CPU (query 1.3 s); with
// the buffer streamed into the reply, items kept in blocks and the reply
// received without regrowing, 2.8-9.4 s wall depending on the load, the
// client's thread 1.0-1.2 s CPU, the whole process (client and service)
// 2.5 s CPU, the query in one process 0.8-0.95 s CPU. Most of what is left
// is touching fresh memory for the ~36 MB buffer on each side (page faults
// and zero-filling are slow on this virtual machine) and the client's item
// records. The 1 GiB file cold 2.02 s over the socket against 2.07 s read
// directly (about 1.0x the disk's speed), warm 0.44 s against 0.09 s.
//
// On a nearly quiet machine (load 3.5) that version took 1.00 s wall, the
// client's thread 0.49 s CPU, the whole process 1.07 s CPU. A profile then
// showed SQLite at a few per cent; most of the time went to first touches
// of fresh memory (a page fault costs ~25 us here: 64 MB touched take
// 0.35-0.5 s, against 16-28 ms with huge pages), from the reply growing by
// doubling on the service's side, the received body and the ~36 MB of
// items on the client's. With large buffers and the item block backed by
// huge pages, each record written with one append, the reply sized once
// from the folder's row count, the status kept apart from the received
// body and the folder read in index order without SQLite's sort: under a
// load average of 14-17 (before: 1.7-2.4 s wall, client 0.71-1.02 s CPU,
// process 1.6-2.2 s CPU at a load of 17-19) 0.61-0.92 s wall, the
// client's thread 0.19-0.42 s CPU, the whole process 0.58-0.77 s CPU. The
// 1 GiB file at that load: cold 0.81 GB/s over the socket against 0.53
// GB/s read directly (the disk is shared), warm 2.58 GB/s against 16.5
// GB/s.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "BinStore/BinList.h"
#include "Common/DateText.h"
#include "Common/RpcInterfaces.h"
#include "Common/Volumes.h"
#include "client/calls/ClientCalls.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "support/RpcServer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kListedItems = 100000;
constexpr uint64_t kKeptFileBytes = uint64_t{1} << 30;

struct Service {
  std::string top;
  std::string volume;
  std::string keptFile;
  zov::CRpcServer server;
};
Service* service = nullptr;

void BuildService() {
  char pattern[] = "/var/tmp/zov-rpc-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  service->top = pattern;
  setenv("ZOV_ROOT", (service->top + "/system").c_str(), 1);
  fs::create_directories(zov::platform::DataFolder());
  const std::string root = service->top + "/roots/A";
  fs::create_directories(root);
  if (!zov::platform::RegisterCoveredRoot(root).ok()) std::abort();
  zov::CVolumes volumes;
  volumes.Enumerate();
  service->volume = volumes.Volumes.at(0)->GetGuidName();
  fs::create_directories(volumes.Volumes[0]->VolumePath + zov::kBinFolderName);

  zov::CBinList bin(service->volume, "");
  const int64_t time = static_cast<int64_t>(zov::ParseFileTimeText("2024-03-01 10:00:00.000"));
  for (int i = 0; i < kListedItems; ++i) {
    std::string uniqueName = "{";
    uniqueName.append(std::to_string(0x10000000 + i)).append("}");
    (void)bin.AddFile("/big/", uniqueName, "report " + std::to_string(i) + ".docx", time + i,
                      123456 + i,
                      "/usr/bin/libreoffice", "S-1-22-1-1000", "ann", "host", "Ann Example",
                      "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FA;;;S-1-22-1-1000)");
  }
  (void)bin.AddFile("/large/", "{1}", "disk.img", time, static_cast<int64_t>(kKeptFileBytes),
                    "/usr/bin/rm", "S-1-22-1-0", "root", "host", "root",
                    "O:S-1-5-18G:S-1-22-2-0D:(A;;FA;;;S-1-5-18)");
  if (!bin.FlushToDatabase().ok()) std::abort();

  zov::CBinItemList found;
  (void)bin.GetItemsFromSearch("/large/", "UniqueName:{1}", found, nullptr);
  service->keptFile = *found[0].GetBinFilePath(service->volume);

  service->server.AddEngineInterfaces();
  service->server.SetRemoteSettings({});
  if (service->server.Start() != 0) std::abort();
}

// The kept file's bytes, written when a read benchmark first needs them (a
// run of the listing alone does not write 1 GiB).
void WriteKeptFileOnce() {
  if (fs::exists(service->keptFile)) return;
  fs::create_directories(fs::path(service->keptFile).parent_path());
  std::ofstream out(service->keptFile, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
  for (uint64_t done = 0; done < kKeptFileBytes; done += block.size()) {
    block[0] = static_cast<char>(done >> 20);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

void DropFromCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

void BM_List100kItemsOverLocalSocket(benchmark::State& state) {
  // The CPU column counts the client's thread only; this counts the whole
  // process (client and service threads), which wall time on a busy machine
  // does not show.
  const std::clock_t cpuBefore = std::clock();
  for (auto _ : state) {
    zov::CBinItemList items;
    if (zov::RemoteGetBinItems("", service->volume, "/big/", "", items) != 0 ||
        items.size() != kListedItems) {
      state.SkipWithError("listing failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kListedItems);
  state.counters["process_cpu_ms"] = benchmark::Counter(
      1000.0 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC /
      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_List100kItemsOverLocalSocket)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same listing's steps without the socket: the catalogue query, the
// wire buffer, and the client's reading of it.
void BM_List100kItemsSteps(benchmark::State& state) {
  for (auto _ : state) {
    zov::CBinItemList items;
    {
      zov::CBinList bin(service->volume);
      zov::platform::CallerIdentity root;
      (void)bin.GetItemsFromPath("/big/", items, false, &root);
    }
    if (state.range(0) == 0) continue;
    zov::Result<zov::WireBytes> blob = items.ToBlob();
    if (state.range(0) == 1) continue;
    zov::CBinItemList read;
    (void)read.FromBlob(*blob, zov::DamagedBlob::kRejectAll);
  }
  state.SetLabel(state.range(0) == 0 ? "query" : state.range(0) == 1 ? "query+blob" : "query+blob+read");
}
BENCHMARK(BM_List100kItemsSteps)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadKeptFileDirectly(benchmark::State& state) {
  WriteKeptFileOnce();
  std::vector<char> buffer(zov::binfiletransfer::kReadChunkSize);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      state.PauseTiming();
      DropFromCache(service->keptFile);
      state.ResumeTiming();
    }
    int fd = open(service->keptFile.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t total = 0;
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(got);
    close(fd);
    if (total != kKeptFileBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKeptFileBytes));
  state.SetLabel(state.range(0) == 0 ? "cold" : "warm");
}
BENCHMARK(BM_ReadKeptFileDirectly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadKeptFileOverLocalSocket(benchmark::State& state) {
  WriteKeptFileOnce();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      state.PauseTiming();
      DropFromCache(service->keptFile);
      state.ResumeTiming();
    }
    std::unique_ptr<zov::CRpcBinding> binding = zov::MakeFileTransferBinding("");
    zov::BinFileHandle handle{};
    uint32_t low = 0, high = 0;
    if (zov::RemoteOpenBinFile(*binding, service->volume, "/large/", "disk.img", "{1}", handle,
                               low, high) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    std::vector<uint8_t> chunk;
    uint64_t total = 0;
    do {
      if (zov::RemoteReadBinFile(*binding, handle, zov::binfiletransfer::kReadChunkSize, chunk) !=
          0) {
        state.SkipWithError("read failed");
        return;
      }
      total += chunk.size();
    } while (chunk.size() == static_cast<size_t>(zov::binfiletransfer::kReadChunkSize));
    (void)zov::RemoteCloseBinFile(*binding, handle);
    if (total != kKeptFileBytes) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKeptFileBytes));
  state.SetLabel(state.range(0) == 0 ? "cold" : "warm");
}
BENCHMARK(BM_ReadKeptFileOverLocalSocket)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Service built;
  service = &built;
  BuildService();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  service->server.Stop();
  std::error_code ignored;
  fs::remove_all(service->top, ignored);
  return 0;
}
