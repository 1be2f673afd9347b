// Filter host against the bare file system, in one run: the same work in a
// covered folder (FUSE mount, engine connected, deletes kept) and in an
// uncovered folder beside it on the same file system.
//   - create, write and delete 10,000 files of 1 KiB;
//   - write and read 1 GiB in 1 MiB requests;
//   - delete a 1 GiB file against a 1 KiB one in the covered folder.
// Needs root and /dev/fuse. Prints the figures and the ratios. Arguments
// "small", "bulk" and "delete" run only the workloads named.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s (%s)\n", what, std::strerror(errno));
  return ok;
}

struct SmallTimes {
  double create;
  double remove;
  double total() const { return create + remove; }
};

SmallTimes SmallFiles(const std::string& folder) {
  std::vector<char> bytes(kSmallSize, 'x');
  auto start = Clock::now();
  for (int i = 0; i < kSmallFiles; ++i) {
    std::string path = folder + "/f" + std::to_string(i) + ".dat";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!Check(fd >= 0, "create")) std::exit(1);
    if (!Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write")) std::exit(1);
    close(fd);
  }
  double create = Seconds(start);
  start = Clock::now();
  for (int i = 0; i < kSmallFiles; ++i) {
    std::string path = folder + "/f" + std::to_string(i) + ".dat";
    if (!Check(unlink(path.c_str()) == 0, "unlink")) std::exit(1);
  }
  return {create, Seconds(start)};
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

void RunSmallFiles(const std::string& coveredDocs, const std::string& nativeDocs) {
  SmallTimes nativeSmall = SmallFiles(nativeDocs);
  SmallTimes coveredSmall = SmallFiles(coveredDocs);
  std::printf("  10k x 1 KiB create+write+delete: native %.3f s, covered %.3f s, speed %.2fx native\n",
              nativeSmall.total(), coveredSmall.total(), nativeSmall.total() / coveredSmall.total());
  std::printf("    create+write: native %.3f s, covered %.3f s; delete: native %.3f s, covered %.3f s\n",
              nativeSmall.create, coveredSmall.create, nativeSmall.remove, coveredSmall.remove);
}

void RunBulk(const std::string& coveredDocs, const std::string& nativeDocs) {
  double nativeWrite = BulkWrite(nativeDocs + "/big.dat");
  double coveredWrite = BulkWrite(coveredDocs + "/big.dat");
  double nativeRead = BulkRead(nativeDocs + "/big.dat");
  double coveredRead = BulkRead(coveredDocs + "/big.dat");
  // The same reads with nothing cached, in the mount or below it.
  DropCache(nativeDocs + "/big.dat");
  DropCache(coveredDocs + "/big.dat");
  DropCache(RawView() + "/docs/big.dat");
  double nativeColdRead = BulkRead(nativeDocs + "/big.dat");
  double coveredColdRead = BulkRead(coveredDocs + "/big.dat");
  std::printf("  1 GiB write (1 MiB writes, fsync): native %.3f s, covered %.3f s, speed %.2fx native\n",
              nativeWrite, coveredWrite, nativeWrite / coveredWrite);
  std::printf("  1 GiB read, cached (1 MiB reads):  native %.3f s, covered %.3f s, speed %.2fx native\n",
              nativeRead, coveredRead, nativeRead / coveredRead);
  std::printf("  1 GiB read, cold (1 MiB reads):    native %.3f s, covered %.3f s, speed %.2fx native\n",
              nativeColdRead, coveredColdRead, nativeColdRead / coveredColdRead);
  unlink((nativeDocs + "/big.dat").c_str());
  unlink((coveredDocs + "/big.dat").c_str());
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
  const std::string temp = RawView() + "/" + std::string(zov::kTempBinFolder);
  DIR* dir = opendir(temp.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(dir);
  bool putBack = false;
  for (const auto& name : names) {
    if (name.rfind("ObjectInfo", 0) == 0) {
      unlink((temp + "/" + name).c_str());
    } else if (!putBack) {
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
// ("small", "bulk", "delete").
struct Workloads {
  bool small = true, bulk = true, remove = true;
};

Workloads WorkloadsFrom(int argc, char** argv) {
  if (argc < 2) return {};
  Workloads chosen{false, false, false};
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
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
  mkdir(root.c_str(), 0755);
  mkdir(native.c_str(), 0755);
  setenv("ZOV_ROOT", (base + "/zr").c_str(), 1);
  std::system(("mkdir -p " + base + "/zr/var/lib/Zovrine/SLV " + base + "/zr/run/Zovrine").c_str());
  umask(0);

  zov::ZOVFltDriver::Options options;
  options.cmdlineFile = base + "/cmdline";
  options.roots = {root};
  options.portPath = base + "/port";
  options.objectIdFloorFile = base + "/objectid";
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
        if (workloads.small) RunSmallFiles(coveredDocs, nativeDocs);
        if (workloads.bulk) RunBulk(coveredDocs, nativeDocs);
        if (workloads.remove) RunDeletes(coveredDocs, nativeDocs);
        close(engine);
        result = 0;
      }
    }
  }
  std::system(("awk '{print $5}' /proc/self/mountinfo | grep '^" + base + "/' | sort -r | xargs -r umount -l").c_str());
  std::system(("rm -rf " + base).c_str());
  return result;
}
