// The FUSE volume on its own, with stand-in filter operations: what it does
// when names change behind the mount and when the filter fails a create.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "FilterHostFixture.h"
#include "platform/filter/FilterVolume.h"

namespace zov::test {
namespace {

using platform::filter::CreateData;
using platform::filter::FileObject;
using platform::filter::FilterVolume;
using platform::filter::NamespaceChangeData;
using platform::filter::NtStatus;
using platform::filter::PreOpResult;
using platform::filter::PreOpStatus;
using platform::filter::SetInformationData;
namespace ntstatus = platform::filter::ntstatus;

// Lets everything through, asking for PostCreate, which fails on demand.
class PassingOperations : public platform::filter::FilterOperations {
 public:
  std::atomic<bool> failPostCreate{false};

  PreOpResult PreCreate(CreateData&) override { return {PreOpStatus::kSuccessWithCallback, ntstatus::kSuccess}; }
  NtStatus PostCreate(CreateData&, FileObject&) override {
    return failPostCreate ? ntstatus::kAccessDenied : ntstatus::kSuccess;
  }
  void PreWrite(FileObject&, bool) override {}
  PreOpResult PreSetInformation(SetInformationData&) override { return {}; }
  void PostSetInformation(SetInformationData&, bool) override {}
  void PostCleanup(FileObject&, bool) override {}
  NtStatus PreNamespaceChange(const NamespaceChangeData&) override { return ntstatus::kSuccess; }
  bool HiddenFromListing(std::string_view) override { return false; }
};

class FilterVolumeTest : public FilterHostTest {
 protected:
  void SetUp() override {
    FilterHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rawView_ = folder_ + "/raw/view";
    FilterVolume::Options options;
    options.rootPath = root_;
    options.volumeGuidName = "Volume{00000000-0000-0000-0000-000000000001}";
    options.rawViewPath = rawView_;
    auto volume = FilterVolume::Attach(options, operations_);
    ASSERT_TRUE(volume.ok()) << volume.status().message();
    volume_ = std::move(*volume);
  }

  void TearDown() override {
    // The kernel sends the release of a closed file after close returns;
    // Detach frees the handles whose release has not come yet.
    if (volume_) volume_->Detach();
    volume_.reset();
    FilterHostTest::TearDown();
  }

  PassingOperations operations_;
  std::unique_ptr<FilterVolume> volume_;
};

// Folders swapped in the raw view behind a folder the mount still knows leave
// the host's cached links in a loop (b below a, then a looked up below b).
// Requests naming a folder on the loop fail; the host keeps serving the rest.
TEST_F(FilterVolumeTest, FoldersMovedIntoALoopBehindTheMountFailRequestsInsteadOfHanging) {
  ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/a/b").c_str(), 0755), 0);
  int b = open((root_ + "/a/b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(b, 0);
  ASSERT_EQ(rename((rawView_ + "/a/b").c_str(), (rawView_ + "/b").c_str()), 0);
  ASSERT_EQ(rename((rawView_ + "/a").c_str(), (rawView_ + "/b/a").c_str()), 0);

  // The look-up of "a" in b caches a below b while b is still cached below a
  // (the kernel may refuse the answer itself: its own tree has a above b).
  int a = openat(b, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (a >= 0) close(a);

  errno = 0;
  int made = openat(b, "new.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  int error = errno;
  if (made >= 0) close(made);
  EXPECT_LT(made, 0);
  EXPECT_EQ(error, ELOOP);
  EXPECT_FALSE(Exists(rawView_ + "/b/new.txt"));
  EXPECT_LT(mkdirat(b, "sub", 0755), 0);
  close(b);

  std::ofstream(root_ + "/elsewhere.txt") << "still served\n";
  EXPECT_EQ(ReadFile(root_ + "/elsewhere.txt"), "still served\n");
}

// A create the filter fails after the file was made leaves no file behind;
// a file that was already there is never taken away.
TEST_F(FilterVolumeTest, CreateFailedByTheFilterRemovesOnlyTheFileItMade) {
  std::ofstream(rawView_ + "/old.txt") << "kept\n";
  operations_.failPostCreate = true;
  struct Case {
    const char* name;
    int flags;
    bool existedBefore;
  };
  for (const Case& c : {Case{"new.txt", O_CREAT | O_WRONLY, false}, Case{"excl.txt", O_CREAT | O_EXCL | O_RDWR, false},
                        Case{"old.txt", O_CREAT | O_WRONLY, true}}) {
    SCOPED_TRACE(c.name);
    errno = 0;
    int fd = open((root_ + "/" + c.name).c_str(), c.flags | O_CLOEXEC, 0644);
    int error = errno;
    if (fd >= 0) close(fd);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(Exists(rawView_ + "/" + c.name), c.existedBefore);
    EXPECT_EQ(Exists(root_ + "/" + c.name), c.existedBefore);
  }
  EXPECT_EQ(ReadFile(rawView_ + "/old.txt"), "kept\n");

  operations_.failPostCreate = false;
  int fd = open((root_ + "/new.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << "the name is free again";
  if (fd >= 0) close(fd);
}

// Extended attributes are read through a handle of the file while one is
// open, and never through a descriptor its release gave back (the next open
// of another file takes the same number).
TEST_F(FilterVolumeTest, ExtendedAttributesAreAlwaysThoseOfTheFileAsked) {
  for (const char* name : {"a.dat", "b.dat"}) std::ofstream(rawView_ + "/" + name) << name;
  if (setxattr((rawView_ + "/a.dat").c_str(), "user.tag", "A", 1, 0) != 0 ||
      setxattr((rawView_ + "/b.dat").c_str(), "user.tag", "B", 1, 0) != 0) {
    GTEST_SKIP() << "the file system below has no user extended attributes";
  }
  auto tag = [&](const char* name) {
    char value[8] = {};
    const ssize_t length = getxattr((root_ + "/" + name).c_str(), "user.tag", value, sizeof value);
    return length < 0 ? std::string("error ") + std::strerror(errno) : std::string(value, length);
  };
  const int a = open((root_ + "/a.dat").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  EXPECT_EQ(tag("a.dat"), "A");
  EXPECT_EQ(tag("b.dat"), "B");
  close(a);
  const int b = open((root_ + "/b.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(b, 0);
  EXPECT_EQ(tag("a.dat"), "A");
  EXPECT_EQ(tag("b.dat"), "B");
  char value[8];
  EXPECT_EQ(getxattr((root_ + "/a.dat").c_str(), "user.none", value, sizeof value), -1);
  EXPECT_EQ(errno, ENODATA);
  close(b);
}

}  // namespace
}  // namespace zov::test
