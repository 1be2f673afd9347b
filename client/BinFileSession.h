// The three calls of the service's file-transfer interface, as one fetch of
// kept files needs them: open a kept file (its size comes back as two 32-bit
// halves, both 0xFFFFFFFF when unknown), read it in chunks, close it. A
// session is one connection to one host's service and serves all the
// transfers of one operation; a remote file's handle belongs to its session.
//
// The client-call library provides the real session; tests use an
// in-process one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Status.h"

namespace zov::client {

// A kept file opened by the service; 0 is no file.
using RemoteFileHandle = uint64_t;

class BinFileSession {
 public:
  virtual ~BinFileSession() = default;

  // Opens the kept file `uniqueName` of `folder` on `volume`. Returns the
  // procedure's status (or the code the call raised).
  virtual uint32_t OpenBinFile(const std::string& volume, const std::string& folder,
                               const std::string& fileName, const std::string& uniqueName,
                               RemoteFileHandle* file, uint32_t* sizeLow,
                               uint32_t* sizeHigh) = 0;

  // Reads up to `count` bytes into `buffer`; `*read` is the number read,
  // 0 at the end of the file.
  virtual uint32_t ReadBinFile(RemoteFileHandle file, uint8_t* buffer, uint32_t count,
                               uint32_t* read) = 0;

  virtual uint32_t CloseBinFile(RemoteFileHandle file) = 0;
};

// Connects a session to `host` ("" or "localhost": this machine).
using BinFileSessionFactory =
    std::function<Result<std::unique_ptr<BinFileSession>>(const std::string& host)>;

}  // namespace zov::client
