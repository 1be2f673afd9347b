/*
 * Builds a kept file's stored name by trying the unique name plus the file name, then the unique
 * name plus the last extension, then the unique name alone, within kStoredNameLimit bytes.
 */
#include "Common/StoredName.h"

namespace zov {

std::string MakeBoundedFileName(std::string_view fileName, std::string_view uniqueName) {
  std::string stored(uniqueName);
  if (uniqueName.size() + fileName.size() <= kStoredNameLimit) {
    return stored.append(fileName);
  }
  const size_t lastDot = fileName.rfind('.');
  if (lastDot == std::string_view::npos) return stored;
  const std::string_view extension = fileName.substr(lastDot + 1);
  if (extension.empty() || uniqueName.size() + 1 + extension.size() > kStoredNameLimit) {
    return stored;
  }
  return stored.append(".").append(extension);
}

}  // namespace zov
