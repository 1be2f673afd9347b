/*
 * Fetches kept files from a remote session into newly created local files, and drives two
 * progress-dialog front ends. GetFile opens the session on first use and keeps it in session_,
 * then calls Transfer, retrying once after creating the target folder when Transfer returns 3.
 * Transfer opens the remote file, asks ConfirmTransfer, creates the local file (trying clash names
 * if the name is taken), copies chunks while calling OnTransferProgress at most once a second by
 * clock_, stamps the delete time, then closes both ends and calls OnTransferEnd. CMyRemoteGetFile
 * and CCopyBinFiles override these hooks to feed their CProgressDlg, and SaveFiles builds each
 * destination through MakeDestinationPath before calling GetFile.
 */
#include "client/RemoteGetFile.h"

#include <QCoreApplication>

#include "Common/ClashName.h"
#include "Common/DateText.h"
#include "Common/SizeText.h"
#include "client/QtText.h"
#include "platform/FileHandle.h"
#include "platform/SafePath.h"

namespace zov::client {
namespace {

// Longest file name the file system takes, in bytes.
constexpr size_t kNameMax = 255;

// Both codes count as a taken name, so Transfer's naming loop treats them alike.
bool IsClash(uint32_t code) {
  return code == win32::kFileExists || code == win32::kAlreadyExists;
}

// The folder and the name of an absolute local path.
std::pair<std::string, std::string> SplitLocalPath(const std::string& path) {
  // Splits at the last slash: "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and a path with
  // no slash gives an empty folder.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // If the byte at `bytes` is a continuation byte (10xxxxxx), end steps back to its sequence's
  // lead byte, which is dropped too. For example, "aé" is 61 C3 A9; cut to 2 bytes, text[2] is A9,
  // end moves to 1, and the result is "a".
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// One component of a server-supplied path: not empty, ".", ".." or holding
// a NUL.
bool IsPlainComponent(const std::string& component) {
  // Only the file name and the parent folder's levels go through this check; the root folder's
  // levels are only compared.
  return !component.empty() && component != "." && component != ".." &&
         component.find('\0') == std::string::npos;
}

// Splits on '/' and drops empty pieces, so "/a//b/" gives {"a","b"} and "" gives none; start runs
// to size+1 so the piece after the last slash is kept.
std::vector<std::string> Levels(const std::string& path) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) levels.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return levels;
}

// The local file being written: where it is, and its descriptor.
struct LocalFile {
  // The location is kept so that Transfer can remove a failed file after its descriptor is closed.
  platform::Location at;
  platform::UniqueFd fd;
};

// Creates a new file at `path`; 3 when its folder is missing, 80 when the
// name is taken, another code for other refusals.
Result<LocalFile> CreateLocalFile(const std::string& path, uint32_t mode) {
  // A not-found while resolving or opening becomes kPathNotFound (3), the one code for which
  // GetFile creates the folder and tries again.
  Result<platform::Location> at = platform::ResolvePath(path);
  if (!at) {
    if (at.status().code() == win32::kFileNotFound) {
      return Status::Error(win32::kPathNotFound, at.status().message());
    }
    return at.status();
  }
  platform::OpenOptions options;
  options.read = false;
  options.write = true;
  // kCreateNew never opens an existing file; the refusal is the clash code Transfer's naming loop
  // waits for.
  options.disposition = platform::OpenOptions::Disposition::kCreateNew;
  options.createMode = mode;
  Result<platform::UniqueFd> fd = platform::OpenFile(*at, options);
  if (!fd) {
    if (fd.status().code() == win32::kFileNotFound) {
      return Status::Error(win32::kPathNotFound, fd.status().message());
    }
    return fd.status();
  }
  return LocalFile{std::move(at).value(), std::move(fd).value()};
}

// Closes a remote file, best effort (its failure changes no outcome).
void CloseRemote(BinFileSession& session, RemoteFileHandle file) {
  (void)session.CloseBinFile(file);
}

}  // namespace

// The suffix is the bracket plus "-%03d" when counter is not negative: a counter of 7 gives
// "-007". Only the name part is cut, to 255 minus the suffix and extension; when those alone reach
// 255 bytes, the name is kept whole.
std::string ClashFileName(const std::string& fileName, const std::string& bracket, int counter) {
  const auto [name, extension] = SplitExtension(fileName);
  std::string suffix = bracket;
  if (counter >= 0) {
    char number[16];
    std::snprintf(number, sizeof number, "-%03d", counter);
    suffix += number;
  }
  const size_t fixed = suffix.size() + extension.size();
  const std::string stem = fixed < kNameMax ? CutUtf8(name, kNameMax - fixed) : name;
  return stem + suffix + extension;
}

// Trace: root "/v/docs", parent "/v/docs/a/b", file "f" and target "/out" give the levels {v,docs}
// and {v,docs,a,b}; the prefix matches, so the result is "/out/a/b/f". A parent of "/v/other"
// gives "/out/f".
Result<std::string> MakeDestinationPath(const std::string& rootFolder,
                                        const std::string& parentFolder,
                                        const std::string& fileName,
                                        const std::string& targetFolder) {
  if (!IsPlainComponent(fileName) || fileName.find('/') != std::string::npos) {
    return Status::Error(win32::kInvalidName, "not a file name: " + fileName);
  }
  const std::vector<std::string> root = Levels(rootFolder);
  const std::vector<std::string> parent = Levels(parentFolder);
  for (const std::string& level : parent) {
    if (!IsPlainComponent(level)) {
      return Status::Error(win32::kInvalidName, "not a folder path: " + parentFolder);
    }
  }
  std::string path = targetFolder;
  // The target gets a trailing slash, so "/out" and "/out/" give the same paths.
  if (path.empty() || path.back() != '/') path += '/';
  const bool belowRoot = parent.size() >= root.size() &&
                         std::equal(root.begin(), root.end(), parent.begin());
  if (belowRoot) {
    for (size_t i = root.size(); i < parent.size(); ++i) path += parent[i] + "/";
  }
  return path + fileName;
}

// session_ starts empty, and clock_ reads the steady clock unless SetClock replaces it.
CRemoteGetFile::CRemoteGetFile(BinFileSessionFactory connect)
    : connect_(std::move(connect)), clock_([] { return std::chrono::steady_clock::now(); }) {}

CRemoteGetFile::~CRemoteGetFile() = default;

// These base hooks accept any size, never cancel and ignore start and end, so a plain
// CRemoteGetFile copies without asking.
bool CRemoteGetFile::ConfirmTransfer(uint64_t) { return true; }
void CRemoteGetFile::OnTransferStart(const std::string&) {}
bool CRemoteGetFile::OnTransferProgress(uint64_t, uint64_t) { return true; }
void CRemoteGetFile::OnTransferEnd() {}

uint32_t CRemoteGetFile::GetFile(const std::string& host, const std::string& volume,
                                 const std::string& folder, const std::string& fileName,
                                 const std::string& uniqueName, const std::string& deleteTime,
                                 std::string& targetPath) {
  // A failed connection leaves session_ empty and returns the factory's code, so the next call
  // connects again.
  if (!session_) {
    Result<std::unique_ptr<BinFileSession>> session = connect_(host);
    if (!session) return session.status().code();
    session_ = std::move(session).value();
  }
  uint32_t status =
      Transfer(*session_, volume, folder, fileName, uniqueName, deleteTime, targetPath);
  // Only 3 gets the retry. It may come from CreateLocalFile or be passed through from OpenBinFile.
  // If the folder cannot be made, 3 is returned.
  if (status != win32::kPathNotFound) return status;
  const std::string targetFolder = SplitLocalPath(targetPath).first;
  if (!platform::CreateFolderTreePath(targetFolder)) return win32::kPathNotFound;
  return Transfer(*session_, volume, folder, fileName, uniqueName, deleteTime, targetPath);
}

uint32_t CRemoteGetFile::Transfer(BinFileSession& session, const std::string& volume,
                                  const std::string& folder, const std::string& fileName,
                                  const std::string& uniqueName, const std::string& deleteTime,
                                  std::string& targetPath) {
  RemoteFileHandle remote = 0;
  uint32_t sizeLow = 0;
  uint32_t sizeHigh = 0;
  if (const uint32_t opened =
          session.OpenBinFile(volume, folder, fileName, uniqueName, &remote, &sizeLow, &sizeHigh);
      opened != 0) {
    return opened;
  }
  // A successful open with a zero handle is reported as file not found.
  if (remote == 0) return win32::kFileNotFound;
  // Both halves all ones mark an unknown size. Otherwise the halves join: high 1 and low 16 give
  // 4294967312.
  const bool sizeKnown = !(sizeLow == 0xFFFFFFFF && sizeHigh == 0xFFFFFFFF);
  const uint64_t total = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  // An unknown size is not a large one: nothing to ask about.
  if (sizeKnown && !ConfirmTransfer(total)) {
    CloseRemote(session, remote);
    return transfer::kCancelled;
  }

  // Create the local file, never over an existing one.
  Result<LocalFile> local = CreateLocalFile(targetPath, createMode_);
  // Counter -1 tries the bracket alone, then 0 to 999. The loop stops at the first success or at
  // the first error that is not a clash. If all 1001 names clash, the last clash code is returned
  // below. targetPath changes only on success.
  if (!local && IsClash(local.status().code())) {
    const auto [targetFolder, targetName] = SplitLocalPath(targetPath);
    const std::string bracket = BracketedDeleteTime(deleteTime);
    for (int counter = -1; counter < transfer::kNumberedNames; ++counter) {
      const std::string candidate =
          targetFolder + "/" + ClashFileName(targetName, bracket, counter);
      local = CreateLocalFile(candidate, createMode_);
      if (local) {
        targetPath = candidate;
        break;
      }
      if (!IsClash(local.status().code())) break;
    }
  }
  // The hooks have not been called yet on this path, so only the remote file needs closing.
  if (!local) {
    CloseRemote(session, remote);
    return local.status().code();
  }
  OnTransferStart(targetPath);

  // Copy in chunks. The loop goes on while chunks come full, and for a file
  // of known size until all of it came.
  std::vector<uint8_t> buffer(transfer::kChunkSize);
  uint64_t done = 0;
  uint32_t status = 0;
  bool cancelled = false;
  auto timer = clock_();
  while (true) {
    uint32_t count = 0;
    status = session.ReadBinFile(remote, buffer.data(), transfer::kChunkSize, &count);
    if (status != 0) break;
    // A count beyond the buffer is refused before anything is written.
    if (count > transfer::kChunkSize) {
      status = win32::kRpcBadStubData;
      break;
    }
    if (count > 0) {
      if (Status written = platform::WriteFileData(local->fd.get(), buffer.data(), count);
          !written) {
        status = written.code();
        break;
      }
      done += count;
      // Progress goes out only after a second since the last report, so a fast, small file may
      // never report. A cancel breaks out with status still 0.
      if (clock_() - timer > std::chrono::milliseconds(1000)) {
        timer = clock_();
        if (!OnTransferProgress(sizeKnown ? total : 0, done)) {
          cancelled = true;
          break;
        }
      }
    }
    // For example, a known 1000000 bytes come as 524288 then 475712; the short chunk ends the loop
    // once done reaches total. A short chunk before the total is reached keeps the loop reading,
    // and only a zero count ends it.
    if (count == 0 || (count < transfer::kChunkSize && (!sizeKnown || done >= total))) break;
  }
  // A read that ends early (count 0) with a known size leaves done below total and becomes
  // kFileCorrupt.
  if (status == 0 && !cancelled && sizeKnown && done != total) status = transfer::kFileCorrupt;
  if (status == 0 && !cancelled) {
    // A delete time that parses to 0 leaves the modification time as writing left it.
    const UnixTime deleted = UnixTimeFromFileTime(ParseFileTimeText(deleteTime));
    if (ParseFileTimeText(deleteTime) != 0) {
      if (Status stamped =
              platform::SetLastWriteTime(local->fd.get(), deleted.seconds, deleted.nanoseconds);
          !stamped) {
        status = stamped.code();
      }
    }
  }
  // Close is always tried, but its failure counts only when nothing else failed first.
  if (Status closed = platform::CloseFile(local->fd); !closed && status == 0 && !cancelled) {
    status = closed.code();
  }
  CloseRemote(session, remote);
  OnTransferEnd();
  // Removal comes after both ends are closed and OnTransferEnd is called, and its result is
  // ignored.
  if (cancelled || status != 0) {
    (void)platform::RemoveFile(local->at);
    return cancelled ? transfer::kCancelled : status;
  }
  return 0;
}

CMyRemoteGetFile::CMyRemoteGetFile(BinFileSessionFactory connect, Prompts& prompts,
                                   QWidget* owner)
    : CRemoteGetFile(std::move(connect)), prompts_(prompts), owner_(owner), progress_(owner) {}

CMyRemoteGetFile::~CMyRemoteGetFile() = default;

bool CMyRemoteGetFile::ConfirmTransfer(uint64_t size) {
  // Below kAskAboveSize the transfer goes on without a question.
  if (size < transfer::kAskAboveSize) return true;
  bool yes = false;
  // The question stands alone: the progress window waits aside.
  RunOnGuiThread([&] {
    yes = progress_.AskAside([&] {
      const QString question =
          QStringLiteral("This file is %1 long, would you like to continue transfer?")
              .arg(ToQString(FormatByteSize(size)));
      return prompts_.ShowMessage(owner_, question, MessageButtons::kYesNo,
                                  MessageIcon::kQuestion) == Answer::kYes;
    });
  });
  return yes;
}

void CMyRemoteGetFile::OnTransferStart(const std::string& targetPath) {
  progress_.SetFlags(progress_flags::kAutoTime);
  progress_.SetTitle(QStringLiteral("Retrieving deleted file for preview..."));
  progress_.SetLine(1, ToQString(targetPath));
  progress_.ResetTimer();
  // Only Start goes through RunOnGuiThread; the title, lines and timer are set before it.
  RunOnGuiThread([this] { progress_.Start(); });
}

bool CMyRemoteGetFile::OnTransferProgress(uint64_t total, uint64_t done) {
  // A total of 0 (size unknown) picks the shorter line without "of".
  progress_.SetLine(2, total == 0 ? QStringLiteral("Transferred %1...").arg(ToQString(FormatByteSize(done)))
                                  : QStringLiteral("Transferred %1 of %2...")
                                        .arg(ToQString(FormatByteSize(done)),
                                             ToQString(FormatByteSize(total))));
  progress_.SetProgress(done, total);
  return !progress_.HasUserCancelled();
}

void CMyRemoteGetFile::OnTransferEnd() {
  RunOnGuiThread([this] {
    // Stop is called only when the dialog was started, because Transfer calls OnTransferEnd only
    // after OnTransferStart.
    if (progress_.started()) progress_.Stop();
  });
}

CCopyBinFiles::CCopyBinFiles(BinFileSessionFactory connect, QWidget* owner)
    : CRemoteGetFile(std::move(connect)), progress_(owner) {
  // Saved files are the user's own new files: the user's umask decides.
  SetCreateMode(0666);
}

CCopyBinFiles::~CCopyBinFiles() = default;

// The dialog is started once for the whole list. Each item counts as saved, failed (the first
// failure's code is kept) or, if it returned kCancelled, neither. For example, with three items
// where the second fails with 5: saved 2, failed 1, firstError 5.
SaveOutcome CCopyBinFiles::SaveFiles(
    const std::string& host, const std::string& volume, const std::string& rootFolder,
    const std::string& targetFolder,
    const std::vector<std::shared_ptr<const CBinListItem>>& items) {
  progress_.SetFlags(progress_flags::kAutoTime);
  progress_.SetTitle(QStringLiteral("Saving deleted/modified files..."));
  progress_.ResetTimer();
  RunOnGuiThread([this] {
    if (!progress_.started()) progress_.Start();
  });

  SaveOutcome outcome;
  const std::string count = FormatNumberWithSeparators(static_cast<int64_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const CBinListItem& item = *items[i];
    progress_.SetProgress(i + 1, items.size());
    progress_.SetLine(1, QStringLiteral("Saving file %1 of %2: %3")
                             .arg(ToQString(FormatNumberWithSeparators(static_cast<int64_t>(i + 1))),
                                  ToQString(count), ToQString(item.FileName)));
    Result<std::string> destination =
        MakeDestinationPath(rootFolder, item.ParentFolder, item.FileName, targetFolder);
    uint32_t status = destination.ok() ? 0 : destination.status().code();
    if (destination.ok()) {
      // GetFile may rename this copy after a clash; the name is used only for this item's
      // transfer.
      std::string target = std::move(destination).value();
      status = GetFile(host, volume, item.ParentFolder, item.FileName, item.UniqueName,
                       item.DeleteTime, target);
    }
    if (status == 0) {
      ++outcome.saved;
    } else if (status != transfer::kCancelled) {
      ++outcome.failed;
      if (outcome.firstError == 0) outcome.firstError = status;
    }
    // Checked after each item, so a cancel during a transfer also stops the list once that item
    // returns.
    if (progress_.HasUserCancelled()) {
      outcome.cancelled = true;
      break;
    }
  }
  RunOnGuiThread([this] {
    if (progress_.started()) progress_.Stop();
  });
  return outcome;
}

// Set after any clash renaming, so the line shows the name actually written.
void CCopyBinFiles::OnTransferStart(const std::string& targetPath) {
  progress_.SetLine(2, QStringLiteral("Destination: %1").arg(ToQString(targetPath)));
}

// A cancel here stops the current file, which Transfer removes. ConfirmTransfer is not overridden,
// so saves never ask about size.
bool CCopyBinFiles::OnTransferProgress(uint64_t, uint64_t) {
  return !progress_.HasUserCancelled();
}

}  // namespace zov::client
