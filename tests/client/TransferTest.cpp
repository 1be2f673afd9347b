// Fetching kept files into local files against an in-process service that
// answers the three file-transfer calls and can be told to fail.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "Common/ClashName.h"
#include "Common/DateText.h"
#include "client/RemoteGetFile.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::client {
namespace {

namespace fs = std::filesystem;

// Every fetch uses this delete time. It becomes the local modification time and the text inside
// the clash bracket.
constexpr char kDeleteTime[] = "2024-07-15 10:20:30.250";

// The service side: kept files by unique name, and the faults to inject.
struct FakeService {
  // Kept files, keyed only by unique name.
  std::map<std::string, std::string> files;
  // When set, OpenBinFile reports both halves of the size as 0xFFFFFFFF.
  bool sizeUnknown = false;
  int failReadNumber = -1;   // this read call (0-based) fails with 1726
  int shortReadNumber = -1;  // this read call returns half of what it could
  // Tests compare opens with closes at the end to show that every handle the transfer opened was
  // closed again.
  int opens = 0;
  int closes = 0;
  int reads = 0;
  std::vector<std::string> hosts;

  // Each open handle keeps its own copy of the content and its read position.
  struct Open {
    std::string content;
    size_t position = 0;
  };
  std::map<RemoteFileHandle, Open> open;
  // Handles start at 1 and only grow, so none is reused while a service lives.
  RemoteFileHandle next = 1;
};

class FakeSession : public BinFileSession {
 public:
  explicit FakeSession(FakeService& service) : service_(service) {}

  uint32_t OpenBinFile(const std::string&, const std::string&, const std::string&,
                       const std::string& uniqueName, RemoteFileHandle* file, uint32_t* low,
                       uint32_t* high) override {
    // Every call is counted, including one for a name the service lacks; such a call returns
    // before any handle is made.
    ++service_.opens;
    auto found = service_.files.find(uniqueName);
    if (found == service_.files.end()) return win32::kFileNotFound;
    *file = service_.next++;
    service_.open[*file] = {found->second, 0};
    // The size is split into 32-bit halves. For example, 1572864 bytes gives low 1572864 and high
    // 0.
    const uint64_t size = found->second.size();
    *low = service_.sizeUnknown ? 0xFFFFFFFF : static_cast<uint32_t>(size);
    *high = service_.sizeUnknown ? 0xFFFFFFFF : static_cast<uint32_t>(size >> 32);
    return 0;
  }

  uint32_t ReadBinFile(RemoteFileHandle file, uint8_t* buffer, uint32_t count,
                       uint32_t* read) override {
    // The read number counts calls across all handles since reads was last reset, which is why
    // fault tests set reads to 0 before choosing a failing or short read.
    const int number = service_.reads++;
    if (number == service_.failReadNumber) return win32::kRpcCallFailed;
    FakeService::Open& open = service_.open.at(file);
    // The read is clamped to what remains, so a read at the end returns 0 bytes.
    size_t n = std::min<size_t>(count, open.content.size() - open.position);
    if (number == service_.shortReadNumber) n /= 2;
    std::copy_n(open.content.data() + open.position, n, buffer);
    open.position += n;
    *read = static_cast<uint32_t>(n);
    return 0;
  }

  uint32_t CloseBinFile(RemoteFileHandle file) override {
    ++service_.closes;
    service_.open.erase(file);
    return 0;
  }

 private:
  FakeService& service_;
};

// Each session the factory makes records its host and shares the one service, which is captured by
// reference and must outlive the factory.
BinFileSessionFactory Connect(FakeService& service) {
  return [&service](const std::string& host) -> Result<std::unique_ptr<BinFileSession>> {
    service.hosts.push_back(host);
    return std::unique_ptr<BinFileSession>(std::make_unique<FakeSession>(service));
  };
}

std::string Content(size_t size) {
  std::string content(size, '\0');
  // The bytes depend on their position with a period of 26, so content written at a wrong offset
  // does not match.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);
  return content;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sorted paths, relative to the folder, of every regular file below it, including files in nested
// folders.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A transfer whose hooks record what happened and whose clock the test steps.
class RecordingTransfer : public CRemoteGetFile {
 public:
  explicit RecordingTransfer(BinFileSessionFactory connect) : CRemoteGetFile(std::move(connect)) {
    // The clock returns now, which stays put unless a test moves it.
    SetClock([this] { return now; });
  }
  bool confirm = true;
  int cancelAtProgress = -1;
  std::vector<std::string> events;
  std::chrono::steady_clock::time_point now{};

 protected:
  bool ConfirmTransfer(uint64_t size) override {
    events.push_back("confirm " + std::to_string(size));
    return confirm;
  }
  void OnTransferStart(const std::string&) override { events.push_back("start"); }
  bool OnTransferProgress(uint64_t, uint64_t done) override {
    events.push_back("progress " + std::to_string(done));
    // -1 never cancels. A value of k cancels at the k-th report: with 1, the pre-decrement gives 0
    // and the first report returns false.
    return cancelAtProgress < 0 || --cancelAtProgress > 0;
  }
  void OnTransferEnd() override { events.push_back("end"); }
};

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Top().empty());
    target_ = root_.Top() + "/target";
    fs::create_directories(target_);
  }

  // Only the unique name and the destination vary. The path is passed in and out, because GetFile
  // may rewrite it to a clash name.
  uint32_t Fetch(RecordingTransfer& transfer, const std::string& uniqueName, std::string& path) {
    return transfer.GetFile("", "Volume{00000000-0000-0000-0000-000000000001}", "/docs/",
                            "report.txt", uniqueName, kDeleteTime, path);
  }

  testing::TempRoot root_{"client-transfer"};
  std::string target_;
  FakeService service_;
};

TEST_F(TransferTest, ContentArrivesWholeWithTheDeleteTimeAsModificationTime) {
  // Sizes around the chunk size: empty, one byte, one short of a chunk,
  // exactly one chunk (a second read returns 0), one over, several chunks.
  for (size_t size : {0ul, 1ul, 524287ul, 524288ul, 524289ul, 3 * 524288ul + 5}) {
    SCOPED_TRACE(size);
    const std::string name = "{size-" + std::to_string(size) + "}";
    service_.files[name] = Content(size);
    RecordingTransfer transfer(Connect(service_));
    std::string path = target_ + "/file-" + std::to_string(size) + ".bin";
    const int readsBefore = service_.reads;
    ASSERT_EQ(Fetch(transfer, name, path), 0u);
    EXPECT_EQ(ReadWhole(path), service_.files[name]);
    // The read count is size / 524288 + 1. For example: 0 bytes gives 1 read, 524288 bytes gives
    // 2, and 3 × 524288 + 5 bytes gives 4.
    EXPECT_EQ(service_.reads - readsBefore, static_cast<int>(size / 524288 + 1));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const UnixTime deleted = UnixTimeFromFileTime(ParseFileTimeText(kDeleteTime));
    // The modification time has to match the delete time down to the nanoseconds converted from
    // its .250 fraction.
    EXPECT_EQ(st.st_mtim.tv_sec, deleted.seconds);
    EXPECT_EQ(st.st_mtim.tv_nsec, deleted.nanoseconds);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "kept files never get execute bits";
  }
  EXPECT_EQ(service_.opens, service_.closes);
  // One session for each transfer object, and six sizes, so six hosts.
  EXPECT_EQ(service_.hosts.size(), 6u);
}

TEST_F(TransferTest, UnknownSizeReadsToTheEnd) {
  service_.files["{u}"] = Content(700000);
  service_.sizeUnknown = true;
  RecordingTransfer transfer(Connect(service_));
  std::string path = target_ + "/u.bin";
  ASSERT_EQ(Fetch(transfer, "{u}", path), 0u);
  EXPECT_EQ(ReadWhole(path), service_.files["{u}"]);
  // An unknown size is never asked about as a 16 EiB file.
  for (const std::string& event : transfer.events) {
    // A rfind result of 0 means the event starts with "confirm", so no confirmation may be
    // recorded at all.
    EXPECT_NE(event.rfind("confirm", 0), 0u) << event;
  }
}

TEST_F(TransferTest, ClashesGetTheBracketedLocalDeleteTimeThenACounter) {
  // TZ is set so that the bracket is written in a known local time.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  service_.files["{c}"] = "new";
  const std::string bracket = "[2024-07-15 12-20-30-250]";  // summer time, UTC+2
  ASSERT_EQ(BracketedDeleteTime(kDeleteTime), bracket);
  std::ofstream(target_ + "/report.txt") << "old";

  RecordingTransfer transfer(Connect(service_));
  std::string path = target_ + "/report.txt";
  // The first clash gets the bracket alone, with no counter; a counter of -1 in ClashFileName
  // stands for this.
  ASSERT_EQ(Fetch(transfer, "{c}", path), 0u);
  EXPECT_EQ(path, target_ + "/report" + bracket + ".txt");
  EXPECT_EQ(ReadWhole(target_ + "/report.txt"), "old") << "never overwritten";

  path = target_ + "/report.txt";
  ASSERT_EQ(Fetch(transfer, "{c}", path), 0u);
  EXPECT_EQ(path, target_ + "/report" + bracket + "-000.txt");

  // Every counter taken: 80, and no new file.
  for (int i = 1; i < 1000; ++i) {
    std::ofstream(target_ + "/" + ClashFileName("report.txt", bracket, i)) << "x";
  }
  const size_t before = FilesBelow(target_).size();
  path = target_ + "/report.txt";
  EXPECT_EQ(Fetch(transfer, "{c}", path), win32::kFileExists);
  EXPECT_EQ(FilesBelow(target_).size(), before);
  EXPECT_EQ(service_.opens, service_.closes);
  unsetenv("TZ");
  tzset();
}

// A leading-dot name gets the bracket at its end. A.tar.gz is split at its last dot.
TEST_F(TransferTest, ClashNamesFitTheNameLimitAndKeepDotFilesWhole) {
  const std::string bracket = "[2024-07-15 12-20-30-250]";
  EXPECT_EQ(ClashFileName(".bashrc", bracket, -1), ".bashrc" + bracket);
  EXPECT_EQ(ClashFileName("a.tar.gz", bracket, 7), "a.tar" + bracket + "-007.gz");
  std::string longName;
  for (int i = 0; i < 120; ++i) longName += "\xc3\xa9";  // 240 bytes of "é"
  // Uncut, this name would be 240 + 25 + 4 + 4 = 273 bytes, so the stem is cut to fit in 255
  // bytes.
  const std::string clash = ClashFileName(longName + ".txt", bracket, 999);
  EXPECT_LE(clash.size(), 255u);
  EXPECT_EQ(clash.substr(clash.size() - 4 - 4 - bracket.size()), bracket + "-999.txt");
  const size_t stem = clash.size() - bracket.size() - 8;
  EXPECT_EQ(stem % 2, 0u) << "cut on a character boundary (two-byte characters)";
}

TEST_F(TransferTest, MissingFolderIsCreatedOnceAndAFileInTheWayGivesPathNotFound) {
  service_.files["{m}"] = "data";
  RecordingTransfer transfer(Connect(service_));
  std::string path = target_ + "/new/deeper/m.txt";
  ASSERT_EQ(Fetch(transfer, "{m}", path), 0u);
  EXPECT_EQ(ReadWhole(path), "data");

  // A regular file named blocker stands where a folder would have to be created.
  std::ofstream(target_ + "/blocker") << "file";
  path = target_ + "/blocker/m.txt";
  EXPECT_EQ(Fetch(transfer, "{m}", path), win32::kPathNotFound);
  EXPECT_EQ(service_.opens, service_.closes);
}

TEST_F(TransferTest, CancelsLeaveNoFile) {
  service_.files["{big}"] = Content(4 * 524288);
  {
    SCOPED_TRACE("refused confirmation");
    RecordingTransfer transfer(Connect(service_));
    transfer.confirm = false;
    std::string path = target_ + "/refused.bin";
    // The refused transfer asks once, with the full 4 × 524288 = 2097152 bytes, and records no
    // start, progress or end.
    EXPECT_EQ(Fetch(transfer, "{big}", path), transfer::kCancelled);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(transfer.events, std::vector<std::string>{"confirm 2097152"});
  }
  {
    SCOPED_TRACE("cancelled in the progress report");
    RecordingTransfer transfer(Connect(service_));
    transfer.cancelAtProgress = 1;
    // Each chunk takes "two seconds", so every chunk reports progress.
    transfer.SetClock([&transfer] {
      transfer.now += std::chrono::seconds(2);
      return transfer.now;
    });
    std::string path = target_ + "/cancelled.bin";
    EXPECT_EQ(Fetch(transfer, "{big}", path), transfer::kCancelled);
    EXPECT_FALSE(fs::exists(path));
    // A transfer cancelled during progress still reports its end.
    EXPECT_EQ(transfer.events.back(), "end");
  }
  EXPECT_EQ(service_.opens, service_.closes);
}

TEST_F(TransferTest, FaultsRemoveThePartialFileAndReportTheFailure) {
  service_.files["{f}"] = Content(3 * 524288);
  {
    SCOPED_TRACE("read error on the second chunk");
    // Reads are reset so that read number 1 is the second read of this fetch.
    service_.reads = 0;
    service_.failReadNumber = 1;
    RecordingTransfer transfer(Connect(service_));
    std::string path = target_ + "/read-error.bin";
    EXPECT_EQ(Fetch(transfer, "{f}", path), win32::kRpcCallFailed);
    EXPECT_FALSE(fs::exists(path));
    service_.failReadNumber = -1;
  }
  {
    SCOPED_TRACE("short second chunk, the rest following");
    service_.reads = 0;
    service_.shortReadNumber = 1;
    RecordingTransfer transfer(Connect(service_));
    std::string path = target_ + "/short.bin";
    ASSERT_EQ(Fetch(transfer, "{f}", path), 0u) << "a short chunk does not end a known size";
    EXPECT_EQ(ReadWhole(path), service_.files["{f}"]);
    service_.shortReadNumber = -1;
  }
  {
    SCOPED_TRACE("file shorter than announced");
    service_.files["{cut}"] = Content(1000);
    service_.reads = 0;
    service_.shortReadNumber = 0;
    service_.failReadNumber = -1;
    // The fake's second read then returns the rest; make the file end early
    // by announcing one byte more than it has.
    struct Lying : FakeSession {
      using FakeSession::FakeSession;
      uint32_t OpenBinFile(const std::string& v, const std::string& f, const std::string& n,
                           const std::string& u, RemoteFileHandle* h, uint32_t* low,
                           uint32_t* high) override {
        const uint32_t status = FakeSession::OpenBinFile(v, f, n, u, h, low, high);
        *low += 1;
        return status;
      }
    };
    // The factory captures a reference to the fixture's service.
    FakeService& service = service_;
    RecordingTransfer transfer([&service](const std::string&) -> Result<std::unique_ptr<BinFileSession>> {
      return std::unique_ptr<BinFileSession>(std::make_unique<Lying>(service));
    });
    std::string path = target_ + "/cut.bin";
    EXPECT_EQ(Fetch(transfer, "{cut}", path), transfer::kFileCorrupt);
    EXPECT_FALSE(fs::exists(path));
    service_.shortReadNumber = -1;
  }
  {
    SCOPED_TRACE("the local file system refuses the write (file size limit)");
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // With a 100000-byte soft limit, writing further raises SIGXFSZ, which ends the process by
    // default. Ignoring it makes the write fail with an error instead.
    limited.rlim_cur = 100000;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RecordingTransfer transfer(Connect(service_));
    std::string path = target_ + "/full.bin";
    const uint32_t status = Fetch(transfer, "{f}", path);
    // The limit and the signal handler are restored before any check runs.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(status, 0u);
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(service_.opens, service_.closes);
}

TEST_F(TransferTest, DestinationPathsStayBelowTheTarget) {
  struct Case {
    const char* root;
    const char* parent;
    const char* name;
    const char* expected;  // relative to the target, or nullptr when refused
  };
  // The parent folder's part below the root is recreated below the target; a parent outside the
  // root, or one that only shares the root's text as a prefix, falls back to the target itself. A
  // "." or ".." level, a name containing a slash, and ".", ".." or empty as the name are refused.
  const Case cases[] = {
      {"/docs/", "/docs/", "a.txt", "a.txt"},
      {"/docs/", "/docs/sub/deeper/", "a.txt", "sub/deeper/a.txt"},
      {"/", "/docs/sub/", "a.txt", "docs/sub/a.txt"},
      {"/docs/", "/other/", "a.txt", "a.txt"},          // not below the root
      {"/docs/", "/docsx/", "a.txt", "a.txt"},          // a prefix is not a folder
      {"/docs/", "/docs//sub/", "a.txt", "sub/a.txt"},  // empty levels dropped
      {"/docs/", "/docs/../../etc/", "a.txt", nullptr},
      {"/docs/", "/docs/./", "a.txt", nullptr},
      {"/docs/", "/docs/", "../../x", nullptr},
      {"/docs/", "/docs/", "a/b", nullptr},
      {"/docs/", "/docs/", ".", nullptr},
      {"/docs/", "/docs/", "..", nullptr},
      {"/docs/", "/docs/", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " " + c.name);
    Result<std::string> path = MakeDestinationPath(c.root, c.parent, c.name, "/save/here");
    if (c.expected == nullptr) {
      EXPECT_FALSE(path.ok());
    } else {
      ASSERT_TRUE(path.ok());
      EXPECT_EQ(*path, std::string("/save/here/") + c.expected);
    }
  }
}

TEST_F(TransferTest, SaveFilesKeepsTheLayoutAndCountsFailures) {
  service_.files["{1}"] = "one";
  service_.files["{2}"] = "two";
  service_.files["{4}"] = "four";
  auto item = [](const char* unique, const char* parent, const char* name) {
    auto made = std::make_shared<CBinListItem>();
    made->UniqueName = unique;
    made->ParentFolder = parent;
    made->FileName = name;
    made->DeleteTime = kDeleteTime;
    return std::shared_ptr<const CBinListItem>(made);
  };
  const std::vector<std::shared_ptr<const CBinListItem>> items = {
      item("{1}", "/docs/", "a.txt"),
      item("{2}", "/docs/sub/", "b.txt"),
      item("{3}", "/docs/", "missing.txt"),      // the service has no such file
      item("{4}", "/docs/../../", "escape.txt"),  // refused, never written
  };
  // One SaveFiles call opens a single connection for all its items.
  CCopyBinFiles save(Connect(service_), nullptr);
  // With umask 027 the saved file gets 0640. This differs from the 0600 that GetFile gives a
  // single fetched file.
  const mode_t userMask = umask(027);
  const SaveOutcome outcome = save.SaveFiles("fs1", "Volume{x}", "/docs/", target_, items);
  umask(userMask);
  struct stat saved {};
  ASSERT_EQ(stat((target_ + "/a.txt").c_str(), &saved), 0);
  EXPECT_EQ(saved.st_mode & 0777, 0640u) << "a saved file gets the user's usual mode";
  EXPECT_EQ(outcome.saved, 2);
  EXPECT_EQ(outcome.failed, 2);
  // firstError follows item order: the missing {3} fails before the refused escape.
  EXPECT_EQ(outcome.firstError, win32::kFileNotFound);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(FilesBelow(target_), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  // Only the two saved files may exist anywhere under the temporary root.
  EXPECT_EQ(FilesBelow(root_.Top()).size(), 2u) << "nothing outside the target";
  EXPECT_EQ(service_.hosts, std::vector<std::string>{"fs1"}) << "one connection for the save";
}

}  // namespace
}  // namespace zov::client
