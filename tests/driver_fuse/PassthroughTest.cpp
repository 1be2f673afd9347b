// Handles the kernel serves by passthrough next to handles the filter
// watches, on one file: nothing fails, every copy before a first write is
// kept, and reads see the latest bytes whichever way they were written. And
// set-id bits dropped on writes and truncation as the file system below
// drops them, now that the host does it for the kernel.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <functional>
#include <cstring>
#include <fstream>
#include <ios>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/StoredName.h"
#include "FilterHostFixture.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

int OpenOrFail(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags, 0644);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string ReadAt(int fd, size_t size) {
  std::string bytes(size, '\0');
  ssize_t got = pread(fd, bytes.data(), size, 0);
  return got < 0 ? "<read failed>" : bytes.substr(0, static_cast<size_t>(got));
}

class PassthroughTest : public FilterHostTest {
 protected:
  // How many kept copies hold exactly `bytes`.
  int KeptCopiesOf(const std::string& bytes) {
    int count = 0;
    for (const KeptObject& object : KeptObjects()) count += object.data == bytes ? 1 : 0;
    return count;
  }
};

TEST_F(PassthroughTest, HandlesOfBothKindsOnOneFileNeverFailAndKeepEveryFirstWriteCopy) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  const std::string docs = root_ + "/docs/";

  {
    SCOPED_TRACE("first write to an existing versioned file keeps its bytes before the write");
    MakeFile("docs/a.txt", "old-a", 0, 0);
    int w = OpenOrFail(docs + "a.txt", O_WRONLY);
    EXPECT_TRUE(WriteAll(w, "NEW"));
    close(w);
    EXPECT_EQ(KeptCopiesOf("old-a"), 1);
    EXPECT_EQ(ReadFile(docs + "a.txt"), "NEW-a");
  }
  {
    SCOPED_TRACE("a watched writer opened while a reader (passthrough) is open");
    MakeFile("docs/b.txt", "old-b", 0, 0);
    int r = OpenOrFail(docs + "b.txt", O_RDONLY);
    EXPECT_EQ(ReadAt(r, 100), "old-b");
    int w = OpenOrFail(docs + "b.txt", O_WRONLY);
    EXPECT_TRUE(WriteAll(w, "NEW"));
    close(w);
    EXPECT_EQ(ReadAt(r, 100), "NEW-b");
    close(r);
    EXPECT_EQ(KeptCopiesOf("old-b"), 1);
  }
  {
    SCOPED_TRACE("a reader opened while a watched writer is open");
    MakeFile("docs/c.txt", "old-c", 0, 0);
    int w = OpenOrFail(docs + "c.txt", O_WRONLY);
    int r = OpenOrFail(docs + "c.txt", O_RDONLY);
    EXPECT_EQ(ReadAt(r, 100), "old-c");
    close(r);
    EXPECT_TRUE(WriteAll(w, "NEW"));
    close(w);
    EXPECT_EQ(KeptCopiesOf("old-c"), 1);
    EXPECT_EQ(ReadFile(docs + "c.txt"), "NEW-c");
  }
  {
    SCOPED_TRACE("delete keeps the file");
    MakeFile("docs/d.dat", "old-d", 0, 0);
    EXPECT_EQ(unlink((docs + "d.dat").c_str()), 0);
    EXPECT_EQ(KeptCopiesOf("old-d"), 1);
    EXPECT_FALSE(Exists(docs + "d.dat"));
  }
  {
    SCOPED_TRACE("bytes written by passthrough are read by a later handle through the host");
    MakeFile("docs/e.txt", "AAAA", 0, 0);
    int watched = OpenOrFail(docs + "e.txt", O_RDWR);
    EXPECT_EQ(ReadAt(watched, 100), "AAAA");  // now in the mount's page cache
    close(watched);
    int overwrite = OpenOrFail(docs + "e.txt", O_WRONLY | O_TRUNC);  // copy kept at the open
    EXPECT_TRUE(WriteAll(overwrite, "BBBB"));
    close(overwrite);
    watched = OpenOrFail(docs + "e.txt", O_RDWR);
    EXPECT_EQ(ReadAt(watched, 100), "BBBB");
    close(watched);
    EXPECT_EQ(KeptCopiesOf("AAAA"), 1);
  }
  {
    SCOPED_TRACE("new files and their rewrites through any number of handles");
    int first = OpenOrFail(docs + "f.dat", O_CREAT | O_EXCL | O_RDWR);
    int second = OpenOrFail(docs + "f.dat", O_RDWR);
    EXPECT_TRUE(WriteAll(first, "one"));
    EXPECT_EQ(ReadAt(second, 100), "one");
    EXPECT_EQ(pwrite(second, "TWO", 3, 0), 3);
    EXPECT_EQ(ReadAt(first, 100), "TWO");
    close(first);
    close(second);
    EXPECT_EQ(ReadFile(rawView_ + "/docs/f.dat"), "TWO");
  }
}

// One way of changing a file's data, run as a user in the mount and beside
// it on the file system below.
struct SetIdCase {
  const char* name;
  mode_t mode;
  uid_t actor;
  int (*change)(const char* path);
};

int WriteOne(const char* path) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return 1;
  bool ok = write(fd, "x", 1) == 1;
  close(fd);
  return ok ? 0 : 2;
}

int TruncateToOne(const char* path) { return truncate(path, 1) == 0 ? 0 : 1; }

int OpenTruncating(const char* path) {
  int fd = open(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}

int Chown(const char* path) { return chown(path, 65534, static_cast<gid_t>(-1)) == 0 ? 0 : 1; }

TEST_F(PassthroughTest, WritesTruncationAndChownDropSetIdBitsAsTheFileSystemBelowDoes) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0, 0777);
  const std::string native = folder_ + "/native";
  ASSERT_EQ(mkdir(native.c_str(), 0777), 0);
  const std::vector<SetIdCase> cases = {
      {"write by another user", 06777, 65534, WriteOne},
      {"write, set-group-id without group execute, writer not in the group", 02767, 65534, WriteOne},
      {"write, set-user-id only", 04757, 65534, WriteOne},
      {"truncate(2) by another user", 06777, 65534, TruncateToOne},
      {"open with O_TRUNC by another user", 06777, 65534, OpenTruncating},
      {"write by root keeps the bits", 06777, 0, WriteOne},
      {"chown by root", 06775, 0, Chown},
  };
  int index = 0;
  for (const SetIdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "s" + std::to_string(index++) + ".dat";
    MakeFile("docs/" + name, "payload", 1000, 1000, c.mode);
    const std::string below = native + "/" + name;  // beside the root, not covered
    std::ofstream(below) << "payload";
    ASSERT_EQ(chown(below.c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(below.c_str(), c.mode), 0);
    const std::string covered = root_ + "/docs/" + name;
    struct stat st;
    ASSERT_EQ(stat(covered.c_str(), &st), 0);  // the kernel caches the set-id mode
    ASSERT_EQ(st.st_mode & 07777, c.mode);
    ASSERT_EQ(RunFunctionAs(c.actor, c.actor, "/", [&] { return c.change(below.c_str()); }), 0);
    ASSERT_EQ(RunFunctionAs(c.actor, c.actor, "/", [&] { return c.change(covered.c_str()); }), 0);
    struct stat nativeSt, coveredSt, rawSt;
    ASSERT_EQ(stat(below.c_str(), &nativeSt), 0);
    ASSERT_EQ(stat(covered.c_str(), &coveredSt), 0);
    ASSERT_EQ(stat((rawView_ + "/docs/" + name).c_str(), &rawSt), 0);
    EXPECT_EQ(rawSt.st_mode & 07777, nativeSt.st_mode & 07777) << std::oct << c.mode;
    EXPECT_EQ(coveredSt.st_mode & 07777, nativeSt.st_mode & 07777) << "as the kernel serves it";
  }
}

int ChmodToSetGroupId(const char* path) { return chmod(path, 02770) == 0 ? 0 : 1; }

// What root changes keeps set-id bits as root's own calls do on the file
// system below, also on the threads that just registered root's new files
// for passthrough (the registration leaves CAP_FSETID out of a thread). The
// files belong to a group root is not in, so that a set-group-id bit stays
// only by that capability; the kept copy of a versioned file keeps the mode.
TEST_F(PassthroughTest, RootsChangesKeepSetIdBitsAfterItsNewFilesPassedThrough) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0, 0777);
  MakeFolder("docs/shared", 1000, 1000, 02777);
  const std::string native = folder_ + "/native";
  ASSERT_EQ(mkdir(native.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((native + "/shared").c_str(), 0777), 0);
  ASSERT_EQ(chown((native + "/shared").c_str(), 1000, 1000), 0);
  ASSERT_EQ(chmod((native + "/shared").c_str(), 02777), 0);
  // New files of root's, each registered for passthrough at its create and
  // again at later opens (those run on the workers).
  int passedThrough = 0;
  auto registerNewFiles = [&] {
    for (int i = 0; i < 8; ++i) {
      const std::string path = root_ + "/docs/new" + std::to_string(passedThrough++) + ".dat";
      int fd = OpenOrFail(path, O_CREAT | O_EXCL | O_WRONLY);
      EXPECT_TRUE(WriteAll(fd, "data"));
      close(fd);
      fd = OpenOrFail(path, O_RDWR);
      close(fd);
    }
  };
  const std::vector<SetIdCase> cases = {
      {"write", 06777, 0, WriteOne},
      {"truncate(2)", 06777, 0, TruncateToOne},
      {"open with O_TRUNC", 06777, 0, OpenTruncating},
      {"chmod to set-group-id", 0770, 0, ChmodToSetGroupId},
      {"chown, set-group-id without group execute", 06745, 0, Chown},
  };
  int index = 0;
  for (const SetIdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "r" + std::to_string(index++) + ".txt";  // versioned: a copy is kept
    MakeFile("docs/" + name, "payload-" + name, 1000, 1000, c.mode);
    const std::string below = native + "/" + name;
    std::ofstream(below) << "payload-" << name;
    ASSERT_EQ(chown(below.c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(below.c_str(), c.mode), 0);
    const std::string covered = root_ + "/docs/" + name;
    registerNewFiles();
    ASSERT_EQ(c.change(below.c_str()), 0);
    ASSERT_EQ(c.change(covered.c_str()), 0);
    struct stat nativeSt, rawSt;
    ASSERT_EQ(stat(below.c_str(), &nativeSt), 0);
    ASSERT_EQ(stat((rawView_ + "/docs/" + name).c_str(), &rawSt), 0);
    EXPECT_EQ(rawSt.st_mode & 07777, nativeSt.st_mode & 07777) << std::oct << c.mode;
    for (const KeptObject& object : KeptObjects()) {
      if (object.finalComponent != name) continue;
      struct stat keptSt;
      const std::string kept = rawView_ + "/$ZOV.Recycle.Temp/" + MakeBoundedFileName(name, object.objectId);
      ASSERT_EQ(stat(kept.c_str(), &keptSt), 0) << kept;
      EXPECT_EQ(keptSt.st_mode & 07777, c.mode) << "the kept copy";
    }
  }
  {
    SCOPED_TRACE("a file made in a set-group-id folder of another group");
    registerNewFiles();
    const mode_t oldMask = umask(0);
    const int nativeFd = open((native + "/shared/made.dat").c_str(), O_CREAT | O_EXCL | O_WRONLY, 02775);
    const int coveredFd = open((root_ + "/docs/shared/made.dat").c_str(), O_CREAT | O_EXCL | O_WRONLY, 02775);
    umask(oldMask);
    ASSERT_GE(nativeFd, 0);
    ASSERT_GE(coveredFd, 0);
    close(nativeFd);
    close(coveredFd);
    struct stat nativeSt, rawSt;
    ASSERT_EQ(stat((native + "/shared/made.dat").c_str(), &nativeSt), 0);
    ASSERT_EQ(stat((rawView_ + "/docs/shared/made.dat").c_str(), &rawSt), 0);
    EXPECT_EQ(rawSt.st_mode & 07777, nativeSt.st_mode & 07777);
    EXPECT_EQ(rawSt.st_gid, 1000u);
  }
}

// A file root registered for passthrough carries no right of root's to keep
// set-id bits: made set-id while open, a user's write joining the handle
// that passes through drops the bits as the user's own write below does.
TEST_F(PassthroughTest, AUsersWriteThroughRootsPassthroughFileDropsSetIdBits) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0, 0777);
  const std::string covered = root_ + "/docs/new.dat";
  const int creator = OpenOrFail(covered, O_CREAT | O_EXCL | O_RDWR);
  ASSERT_GE(creator, 0);
  EXPECT_TRUE(WriteAll(creator, "payload"));
  // Root's change of mode goes through the host, which takes CAP_FSETID
  // back for it on the thread that serves it.
  ASSERT_EQ(chmod(covered.c_str(), 06777), 0);
  driver_->MeasureRequests();
  ASSERT_EQ(RunFunctionAs(65534, 65534, "/", [&] { return WriteOne(covered.c_str()); }), 0);
  EXPECT_EQ(driver_->RequestTimes().find("WRITE"), std::string::npos) << "the user's write passed through";
  struct stat rawSt;
  ASSERT_EQ(stat((rawView_ + "/docs/new.dat").c_str(), &rawSt), 0);
  EXPECT_EQ(rawSt.st_mode & 07777, 0777u);
  close(creator);
}

// The host lets go of a file registered for passthrough once the file's last
// handle is closed, not only when the volume goes: nothing keeps it open for
// writing below the mount then (a read lease is granted only so).
TEST_F(PassthroughTest, AFileServedByPassthroughIsNoLongerOpenBelowAfterItsLastHandle) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  driver_->MeasureRequests();
  const int fd = OpenOrFail(root_ + "/docs/new.dat", O_CREAT | O_EXCL | O_WRONLY);
  EXPECT_TRUE(WriteAll(fd, "data"));
  close(fd);
  EXPECT_EQ(driver_->RequestTimes().find("WRITE"), std::string::npos) << "the write passed through";
  auto openForWritingBelow = [&] {
    const int below = open((rawView_ + "/docs/new.dat").c_str(), O_RDONLY | O_CLOEXEC);
    if (below < 0) return true;
    const bool leased = fcntl(below, F_SETLEASE, F_RDLCK) == 0;
    if (leased) fcntl(below, F_SETLEASE, F_UNLCK);
    close(below);
    return !leased;
  };
  // The release reaches the host after close(2) returns.
  EXPECT_TRUE(zov::testing::WaitFor([&] { return !openForWritingBelow(); }, std::chrono::seconds(60)))
      << "new.dat is still open for writing below the mount";
}

// A file made with set-id bits is served by the host from its first handle
// on, so that another user's write drops the bits and the kernel learns it.
TEST_F(PassthroughTest, AFileCreatedWithSetIdBitsNeverPassesThrough) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0, 0777);
  const std::string covered = root_ + "/docs/new.dat";
  const mode_t oldMask = umask(0);
  const int creator = open(covered.c_str(), O_CREAT | O_EXCL | O_RDWR, 06777);
  umask(oldMask);
  ASSERT_GE(creator, 0);
  EXPECT_TRUE(WriteAll(creator, "payload"));
  struct stat st;
  ASSERT_EQ(fstat(creator, &st), 0);
  ASSERT_EQ(st.st_mode & 07777, 06777u);
  ASSERT_EQ(RunFunctionAs(65534, 65534, "/", [&] { return WriteOne(covered.c_str()); }), 0);
  struct stat coveredSt, rawSt;
  ASSERT_EQ(stat(covered.c_str(), &coveredSt), 0);
  ASSERT_EQ(stat((rawView_ + "/docs/new.dat").c_str(), &rawSt), 0);
  EXPECT_EQ(rawSt.st_mode & 07777, 0777u);
  EXPECT_EQ(coveredSt.st_mode & 07777, 0777u) << "as the kernel serves it";
  close(creator);
}

// A copy kept while another handle of the file writes (kernel passthrough
// writes never reach the host, so the host cannot hold them as it holds its
// own): every kept version must be one state of the file, never blocks of
// two. The writer rewrites the first 4 MiB again and again, each time all
// of one byte; a copy taken meanwhile that is not all of one byte mixes two
// rewrites. Twenty rounds per case: the second writer's copies came out
// mixed in 3 to 10 of them.
TEST_F(PassthroughTest, AVersionCopiedWhileAnotherHandleWritesIsOneStateOfTheFile) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  constexpr size_t kRewrite = 4 << 20;
  struct Case {
    const char* what;
    const char* name;
    int (*copyNow)(const std::string& path);  // makes the host keep a copy; 0 on success
  };
  const Case cases[] = {
      {"a second writer of a versioned file (its copy is due before its first write)", "v.txt",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY);
         if (fd < 0) return 1;
         const bool wrote = pwrite(fd, "z", 1, kRewrite) == 1;  // past what the first writer rewrites
         close(fd);
         return wrote ? 0 : 2;
       }},
      // (truncate(2) holds the kernel's lock of the file, as passthrough writes do; an open does not)
      {"an overwrite (open with O_TRUNC) of a file its creator is writing", "t.dat",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
         if (fd < 0) return errno == EBUSY ? 0 : 1;  // refused: no copy was one state (see below)
         close(fd);
         return 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root_ + "/docs/" + c.name;
    const int creator = OpenOrFail(path, O_CREAT | O_EXCL | O_RDWR);
    ASSERT_GE(creator, 0);
    std::atomic<bool> stop{false};
    std::thread rewriter([&] {
      std::string bytes(kRewrite, 'a');
      for (int round = 0; !stop; ++round) {
        std::fill(bytes.begin(), bytes.end(), static_cast<char>('a' + round % 26));
        if (pwrite(creator, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) break;
      }
    });
    for (int round = 0; round < 20; ++round) EXPECT_EQ(c.copyNow(path), 0);
    stop = true;
    rewriter.join();
    close(creator);
    for (const KeptObject& object : KeptObjects()) {
      if (object.finalComponent != c.name) continue;
      const std::string first = object.data.substr(0, std::min(object.data.size(), kRewrite));
      EXPECT_EQ(first.find_first_not_of(first.empty() ? 'a' : first[0]), std::string::npos)
          << "a kept copy of " << object.data.size() << " bytes holds blocks of two rewrites";
    }
  }
}

// How many requests of kind `operation` (WRITE, READ) the host has timed.
uint64_t RequestCount(const std::string& times, const std::string& operation) {
  std::istringstream lines(times);
  std::string line;
  uint64_t count = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string where, name;
    uint64_t requests = 0;
    if (words >> where >> name >> requests && name == operation) count += requests;
  }
  return count;
}

// A cut of a file under a shared mapping ends the mapped pages beyond its new
// end: a writer's stores there go to anonymous memory instead of raising
// SIGBUS again, until the writer maps the file afresh.
void MapOverCutPage(int, siginfo_t* info, void*) {
  const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(info->si_addr) & ~(pageSize - 1));
  mmap(page, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

// A writer in a process of its own, as another user, that rewrites the first
// kRewrite bytes of a kFileSize file again and again, each time all of one
// byte, until told to stop; a file cut meanwhile is written whole again. It
// writes with pwrite, whose writes through the mount wait while a
// truncation runs, or through a shared mapping, whose writes wait for
// nothing; each pass over the mapping moves the file's change time. Shared
// with it through memory mapped before the fork (the child may only make
// system calls). The file is large so that a copy of it takes long enough
// for a write to land in it on a loaded machine too.
class ContinuousWriter {
 public:
  static constexpr size_t kRewrite = 4 << 20;
  static constexpr size_t kFileSize = 32 << 20;
  enum class Through { kPwrite, kMapping };

  ContinuousWriter() {
    void* at = mmap(nullptr, sizeof(State) + kRewrite, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) state_ = new (at) State();
  }
  ~ContinuousWriter() {
    Stop();
    if (state_ != nullptr) munmap(state_, sizeof(State) + kRewrite);
  }
  ContinuousWriter(const ContinuousWriter&) = delete;
  ContinuousWriter& operator=(const ContinuousWriter&) = delete;

  // Starts the writer on `path` in the child that `runAsWriter` runs its
  // body in (see FilterHostTest::RunFunctionAs); true once its handle is
  // open and it rewrote the file once.
  bool Start(const std::string& path, Through through,
             const std::function<int(const std::function<int()>&)>& runAsWriter) {
    if (state_ == nullptr) return false;
    path_ = path;
    thread_ = std::thread([this, through, runAsWriter] {
      State* state = state_;
      const char* file = path_.c_str();
      runAsWriter([state, file, through] {
        const int fd = open(file, (through == Through::kMapping ? O_RDWR : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) {
          state->failed = true;
          return 1;
        }
        char* bytes = reinterpret_cast<char*>(state + 1);
        char* mapped = nullptr;
        if (through == Through::kMapping) {
          struct sigaction action {};
          action.sa_sigaction = MapOverCutPage;
          action.sa_flags = SA_SIGINFO;
          sigaction(SIGBUS, &action, nullptr);
        }
        for (unsigned round = 0; !state->stop; ++round) {
          const char byte = static_cast<char>('a' + static_cast<int>(round % 26));
          std::memset(bytes, byte, kRewrite);
          struct stat st;
          if (fstat(fd, &st) != 0) break;
          if (static_cast<size_t>(st.st_size) < kFileSize) {  // cut: written whole again
            if (mapped != nullptr) munmap(mapped, kRewrite);
            mapped = nullptr;
            size_t at = 0;
            while (at < kFileSize && pwrite(fd, bytes, kRewrite, static_cast<off_t>(at)) == static_cast<ssize_t>(kRewrite)) {
              at += kRewrite;
            }
            if (at < kFileSize) break;
          }
          if (through == Through::kPwrite) {
            if (pwrite(fd, bytes, kRewrite, 0) != static_cast<ssize_t>(kRewrite)) break;
          } else {
            if (mapped == nullptr) {
              void* at = mmap(nullptr, kRewrite, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
              if (at == MAP_FAILED) break;
              mapped = static_cast<char*>(at);
            }
            std::memset(mapped, byte, kRewrite);
            // Unmapped pages fault again at the next pass, which moves the
            // file's change time as a write does.
            if (madvise(mapped, kRewrite, MADV_DONTNEED) != 0) break;
          }
          ++state->rounds;
        }
        state->failed = !state->stop;
        if (mapped != nullptr) munmap(mapped, kRewrite);
        close(fd);
        return 0;
      });
      state->failed = state->failed || state->rounds == 0;
      state->ended = true;
    });
    return zov::testing::WaitFor([&] { return state_->rounds > 0 || state_->ended; }, std::chrono::seconds(60)) &&
           !state_->ended;
  }

  uint64_t Rounds() const { return state_->rounds; }
  bool Failed() const { return state_->failed; }

  void Stop() {
    if (state_ != nullptr) state_->stop = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> ended{false};
    std::atomic<uint64_t> rounds{0};
  };
  State* state_ = nullptr;
  std::string path_;
  std::thread thread_;
};

// How often the byte changes from one to the next in `bytes`.
size_t ByteChanges(const std::string& bytes) {
  size_t changes = 0;
  for (size_t i = 1; i < bytes.size(); ++i) changes += bytes[i] != bytes[i - 1] ? 1 : 0;
  return changes;
}

// Ways another user destroys a file's content, each run in a child (system
// calls only); the errno of the last change made, 0 when it was done.
int OverwriteByOpen(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);  // as a shell's ">"
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int CutToNothing(const char* path) {  // as truncate -s 0
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ftruncate(fd, 0) == 0 ? 0 : errno;
  close(fd);
  return error;
}

int CutToNothingTwice(const char* path) {  // a program that tries again after a refusal
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int first = ftruncate(fd, 0) == 0 ? 0 : errno;
  const int second = ftruncate(fd, 0) == 0 ? 0 : errno;
  close(fd);
  return first == 0 ? 0 : second;
}

// Another user overwrites (open with O_TRUNC) or cuts to nothing (through a
// handle of its own, once or again after a refusal) a file that a handle
// served by kernel passthrough writes all the while: the host cannot hold
// those writes, and a copy taken meanwhile may never be one state of the
// file. Each change then either keeps exactly one version, one state of the
// file, or fails with an error the program sees and leaves the file as it
// was; it never succeeds while keeping nothing.
TEST_F(PassthroughTest, AnOverwriteOfAFileWrittenByPassthroughKeepsAVersionOrFails) {
  constexpr size_t kRewrite = ContinuousWriter::kRewrite;
  constexpr size_t kFileSize = ContinuousWriter::kFileSize;
  StartHost();
  MakeFolder("docs", 0, 0, 0777);
  driver_->MeasureRequests();
  struct Case {
    const char* what;
    const char* name;
    uid_t writer;
    bool readerFirst;  // a reader's handle passes through first; the writer joins it
    ContinuousWriter::Through through;
    // How often the byte changes at most in the first kRewrite bytes of one
    // state of the file: never between two rewrites by pwrite, once where a
    // pass over the mapping is part-way (the file is never between passes).
    size_t mostByteChanges;
  };
  const Case cases[] = {
      {"root's writer, opened before the engine connected", "early.txt", 0, false,
       ContinuousWriter::Through::kPwrite, 0},
      {"a user's writer that joined a reader's passthrough", "joined.dat", 1000, true,
       ContinuousWriter::Through::kPwrite, 0},
      {"root's writer through a shared mapping, whose writes no truncation holds", "mapped.dat", 0, false,
       ContinuousWriter::Through::kMapping, 1},
  };
  bool engineConnected = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile(std::string("docs/") + c.name, std::string(kFileSize, 'a'), 1000, 1000, 0666);
    const std::string path = root_ + "/docs/" + c.name;
    int reader = -1;
    if (c.readerFirst) {
      if (!engineConnected) ConnectEngine();
      engineConnected = true;
      reader = OpenOrFail(path, O_RDONLY);
      ASSERT_EQ(ReadAt(reader, 1), "a");
    }
    ContinuousWriter writer;
    ASSERT_TRUE(writer.Start(path, c.through, [&](const std::function<int()>& body) {
      return RunFunctionAs(c.writer, c.writer, "/", body);
    })) << "the writer never wrote";
    if (!engineConnected) ConnectEngine();
    engineConnected = true;
    // The writes pass through: none reaches the host.
    const uint64_t hostWrites = RequestCount(driver_->RequestTimes(), "WRITE");
    const uint64_t rounds = writer.Rounds();
    ASSERT_TRUE(zov::testing::WaitFor([&] { return writer.Rounds() > rounds + 2; }, std::chrono::seconds(60)));
    ASSERT_EQ(RequestCount(driver_->RequestTimes(), "WRITE"), hostWrites) << "the writer's writes reach the host";

    struct Destruction {
      const char* what;
      int (*destroy)(const char* path);
      int rounds;  // each refused change waits out the host's tries to copy
    };
    const Destruction destructions[] = {
        {"open with O_TRUNC", OverwriteByOpen, 10},
        {"ftruncate to 0 through a handle opened for writing", CutToNothing, 3},
        {"ftruncate to 0 again on the handle after a refusal", CutToNothingTwice, 3},
    };
    const std::string below = rawView_ + "/docs/" + c.name;
    for (const Destruction& d : destructions) {
      for (int round = 0; round < d.rounds; ++round) {
        SCOPED_TRACE(std::string(d.what) + ", round " + std::to_string(round));
        // The whole file is written again (the last change cut it).
        struct stat st;
        ASSERT_TRUE(zov::testing::WaitFor(
            [&] { return stat(below.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == kFileSize; },
            std::chrono::seconds(60)));
        const std::vector<std::string> before = TempBinNames();
        const char* covered = path.c_str();
        const int error = RunFunctionAs(65534, 65534, "/", [&] { return d.destroy(covered); });
        std::vector<KeptObject> kept;
        for (KeptObject& object : KeptObjects(before)) {
          if (object.finalComponent == c.name) kept.push_back(std::move(object));
        }
        if (error != 0) {
          EXPECT_TRUE(error == EBUSY || error == EAGAIN) << std::strerror(error);
          EXPECT_TRUE(kept.empty()) << "a version kept for a change that failed";
          // The writer only ever rewrites the same bytes: a cut would show.
          ASSERT_EQ(stat(below.c_str(), &st), 0);
          EXPECT_EQ(static_cast<size_t>(st.st_size), kFileSize) << "a refused change cut the file";
          continue;
        }
        if (kept.size() != 1) {
          ADD_FAILURE() << "the change succeeded and kept " << kept.size() << " versions";
          continue;
        }
        const std::string& data = kept[0].data;
        EXPECT_EQ(data.size(), kFileSize);
        EXPECT_LE(ByteChanges(data.substr(0, kRewrite)), c.mostByteChanges)
            << "the kept version holds blocks of two states of the file";
      }
    }
    writer.Stop();
    EXPECT_FALSE(writer.Failed());
    if (reader >= 0) close(reader);
  }
}

}  // namespace
}  // namespace zov::test
