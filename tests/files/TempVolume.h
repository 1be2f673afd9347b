// A temporary system root (ZOV_ROOT) holding one volume's raw view, for the
// file tests. Removed with everything below it, at any depth, on destruction.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/Places.h"
#include "platform/SafePath.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::testing {

class TempVolume {
 public:
  static constexpr const char* kVolume = "Volume{0a1b2c3d-0000-4000-8000-00000000abcd}";

  TempVolume() {
    if (temp_.Top().empty()) return;
    raw_ = platform::RawViewPath(kVolume);
    EXPECT_TRUE(platform::CreateFolderTreePath(platform::RawViewsFolder()).ok());
    EXPECT_EQ(mkdir(raw_.c_str(), 0755), 0);
    outside_ = temp_.Top() + "/outside";
    EXPECT_EQ(mkdir(outside_.c_str(), 0755), 0);
    root_ = platform::UniqueFd(open(raw_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  // The raw view's path ("<tmp>/run/Zovrine/raw/Volume{...}") and its fd.
  const std::string& raw() const { return raw_; }
  int root() const { return root_.get(); }
  // A folder beside the system root, outside every volume.
  const std::string& outside() const { return outside_; }

  // Writes `content` to the volume-relative path (folders must exist).
  void WriteFile(const std::string& relative, const std::string& content) const {
    std::string path = raw_ + "/" + relative;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  void MakeFolders(const std::string& relative) const {
    ASSERT_TRUE(platform::CreateFolderTreeBeneath(root(), relative).ok()) << relative;
  }

 private:
  TempRoot temp_{"files"};
  std::string raw_, outside_;
  platform::UniqueFd root_;
};

// The whole content of the file at `path` (links followed), or "<missing>".
inline std::string ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string content;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
  close(fd);
  return content;
}

}  // namespace zov::testing
