// Fetching kept files from the service into local files.
//
// CRemoteGetFile fetches one kept file into a new local file, in chunks of
// 524288 bytes, and reports through four hooks: ConfirmTransfer (the size is
// known; false cancels before anything is written), OnTransferStart (the
// local file exists), OnTransferProgress (at most once a second; false
// cancels) and OnTransferEnd. The local file is created new, never replacing
// anything: when the name is taken, the version's delete time in local time
// goes in brackets before the extension, then "-000" to "-999" after the
// bracket. The finished file's modification time is the delete time.
//
// Nothing partial is left behind: a cancel, a failed or short read, a failed
// write or close, or a failed call removes the local file and reports the
// failure (1223 for a cancel; a short file is 1392, data corrupt).
//
// CMyRemoteGetFile fetches one file for preview under a progress dialog and
// asks before a file of 16 MiB or more. CCopyBinFiles saves a list of items
// below a target folder, keeping their folder layout below the root folder of
// the operation. Local paths are built only from checked name components, so
// a server's folder or file name can never place a file outside the target.
//
// A transfer blocks its thread: callers run it off the GUI thread (see
// RunWithProgress); the dialogs' hooks reach the GUI thread themselves.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/BinListItem.h"
#include "Common/Status.h"
#include "client/BinFileSession.h"
#include "client/ProgressDialog.h"
#include "client/Prompts.h"

namespace zov::client {

namespace transfer {
inline constexpr uint32_t kChunkSize = 524288;
inline constexpr uint64_t kAskAboveSize = 0x1000000;  // 16 MiB
inline constexpr uint32_t kCancelled = 1223;
inline constexpr uint32_t kFileCorrupt = 1392;
inline constexpr int kNumberedNames = 1000;
}  // namespace transfer

class CRemoteGetFile {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit CRemoteGetFile(BinFileSessionFactory connect);
  virtual ~CRemoteGetFile();

  // Fetches one kept file into `targetPath` (an absolute local path); on
  // success `targetPath` names the file made (another name after a clash).
  // A missing folder of the target is created and the transfer tried once
  // more. Connects on first use and keeps the session for later calls; a
  // failed connection is tried again by the next call.
  uint32_t GetFile(const std::string& host, const std::string& volume,
                   const std::string& folder, const std::string& fileName,
                   const std::string& uniqueName, const std::string& deleteTime,
                   std::string& targetPath);

  // One attempt on an open session (3 when the target's folder is missing).
  uint32_t Transfer(BinFileSession& session, const std::string& volume,
                    const std::string& folder, const std::string& fileName,
                    const std::string& uniqueName, const std::string& deleteTime,
                    std::string& targetPath);

  // The clock that paces progress reports (tests step it by hand).
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 protected:
  // The mode local files are created with, before the umask (0600 unless
  // set: previews are private and never executable).
  void SetCreateMode(uint32_t mode) { createMode_ = mode; }

  // Asked only when the size is known; false cancels. Progress reports
  // give a total of 0 when the size is unknown.
  virtual bool ConfirmTransfer(uint64_t size);
  virtual void OnTransferStart(const std::string& targetPath);
  virtual bool OnTransferProgress(uint64_t total, uint64_t done);
  virtual void OnTransferEnd();

 private:
  BinFileSessionFactory connect_;
  std::unique_ptr<BinFileSession> session_;
  Clock clock_;
  uint32_t createMode_ = 0600;
};

// The name a clashing file gets: `fileName` with the bracketed delete time
// before its extension, and with `counter` (0..999, -1 for none) as "-%03d"
// after the bracket. The name part is shortened on a character boundary so
// the result fits 255 bytes.
std::string ClashFileName(const std::string& fileName, const std::string& bracket, int counter);

// The local path of an item saved below `targetFolder` (absolute): the
// target, the item's parent folder below `rootFolder`, and its file name.
// Every component is checked: empty levels are dropped; ".", ".." or a file
// name holding "/" is refused (123); a parent folder not below the root puts
// the file straight into the target.
Result<std::string> MakeDestinationPath(const std::string& rootFolder,
                                        const std::string& parentFolder,
                                        const std::string& fileName,
                                        const std::string& targetFolder);

// The preview of one kept file, under a progress dialog.
class CMyRemoteGetFile : public CRemoteGetFile {
 public:
  CMyRemoteGetFile(BinFileSessionFactory connect, Prompts& prompts, QWidget* owner);
  ~CMyRemoteGetFile() override;

  CProgressDlg& progress() { return progress_; }

 protected:
  bool ConfirmTransfer(uint64_t size) override;
  void OnTransferStart(const std::string& targetPath) override;
  bool OnTransferProgress(uint64_t total, uint64_t done) override;
  void OnTransferEnd() override;

 private:
  Prompts& prompts_;
  QWidget* owner_;
  CProgressDlg progress_;
};

// What a save did.
struct SaveOutcome {
  int saved = 0;
  int failed = 0;
  uint32_t firstError = 0;
  bool cancelled = false;
};

// Saving items below a folder, under one progress dialog.
class CCopyBinFiles : public CRemoteGetFile {
 public:
  CCopyBinFiles(BinFileSessionFactory connect, QWidget* owner);
  ~CCopyBinFiles() override;

  // Saves each item below `targetFolder`, keeping its folder layout below
  // `rootFolder`; a failing item is counted and the next one tried; Cancel
  // stops after the current file.
  SaveOutcome SaveFiles(const std::string& host, const std::string& volume,
                        const std::string& rootFolder, const std::string& targetFolder,
                        const std::vector<std::shared_ptr<const CBinListItem>>& items);

  CProgressDlg& progress() { return progress_; }

 protected:
  void OnTransferStart(const std::string& targetPath) override;
  bool OnTransferProgress(uint64_t total, uint64_t done) override;

 private:
  CProgressDlg progress_;
};

}  // namespace zov::client
