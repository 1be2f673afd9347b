#include "Common/FileEnumerator.h"

#include <vector>

#include "platform/SafePath.h"

namespace zov {

void CFileEnumerator::SetRoot(const std::string& path) {
  PostOrder = true;
  PreOrder = false;
  FoldersOnly = true;
  Root = path;
  if (Root.size() > 1 && Root.back() == '/') Root.pop_back();
}

void CFileEnumerator::Walk() {
  Cancel = false;
  OnBegin();
  Enumerate(Root);
  OnEnd();
}

void CFileEnumerator::Enumerate(const std::string& folder) {
  if (Cancel) return;
  Result<platform::UniqueFd> opened = platform::OpenFolderPath(folder);
  if (!opened) return;  // a folder that cannot be searched has no entries
  EnumerateLevel(folder, opened->get());
}

void CFileEnumerator::EnumerateLevel(const std::string& folder, int folderFd) {
  if (Cancel) return;
  Result<std::vector<platform::FindData>> listed = platform::ReadFolderFindData(folderFd);
  if (!listed) return;

  // One level's entries are held only while this level is walked.
  std::vector<CEnumeratedObject> folders;
  std::vector<CEnumeratedObject> files;
  for (platform::FindData& data : *listed) {
    if (Cancel) return;
    if (data.IsFolder()) {
      folders.push_back({std::move(data)});
    } else if (!FoldersOnly) {
      files.push_back({std::move(data)});
    }
  }
  listed->clear();

  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (PreOrder) {
    for (const CEnumeratedObject& file : files) {
      if (Cancel) break;
      OnFile(folder, folderFd, file);
    }
    files.clear();
  }

  for (const CEnumeratedObject& sub : folders) {
    if (Cancel) break;
    bool descend = PreOrder ? OnFolder(folder, folderFd, sub)
                            : OnEnterFolder(folder, folderFd, sub);
    if (descend) {
      // Opened from this level's descriptor without following a link: a
      // folder swapped for a symlink since it was listed is not entered.
      Result<platform::UniqueFd> subFd = platform::OpenSubFolder(folderFd, sub.Name());
      if (subFd) EnumerateLevel(prefix + sub.Name(), subFd->get());
    }
    if (PostOrder) {
      if (Cancel) break;
      OnFolder(folder, folderFd, sub);
    }
  }

  if (PostOrder) {
    for (const CEnumeratedObject& file : files) {
      if (Cancel) break;
      OnFile(folder, folderFd, file);
    }
  }
}

}  // namespace zov
