// Filter host against the bare file system, in one run: the same work in a
// covered folder (FUSE mount, engine connected, deletes kept), in an
// uncovered folder beside it on the same file system, and in a folder served
// by libfuse's bare passthrough_ll example with the host's mount options (the
// floor of any FUSE design here; left out, with a message, when the example
// was not built).
//   - create, write and delete 10,000 files of 1 KiB;
//   - write and read 1 GiB in 1 MiB requests, from the page cache and cold
//     (the caches of the file in the mount and below it dropped first);
//   - delete a 1 GiB file against a 1 KiB one in the covered folder.
// Each figure is the median of five rounds, the folders taken in turn within
// a round; the load average is printed with them, and for the small files
// the servers' CPU per file and the covered host's handling time of each kind
// of request (timed in one more covered round, so that the timing does not
// slow the rounds of the medians). Needs root and /dev/fuse. Arguments
// "small", "bulk" and "delete" run only the workloads named; the covered
// folder is served as the installed host serves it, through the kernel's
// request ring (enabled when it is off), or with "no-ring" through the FUSE
// device.
//
// Figures on a quiet machine (Release, nothing else running, load 1.2-2.3,
// 2026-12-14, the ring on): 10k x 1 KiB create+write+delete: native
// 0.247 / 0.323 s, covered 1.811 / 1.882 s (0.136x / 0.172x native),
// passthrough_ll 4.59 s (covered 2.53x / 2.44x faster); create+write 0.132x
// / 0.169x, delete 0.135x / 0.159x; host CPU per file 74-76 us create+write,
// 143-144 us delete. 1 GiB write + fsync 1.27x native, read from the cache
// 0.94x, cold 0.47x (passthrough_ll 0.42x, 0.010x, 0.048x). Covered delete
// of 1 GiB 0.15 ms against 0.07 ms for 1 KiB (native 426 ms / 0.06 ms).
//
// Figures (RelWithDebInfo, shared 8-vCPU guest, other helpers' builds and
// tests running: load 4.4-6.5, 2026-12-14, the same code with the kernel's
// request ring on (enable_uring=Y, six runs) and off (N, three runs)):
//   10k x 1 KiB create+write+delete: native 0.26-0.35 s (noisy at this
//     load); covered through the ring 2.00-2.22 s (0.126x-0.175x native),
//     through the device 2.31-2.69 s (0.090x-0.112x); covered 2.0x-2.5x
//     passthrough_ll through the ring.
//     create+write: ring 1.19-1.36 s (0.134x-0.186x), device 1.33-1.66 s
//     (0.090x-0.117x); delete: ring 0.79-0.85 s (0.123x-0.154x), device
//     0.95-1.03 s (0.085x-0.110x).
//     Server CPU per file: ring 77-91 us create+write, 146-163 us delete;
//     device 121-154 / 167-172 us (the record writer's work included);
//     passthrough_ll 188-256 / 101-137 us.
//     Covered handling per request (CPU, reply included, from the extra
//     timed round), ring / device: LOOKUP 8-12 / 17-23 us, GETATTR 4-5 /
//     14-15, GETXATTR 3.5-5 / 13-18, RELEASE 3.5-5 / 7.5-9, CREATE 26-34 /
//     37-59, UNLINK 42-52 / 58-62.
//   Through the device each answer costs the host 8-10 us in the kernel
//   waking the caller on another CPU (an inter-processor interrupt leaves
//   this guest); the ring answers on the caller's CPU, where the wake-up is
//   cheap. Forgets still come through the device, gathered on a 1 ms timer.
//   Deferring the ring's task work (DEFER_TASKRUN) instead of cooperative
//   task work made no difference outside the noise.
// Earlier the same day (device only, RelWithDebInfo, load 1.5-3.5, six runs):
//   10k x 1 KiB create+write+delete: native 0.25-0.35 s; covered 2.26-2.83 s
//     (0.104x-0.126x native); passthrough_ll 4.0-4.7 s; covered 1.66x-1.78x
//     passthrough_ll.
//     create+write: covered 1.41-1.66 s (0.109x-0.134x native); delete:
//     covered 0.89-1.26 s (0.095x-0.110x native).
//     Server CPU per file: covered 132-158 us create+write, 156-209 us
//     delete (the record writer's work and the front thread's polling
//     included); passthrough_ll 178-217 / 102-119 us.
//     Covered handling per request (wall / CPU, reply included, from the
//     extra timed round): LOOKUP 18-25 / 16-22 us, CREATE 42-62 / 40-58,
//     GETXATTR 14-19 / 11.5-16, GETATTR 14-16 / 12-14, RELEASE 9-11 / 7-9,
//     UNLINK 60-72 / 58-69 us.
//   Before an impersonation skipped the ids the thread already had, the
//   inode table was hashed, a delete reused its look-up's attributes and a
//   host folder was checked with one look-up (load 3-9, seven runs): covered
//   2.95-3.94 s (0.083x-0.115x native); CREATE 63-85 / 59-81 us, UNLINK
//   68-93 / 65-90, GETATTR 15-20 / 12-17, LOOKUP 20-26 / 17-23.
//   1 GiB write + fsync 1.08x native; read from cache 1.17x; cold 0.79x
//     (passthrough_ll: 0.29x, 0.008x, 0.031x), load 3-6.
//   1 GiB covered delete 0.27 ms (1 KiB: 0.25 ms).
// The same day before the delete's descriptor moved to the record writer,
// the busiest folder's permissions were cached, a look-up of a known inode
// stopped opening it and extended attributes were read through an open
// handle (load 5, requests timed inside the rounds): small files 4.18 s,
// 0.059x native, 1.25x passthrough_ll; UNLINK 95 / 92 us, CREATE 76 / 73,
// GETXATTR 23 / 21.
// Through the device, small files stayed near 0.12x native whatever the
// host did (the ring's figures are above): a create waits for four round
// trips (LOOKUP of the new name; CREATE; GETXATTR
// security.capability, which the kernel asks at the first write of every
// new inode - passthrough writes too - before it may mark the inode as
// having nothing to drop; GETATTR of the folder, whose attributes the
// previous create or delete made stale and default_permissions needs) and a
// delete for two (UNLINK, GETATTR), against a native cycle of ~30 us. Each
// answer costs the host 8-10 us in the kernel waking the caller (a third of
// the front thread's samples are this guest's interrupt enabling), each
// system call about 1 us.
// Where the host's own time goes (profiled with frame pointers, through the
// ring): in a delete, the rename into the temporary bin (ext4) is a little
// over half, the journal note's write an eighth, the checks of the folders
// above the file and of the temporary bin together a seventh; in a create,
// registering the file for passthrough a third (the kernel's id allocation
// and its copy of the credentials in the ioctl a quarter, reading the
// thread's capabilities before it a tenth), the ext4 create a fifth, the
// inode table's descriptor and attributes of the new file a quarter, the
// filter's name checks a twelfth. Before the serving threads left
// CAP_FSETID and CAP_SYS_RESOURCE out after a registration (instead of
// taking them out and back around each, two credential changes), an
// impersonation skipped the file-system id calls that change nothing (each
// allocates credentials in the kernel) and a name was upper-cased without
// the locale for ASCII, a create cost the host 56 us of CPU through the
// device at load 3.7, and these were two fifths and a sixth of it; 47 us
// without the id calls, 29 us without the capability changes too (device,
// load 3.7-4.4); 29-38 us with all three through the ring (load 5-9).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/DriverEntry.h"
#include "driver/PortMessage.h"
#include "driver/TempBin.h"
#include "platform/Places.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr int kSmallFiles = 10000;
constexpr size_t kSmallSize = 1024;
constexpr size_t kChunk = 1u << 20;
constexpr size_t kBulkChunks = 1024;  // 1 GiB
constexpr int kRounds = 5;

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s (%s)\n", what, std::strerror(errno));
  return ok;
}

struct SmallTimes {
  double create;
  double remove;
  double total() const { return create + remove; }
  // CPU seconds the file system's server spent (0 for the bare folder).
  double createCpu = 0;
  double removeCpu = 0;
};

// Who serves a folder's requests, for its CPU time: nobody (the bare
// folder), the host in this process (every thread but this one), or another
// process.
struct Server {
  enum class Kind { kNone, kThisProcess, kChild } kind = Kind::kNone;
  pid_t pid = -1;
  std::function<void()> settle;  // waits for work left after the answers
};

double RusageSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ServerCpu(const Server& server) {
  switch (server.kind) {
    case Server::Kind::kThisProcess:
      return RusageSeconds(RUSAGE_SELF) - RusageSeconds(RUSAGE_THREAD);
    case Server::Kind::kChild: {
      std::ifstream in("/proc/" + std::to_string(server.pid) + "/stat");
      std::string line;
      std::getline(in, line);
      std::istringstream fields(line.substr(line.rfind(')') + 2));
      std::string field;
      unsigned long long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
      }
      return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    case Server::Kind::kNone:
      break;
  }
  return 0;
}

SmallTimes SmallFiles(const std::string& folder, const Server& server) {
  std::vector<char> bytes(kSmallSize, 'x');
  SmallTimes times{};
  double cpu = ServerCpu(server);
  auto start = Clock::now();
  for (int i = 0; i < kSmallFiles; ++i) {
    std::string path = folder + "/f" + std::to_string(i) + ".dat";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!Check(fd >= 0, "create")) std::exit(1);
    if (!Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write")) std::exit(1);
    close(fd);
  }
  times.create = Seconds(start);
  if (server.settle) server.settle();
  times.createCpu = ServerCpu(server) - cpu;
  cpu = ServerCpu(server);
  start = Clock::now();
  for (int i = 0; i < kSmallFiles; ++i) {
    std::string path = folder + "/f" + std::to_string(i) + ".dat";
    if (!Check(unlink(path.c_str()) == 0, "unlink")) std::exit(1);
  }
  times.remove = Seconds(start);
  if (server.settle) server.settle();
  times.removeCpu = ServerCpu(server) - cpu;
  return times;
}

double BulkWrite(const std::string& path) {
  std::vector<char> bytes(kChunk, 'y');
  auto start = Clock::now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!Check(fd >= 0, "create bulk")) std::exit(1);
  for (size_t i = 0; i < kBulkChunks; ++i) {
    if (!Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "bulk write")) std::exit(1);
  }
  fsync(fd);
  close(fd);
  return Seconds(start);
}

double BulkRead(const std::string& path) {
  std::vector<char> bytes(kChunk);
  auto start = Clock::now();
  int fd = open(path.c_str(), O_RDONLY);
  if (!Check(fd >= 0, "open bulk")) std::exit(1);
  size_t total = 0;
  ssize_t got;
  while ((got = read(fd, bytes.data(), bytes.size())) > 0) total += static_cast<size_t>(got);
  close(fd);
  if (!Check(total == kChunk * kBulkChunks, "bulk read size")) std::exit(1);
  return Seconds(start);
}

double TimedUnlink(const std::string& path) {
  auto start = Clock::now();
  if (!Check(unlink(path.c_str()) == 0, "unlink")) std::exit(1);
  return Seconds(start);
}

// Drops the page cache of one file (written back first).
void DropCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// The raw view of the one covered volume.
std::string RawView() {
  std::string found;
  DIR* dir = opendir(zov::platform::RawViewsFolder().c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "Volume{", 7) == 0) found = zov::platform::RawViewsFolder() + "/" + entry->d_name;
  }
  closedir(dir);
  return found;
}

// The engine's side of the port: connect and send the lists.
int ConnectEngine(const std::string& port, const std::string& root) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, port.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  unsigned char status[4];
  if (recv(fd, status, 4, MSG_WAITALL) != 4 || status[0] != 0) return -1;
  auto send = [&](zov::PortCommand command, const std::string& text) {
    std::u16string units = zov::platform::Utf8ToUtf16(text);
    std::string message = zov::BuildFilterMessage(command, 0, &units);
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(message.size() >> (8 * i));
    frame += message;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    recv(fd, status, 4, MSG_WAITALL);
  };
  send(zov::PortCommand::SetInclusionFilter, root + "/*;");
  send(zov::PortCommand::SetExclusionFilter, "");
  send(zov::PortCommand::SetVersionedFileTypes, "*.txt;");
  return fd;
}

// A folder the workloads run in: its name in the report, its path, and the
// path of its files on the file system below (the same for a bare folder).
struct Variant {
  std::string name;
  std::string docs;
  std::string below;
  Server server;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Prints the medians of one measure for every variant, with each one's
// speed against the native folder and the covered one's against the others.
void Report(const char* what, const std::vector<Variant>& variants, const std::vector<std::vector<double>>& times) {
  std::printf("  %s (median of %d):", what, kRounds);
  const double native = Median(times[0]);
  for (size_t i = 0; i < variants.size(); ++i) {
    const double median = Median(times[i]);
    std::printf(" %s %.3f s", variants[i].name.c_str(), median);
    if (i > 0) std::printf(" (%.3fx native)", native / median);
    std::printf(i + 1 < variants.size() ? ";" : "\n");
  }
  if (variants.size() > 2) {
    std::printf("    covered speed against %s: %.2fx\n", variants[2].name.c_str(), Median(times[2]) / Median(times[1]));
  }
}

void RunSmallFiles(const std::vector<Variant>& variants) {
  std::vector<std::vector<double>> total(variants.size()), create(variants.size()), remove(variants.size());
  std::vector<std::vector<double>> createCpu(variants.size()), removeCpu(variants.size());
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < variants.size(); ++i) {
      SmallTimes times = SmallFiles(variants[i].docs, variants[i].server);
      total[i].push_back(times.total());
      create[i].push_back(times.create);
      remove[i].push_back(times.remove);
      createCpu[i].push_back(times.createCpu);
      removeCpu[i].push_back(times.removeCpu);
    }
  }
  Report("10k x 1 KiB create+write+delete", variants, total);
  Report("  create+write", variants, create);
  Report("  delete", variants, remove);
  // The servers' own CPU time per file: what the load of the machine does
  // not blur as much as the wall time.
  std::printf("  server CPU per file (median of %d):", kRounds);
  for (size_t i = 1; i < variants.size(); ++i) {
    std::printf(" %s create+write %.1f us, delete %.1f us%s", variants[i].name.c_str(),
                Median(createCpu[i]) * 1e6 / kSmallFiles, Median(removeCpu[i]) * 1e6 / kSmallFiles,
                i + 1 < variants.size() ? ";" : "\n");
  }
}

void RunBulk(const std::vector<Variant>& variants) {
  std::vector<std::vector<double>> writes(variants.size()), reads(variants.size()), coldReads(variants.size());
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < variants.size(); ++i) {
      const std::string path = variants[i].docs + "/big.dat";
      writes[i].push_back(BulkWrite(path));
      reads[i].push_back(BulkRead(path));
      // Nothing of the file cached, in the mount or below it.
      DropCache(path);
      DropCache(variants[i].below + "/big.dat");
      coldReads[i].push_back(BulkRead(path));
      unlink(path.c_str());
    }
  }
  Report("1 GiB write (1 MiB writes, fsync)", variants, writes);
  Report("1 GiB read, cached (1 MiB reads)", variants, reads);
  Report("1 GiB read, cold (1 MiB reads)", variants, coldReads);
}

// libfuse's passthrough_ll serving `source` at `mountPoint` with the host's
// mount options; its pid, or -1 (with a message) when it cannot run.
pid_t StartPassthroughLl(const std::string& source, const std::string& mountPoint) {
#ifdef ZOV_PASSTHROUGH_LL
  pid_t child = fork();
  if (child == 0) {
    const std::string options = "source=" + source + ",allow_other,default_permissions,xattr,timeout=1";
    execl(ZOV_PASSTHROUGH_LL, "passthrough_ll", "-f", "-o", options.c_str(), mountPoint.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int wait = 0; wait < 100; ++wait) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
      if (line.find(" " + mountPoint + " ") != std::string::npos) return child;
    }
    usleep(50000);
  }
  std::printf("passthrough_ll did not mount: its column is left out\n");
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return -1;
#else
  (void)source;
  (void)mountPoint;
  std::printf("passthrough_ll was not built (no libfuse examples installed): its column is left out\n");
  return -1;
#endif
}

void StopPassthroughLl(pid_t child, const std::string& mountPoint) {
  if (child < 0) return;
  std::system(("umount -l " + mountPoint).c_str());
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

void WriteKiB(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  std::vector<char> kib(1024, 'z');
  if (!Check(fd >= 0 && write(fd, kib.data(), kib.size()) == 1024, "small file")) std::exit(1);
  close(fd);
}

// Puts the file a covered delete moved into the temporary bin back at
// `path` (through the raw view), and drops the delete's record, so the same
// file can be deleted again without writing it anew.
bool PutBack(const std::string& path) {
  const std::string temp = RawView() + "/" + zov::kTempBinFolderName;
  // The record follows the delete on the host's writer thread: wait for it,
  // so that it is not written after the data file went back.
  std::vector<std::string> names;
  for (int wait = 0; wait < 200; ++wait) {
    names.clear();
    DIR* dir = opendir(temp.c_str());
    if (dir == nullptr) return false;
    bool recorded = false;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name[0] != '.') names.push_back(name);
      recorded |= name.rfind("ObjectInfo", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".dat";
    }
    closedir(dir);
    if (recorded) break;
    usleep(5000);
  }
  bool putBack = false;
  for (const auto& name : names) {
    if (name.rfind("ObjectInfo", 0) == 0) {
      unlink((temp + "/" + name).c_str());
    } else if (!putBack && name[0] == '{') {  // a data file, not the host's journal
      putBack = rename((temp + "/" + name).c_str(), path.c_str()) == 0;
    }
  }
  return putBack;
}

// The median time of `rounds` covered deletes of one file, put back between
// them; each delete is timed alone, so one slow round does not decide.
double MedianCoveredDelete(const std::string& coveredPath, const std::string& rawPath, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    DropCache(coveredPath);
    times.push_back(TimedUnlink(coveredPath));
    if (!Check(PutBack(rawPath), "put back")) std::exit(1);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void RunDeletes(const std::string& coveredDocs, const std::string& nativeDocs) {
  constexpr int kRounds = 15;
  BulkWrite(coveredDocs + "/big.dat");
  WriteKiB(coveredDocs + "/small.dat");
  double largeDeleteCached = TimedUnlink(coveredDocs + "/big.dat");
  if (!Check(PutBack(RawView() + "/docs/big.dat"), "put back")) std::exit(1);
  // Deletes with the mount's page cache of the file dropped first: the
  // kernel's own cost of freeing cached pages is not the filter's.
  double largeDelete = MedianCoveredDelete(coveredDocs + "/big.dat", RawView() + "/docs/big.dat", kRounds);
  double smallDelete = MedianCoveredDelete(coveredDocs + "/small.dat", RawView() + "/docs/small.dat", kRounds);
  unlink((coveredDocs + "/big.dat").c_str());
  unlink((coveredDocs + "/small.dat").c_str());
  BulkWrite(nativeDocs + "/big.dat");
  WriteKiB(nativeDocs + "/small.dat");
  double nativeLargeDelete = TimedUnlink(nativeDocs + "/big.dat");
  double nativeSmallDelete = TimedUnlink(nativeDocs + "/small.dat");
  std::printf("  covered delete (median of %d): 1 GiB %.6f s, 1 KiB %.6f s, ratio %.2f"
              " (1 GiB with its pages cached, once: %.6f s)\n",
              kRounds, largeDelete, smallDelete, largeDelete / smallDelete, largeDeleteCached);
  std::printf("  native delete:  1 GiB %.6f s, 1 KiB %.6f s, ratio %.2f\n", nativeLargeDelete,
              nativeSmallDelete, nativeLargeDelete / nativeSmallDelete);
}

// Which workloads to run: all, or those named on the command line
// ("small", "bulk", "delete"); "no-ring" serves the covered folder through
// the FUSE device instead of the kernel's request ring.
struct Workloads {
  bool small = true, bulk = true, remove = true;
  bool noRing = false;
};

Workloads WorkloadsFrom(int argc, char** argv) {
  Workloads chosen;
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "no-ring") {
      chosen.noRing = true;
      continue;
    }
    if (!named) chosen.small = chosen.bulk = chosen.remove = false;
    named = true;
    chosen.small |= name == "small";
    chosen.bulk |= name == "bulk";
    chosen.remove |= name == "delete";
  }
  return chosen;
}

}  // namespace

int main(int argc, char** argv) {
  const Workloads workloads = WorkloadsFrom(argc, argv);
  if (access("/dev/fuse", R_OK | W_OK) != 0 || geteuid() != 0) {
    std::printf("FilterHostBench: needs root and /dev/fuse; skipped\n");
    return 0;
  }
  char folder[] = "/tmp/zov-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string base = folder;
  const std::string root = base + "/covered", native = base + "/native";
  const std::string bareSource = base + "/bare-source", bareMount = base + "/bare";
  mkdir(root.c_str(), 0755);
  mkdir(native.c_str(), 0755);
  mkdir(bareSource.c_str(), 0755);
  mkdir(bareMount.c_str(), 0755);
  setenv("ZOV_ROOT", (base + "/zr").c_str(), 1);
  std::system(("mkdir -p " + base + "/zr/var/lib/Zovrine/SLV " + base + "/zr/run/Zovrine").c_str());
  umask(0);

  zov::ZOVFltDriver::Options options;
  options.cmdlineFile = base + "/cmdline";
  options.roots = {root};
  options.portPath = base + "/port";
  options.objectIdFloorFile = base + "/objectid";
  // As the installed host: through the kernel's request ring, enabled when off.
  options.kernelRing = workloads.noRing ? zov::platform::filter::FilterVolume::KernelRing::kNever
                                        : zov::platform::filter::FilterVolume::KernelRing::kEnable;
  int result = 1;
  {
    zov::ZOVFltDriver driver(options);
    if (!driver.DriverEntry().ok() || driver.AttachedVolumeCount() != 1) {
      std::fprintf(stderr, "the filter host did not start\n");
    } else {
      int engine = ConnectEngine(options.portPath, root);
      if (engine >= 0) {
        const std::string coveredDocs = root + "/docs", nativeDocs = native + "/docs";
        mkdir(coveredDocs.c_str(), 0755);
        mkdir(nativeDocs.c_str(), 0755);

        std::printf("FilterHostBench (covered folder on FUSE, engine connected, against the same file system bare)\n");
        std::printf("  load average at start: %s\n", LoadAverage().c_str());
        Server host{Server::Kind::kThisProcess, getpid(), [&driver] { driver.WaitForRecords(); }};
        std::vector<Variant> variants = {{"native", nativeDocs, nativeDocs, {}},
                                         {"covered", coveredDocs, RawView() + "/docs", host}};
        pid_t bare = StartPassthroughLl(bareSource, bareMount);
        if (bare >= 0) {
          mkdir((bareMount + "/docs").c_str(), 0755);
          variants.push_back(
              {"passthrough_ll", bareMount + "/docs", bareSource + "/docs", {Server::Kind::kChild, bare, {}}});
        }
        if (workloads.small) {
          RunSmallFiles(variants);
          // The handling times come from one more covered round, outside the
          // medians: timing every request costs the host a few clock reads
          // per request (system calls on this guest's clock), which the
          // rounds above must not pay.
          driver.MeasureRequests();
          SmallFiles(variants[1].docs, variants[1].server);
          std::printf("  covered host, requests of one more small-file round (handling incl. the reply):\n%s",
                      driver.RequestTimes().c_str());
        }
        if (workloads.bulk) RunBulk(variants);
        StopPassthroughLl(bare, bareMount);
        if (workloads.remove) RunDeletes(coveredDocs, nativeDocs);
        std::printf("  load average at end: %s\n", LoadAverage().c_str());
        close(engine);
        result = 0;
      }
    }
  }
  std::system(("awk '{print $5}' /proc/self/mountinfo | grep '^" + base + "/' | sort -r | xargs -r umount -l").c_str());
  std::system(("rm -rf " + base).c_str());
  return result;
}
