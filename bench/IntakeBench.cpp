// Intake throughput: 100,000 records of the filter host's form (1 KiB data
// files in 100 folders, each with its descriptor, user and program) in one
// covered volume's temporary bin, taken into the bin and its catalogue by one
// volume pass. The time runs until every row is committed and every record
// is out of the intake's way (moved into the pass's finished folder); the
// removal of the finished folder afterwards, and the bin limits, are timed
// apart. Needs root (the bin folders are root's). Argument: record count;
// $ZOV_BENCH_FOLDER: where to work (default /var/tmp).
//
// Goal: 20,000 records per second. Release build, 100,000 records, on a
// shared 8-core virtual machine (figures of Dec 2026):
//   tmpfs, four pass threads, load average 3.2: 2.32 s, 43,104 records/s;
//     CPU 2.74 s user + 4.14 s system (all threads).
//   ext4 on a virtual disk mounted with online discard and no journal (the
//     root disk), six pass threads: five runs at load average 2.8 to 5.2
//     took 2.58 to 3.52 s, 28,390 to 38,739 records/s, CPU 3.2 to 3.7 s
//     user + 7.2 to 8.1 s system; one at load 7.7 took 5.48 s (18,242/s).
//     Four threads, alternating with those runs: 3.70 to 4.34 s, 23,050 to
//     27,060 records/s, the same CPU time. Before the files were moved by
//     link and removal (a rename between folders takes one lock for the
//     whole file system) and the threads shared one writer (they slept on
//     the catalogue's write lock): 13,216 records/s with 4.43 s user +
//     10.59 s system. The removal of the finished records afterwards runs
//     at the disk's pace (each freed block waits for a discard).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BinStore/BinList.h"
#include "BinStore/BinSettings.h"
#include "Common/ObjectInfoRecord.h"
#include "Common/StoredName.h"
#include "Common/Volumes.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "platform/PosixSecurity.h"
#include "platform/SecurityDescriptor.h"
#include "support/ProcessIntermediateFiles.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double CpuSeconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

// CPU time of the calling thread (the pass runs on it; the remover does not).
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "IntakeBench needs root (the bin folders are root's)\n");
    return 77;
  }
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  // The folder to work in: $ZOV_BENCH_FOLDER, else /var/tmp (a disk).
  const char* folder = std::getenv("ZOV_BENCH_FOLDER");
  std::string pattern = std::string(folder != nullptr ? folder : "/var/tmp") + "/zov-intake-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string top = pattern;
  setenv("ZOV_ROOT", (top + "/system").c_str(), 1);
  fs::create_directories(zov::platform::DataFolder());
  const std::string root = top + "/root";
  fs::create_directories(root);
  if (!zov::platform::RegisterCoveredRoot(root).ok()) return 1;
  zov::CVolumes volumes;
  volumes.Enumerate();
  if (volumes.Volumes.size() != 1) return 1;
  const zov::CVolumes::CVolume& volume = *volumes.Volumes[0];
  fs::create_directories(volume.VolumePath);
  zov::CBinSettings settings;
  if (!settings.CreateBinFolders(volume.VolumePath).ok()) return 1;
  const std::string temp = volume.VolumePath + zov::kTempBinFolderName;

  const std::string descriptor =
      zov::platform::DescriptorForFile(zov::platform::PosixPermissions::FromMode(1000, 1000, 0644), {})
          .ToSelfRelative();
  const std::string data(1024, 'x');
  auto made = Clock::now();
  for (int i = 0; i < records; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "{1dd%013x}", i);
    zov::ObjectInfoRecord record;
    record.securityDescriptor = descriptor;
    record.volumeName = volume.VolumePath;
    record.parentDir = "/docs/d" + std::to_string(i % 100) + "/";
    record.finalComponent = "file" + std::to_string(i) + ".txt";
    record.objectId = id;
    record.userSid = "S-1-22-1-" + std::to_string(1000 + i % 20);
    record.processImage = "/usr/bin/rm";
    std::ofstream(temp + "/" + zov::MakeBoundedFileName(record.finalComponent, id), std::ios::binary) << data;
    std::ofstream(temp + "/" + zov::ObjectInfoFileName(id), std::ios::binary) << zov::EncodeObjectInfo(record);
  }
  std::printf("made %d records in %.1f s\n", records, std::chrono::duration<double>(Clock::now() - made).count());
  sync();

  zov::IntakeIntervals intervals;  // the defaults: 100 ms pause per 2 s of work
  zov::CIntermediateFileRemover remover;
  rusage usageBefore{};
  getrusage(RUSAGE_SELF, &usageBefore);
  const double threadStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  const zov::IntakeCounts counts = zov::ProcessVolume(volume, intervals, nullptr, false, &remover);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double threadSeconds = ThreadCpuSeconds() - threadStart;
  rusage usageAfter{};
  getrusage(RUSAGE_SELF, &usageAfter);
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("intake: %llu kept, %llu deferred, %llu set aside in %.2f s: %.0f records/s (pauses included); "
              "CPU %.2f s user + %.2f s system; load average %.2f\n",
              static_cast<unsigned long long>(counts.kept), static_cast<unsigned long long>(counts.deferred),
              static_cast<unsigned long long>(counts.setAside), seconds, counts.kept / seconds,
              CpuSeconds(usageAfter.ru_utime) - CpuSeconds(usageBefore.ru_utime),
              CpuSeconds(usageAfter.ru_stime) - CpuSeconds(usageBefore.ru_stime), load[0]);
  std::printf("intake thread: %.2f s CPU: %.0f records per CPU second\n", threadSeconds, counts.kept / threadSeconds);

  const auto removeStart = Clock::now();
  remover.WaitUntilIdle();
  std::printf("finished records removed after the pass in %.2f s\n",
              std::chrono::duration<double>(Clock::now() - removeStart).count());

  const auto reduceStart = Clock::now();
  {
    zov::CBinList list(volume.VolumePath);
    std::atomic<bool> running{true};
    list.ReduceBin(running);
  }
  std::printf("bin limits after the pass: %.2f s\n", std::chrono::duration<double>(Clock::now() - reduceStart).count());
  fs::remove_all(top);
  return counts.kept == static_cast<uint64_t>(records) ? 0 : 1;
}
