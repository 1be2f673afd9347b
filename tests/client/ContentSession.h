// A transfer session served in-process: the kept bytes of each file opened
// come from the test (one text for every name, a text per name, or a
// function of the name) and are read back in pieces as large as the caller
// asks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "client/BinFileSession.h"

namespace zov::client::testing {

class ContentSession : public BinFileSession {
 public:
  using ContentOf = std::function<std::string(const std::string& name)>;

  // The bytes contentOf(file name) for each file opened.
  explicit ContentSession(ContentOf contentOf) : contentOf_(std::move(contentOf)) {}
  // The same bytes for every file opened.
  explicit ContentSession(std::string content)
      : contentOf_([content = std::move(content)](const std::string&) { return content; }) {}
  // The bytes of the file named by its file name (the map outlives the
  // session; a name not in it ends the test with an exception).
  explicit ContentSession(const std::map<std::string, std::string>& files)
      : contentOf_([&files](const std::string& name) { return files.at(name); }) {}

  uint32_t OpenBinFile(const std::string&, const std::string&, const std::string& name,
                       const std::string&, RemoteFileHandle* file, uint32_t* low,
                       uint32_t* high) override {
    content_ = contentOf_(name);
    *file = 1;
    *low = static_cast<uint32_t>(content_.size());
    *high = 0;
    return 0;
  }
  uint32_t ReadBinFile(RemoteFileHandle, uint8_t* buffer, uint32_t count, uint32_t* read) override {
    const size_t n = std::min<size_t>(count, content_.size() - position_);
    std::copy_n(content_.data() + position_, n, buffer);
    position_ += n;
    *read = static_cast<uint32_t>(n);
    return 0;
  }
  uint32_t CloseBinFile(RemoteFileHandle) override { return 0; }

 private:
  ContentOf contentOf_;
  std::string content_;
  size_t position_ = 0;
};

}  // namespace zov::client::testing
