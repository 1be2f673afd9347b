// CIntermediateFile: reading a record under its checks, and its catalogue row.
#include "support/IntermediateFile.h"

#include "Common/BinListItem.h"
#include "Common/DateText.h"
#include "Common/StoredName.h"
#include "platform/FileHandle.h"
#include "platform/FileInfo.h"
#include "platform/Identity.h"
#include "platform/PosixSecurity.h"
#include "support/AccountNames.h"

namespace zov {

namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kMaxProcessName = 4096;
// How far a file's times may lag the clock that dated its change (file
// systems stamp with a coarse clock): one second, in FILETIME ticks.
constexpr uint64_t kFileTimeSlack = 10000000;

Status Refused(const std::string& why) { return Status::Error(win32::kInvalidData, why); }

}  // namespace

bool IsSingleFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= kNameMax &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool IsParentFolderText(std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || folder.back() != '/') return false;
  folder.remove_prefix(1);
  while (!folder.empty()) {
    const size_t end = folder.find('/');
    if (!IsSingleFileName(folder.substr(0, end))) return false;
    folder.remove_prefix(end + 1);
  }
  return true;
}

CIntermediateFile::CIntermediateFile(int tempFolderFd, std::string recordName)
    : recordName_(std::move(recordName)) {
  readStatus_ = Read(tempFolderFd);
}

Status CIntermediateFile::Read(int tempFolderFd) {
  const std::string idInName = ObjectIdOfRecordName(recordName_);
  if (idInName.empty()) return Refused("not a record name");
  Result<platform::OpenedFile> opened = platform::OpenRegularFileWithInfo(tempFolderFd, recordName_);
  if (!opened.ok()) {
    // A symlink or anything but a regular file in its place is planted.
    const uint32_t code = opened.status().code();
    if (code == win32::kCantResolveFilename || code == win32::kAccessDenied) return Refused(opened.status().message());
    return opened.status();
  }
  const platform::UniqueFd& fd = opened->fd;
  const platform::FileInfo* info = &opened->info;
  if (info->owner != 0) return Refused("the record is not root's");
  if (info->links != 1) return Refused("the record has other links");
  if (info->size > kMaxRecordFileSize) return Refused("the record is too large");
  std::string bytes(info->size, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    Result<size_t> read = platform::ReadFileData(fd.get(), bytes.data() + got, bytes.size() - got);
    if (!read.ok()) return read.status();
    if (*read == 0) break;
    got += *read;
  }
  bytes.resize(got);
  Result<ObjectInfoRecord> record = DecodeObjectInfo(bytes);
  if (!record.ok()) return Refused(record.status().message());
  record_ = std::move(*record);

  if (record_.objectId != idInName) return Refused("the id differs from the record's name");
  if (!IsSingleFileName(record_.finalComponent)) return Refused("the file name is not one name");
  if (!IsParentFolderText(record_.parentDir)) return Refused("the folder is not a folder path");
  if (!record_.userSid.empty()) {
    std::optional<std::string> sid = platform::CanonicalSid(record_.userSid);
    if (!sid) return Refused("the user SID is not a SID");
    record_.userSid = *sid;
  }
  if (record_.processImage.size() > kMaxProcessName) return Refused("the program name is too long");
  storedName_ = MakeBoundedFileName(record_.finalComponent, record_.objectId);
  // The time of the delete or overwrite itself, which the host puts in the
  // record. A record of an earlier build has none: its file's creation is
  // the nearest there is.
  const uint64_t created = FileTimeFromUnixTime(info->creationSeconds, info->creationNanoseconds);
  const uint64_t changeTime = record_.changeTime.value_or(0);
  deleteTime_ = changeTime != 0 ? changeTime : created;
  // The change happened before its record was written: a change time later
  // than that (a clock stepped back, a bug) would outrank every real version
  // of the file for as long as it is kept. File times lag the clock by a
  // tick, so only a change time beyond that slack is taken as the creation.
  if (deleteTime_ > created + kFileTimeSlack) deleteTime_ = created;
  return Status::Ok();
}

std::string CIntermediateFile::ProcessName() const {
  return record_.processImage.empty() ? std::string(kRemoteMachineProcessName) : record_.processImage;
}

const DescriptorFacts& CDescriptorFacts::Of(const std::string& selfRelative) {
  auto found = facts_.find(selfRelative);
  if (found != facts_.end()) return found->second;
  DescriptorFacts facts;
  Result<platform::SecurityDescriptor> descriptor = platform::SecurityDescriptor::FromSelfRelative(selfRelative);
  if (!selfRelative.empty() && descriptor.ok()) {
    facts.sddl = descriptor->ToSddl();
    std::optional<platform::UserId> owner = platform::UidFromSid(descriptor->owner);
    std::optional<platform::GroupId> group = platform::GidFromSid(descriptor->group);
    if (owner && group) {
      // The rights the descriptor gives each class, never more.
      const platform::FolderAccess access = platform::FolderAccessFromDescriptor(*descriptor);
      const uint32_t mode = ((access.access.ownerPerms & 7) << 6) | ((access.access.groupPerms & 7) << 3) |
                            (access.access.otherPerms & 7);
      facts.ownership = CIntermediateFile::Ownership{*owner, *group, mode};
    }
  }
  if (facts_.size() >= kMaxDescriptors) facts_.clear();
  return facts_.emplace(selfRelative, std::move(facts)).first->second;
}

Status CIntermediateFile::AddToBin(CBinList& catalogue, uint64_t dataSize, const std::string& sddl) const {
  std::string name, domain, display;
  int32_t type = kSidTypeUnresolved;
  if (!record_.userSid.empty()) {
    LookupSidNames(record_.userSid, name, domain, type);
    GetSidDisplayName(record_.userSid, display, type);
  }
  return catalogue.AddFile(record_.parentDir, record_.objectId, record_.finalComponent,
                           static_cast<int64_t>(deleteTime_), static_cast<int64_t>(dataSize), ProcessName(),
                           record_.userSid, name, domain, display, sddl);
}

}  // namespace zov
