// Port messages: bounds-checked parsing and dispatch.
#include "driver/PortMessage.h"

#include "platform/Text.h"

namespace zov {

namespace ntstatus = platform::filter::ntstatus;

namespace {

uint32_t ReadU32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

uint64_t ReadU64(std::string_view bytes, size_t at) {
  return ReadU32(bytes, at) | (static_cast<uint64_t>(ReadU32(bytes, at + 4)) << 32);
}

bool IsTextCommand(uint32_t command) {
  switch (static_cast<PortCommand>(command)) {
    case PortCommand::SetInclusionFilter:
    case PortCommand::SetExclusionFilter:
    case PortCommand::SetVersionedFileTypes:
    case PortCommand::AddDeniedUserSid:
    case PortCommand::RemoveDeniedUserSid:
      return true;
    default:
      return false;
  }
}

// The text of a text command, up to its NUL, as UTF-8. Only padding (zero
// bytes) may follow the NUL: anything else is text the host would not read,
// and a list taken up to a NUL inside it would not be the list the engine
// sent.
NtStatus ReadText(std::string_view message, std::string& text) {
  if (message.size() % 2 != 0 || message.size() < kFilterMessageTextOffset + 2) return ntstatus::kInvalidParameter;
  std::u16string units;
  for (size_t at = kFilterMessageTextOffset; at + 1 < message.size(); at += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(message[at]) |
                                          (static_cast<unsigned char>(message[at + 1]) << 8));
    if (unit == 0) {
      if (message.find_first_not_of('\0', at) != std::string_view::npos) return ntstatus::kInvalidParameter;
      Result<std::string> utf8 = platform::Utf16ToUtf8(units);
      if (!utf8.ok()) return ntstatus::kInvalidParameter;
      text = std::move(*utf8);
      return ntstatus::kSuccess;
    }
    units.push_back(unit);
  }
  return ntstatus::kInvalidParameter;  // no NUL inside the message
}

}  // namespace

NtStatus PortMessage(DriverData& driver, std::string_view message) {
  if (message.size() < kFilterMessageTextOffset) return ntstatus::kInvalidParameter;
  const uint32_t command = ReadU32(message, 0);
  std::string text;
  if (IsTextCommand(command)) {
    NtStatus status = ReadText(message, text);
    if (!platform::filter::NtSuccess(status)) return status;
  }
  // A list the host took ends the start's wait for the lists once all three are held.
  const auto listSet = [&](NtStatus status) {
    if (platform::filter::NtSuccess(status)) driver.ListsAtStart.ListSet(static_cast<PortCommand>(command));
    return status;
  };
  switch (static_cast<PortCommand>(command)) {
    case PortCommand::SetInclusionFilter:
      return listSet(driver.InclusionList.SetPatternList(text));
    case PortCommand::SetExclusionFilter:
      return listSet(driver.ExclusionList.SetPatternList(text));
    case PortCommand::SetVersionedFileTypes:
      return listSet(driver.VersionedTypesList.SetPatternList(text));
    case PortCommand::SetMaxVersionedFileSize:
      driver.MaxVersionedFileSize = ReadU64(message, 8);
      return ntstatus::kSuccess;
    case PortCommand::SetMaxDeletedFileSize:
      driver.MaxDeletedFileSize = ReadU64(message, 8);
      return ntstatus::kSuccess;
    case PortCommand::AddDeniedUserSid:
      return driver.DenyList.AddDeniedUser(text);
    case PortCommand::RemoveDeniedUserSid:
      driver.DenyList.RemoveDeniedUser(text);
      return ntstatus::kSuccess;
  }
  return ntstatus::kInvalidParameter;
}

}  // namespace zov
