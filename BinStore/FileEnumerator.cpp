#include "BinStore/FileEnumerator.h"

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

namespace {

// One open folder of a walk: its entries and how far they have been walked.
struct Level {
  platform::UniqueFd folder;
  size_t pathLength;  // the length of this folder's path in the walk's path text
  std::vector<CEnumeratedObject> folders;
  std::vector<CEnumeratedObject> files;
  size_t next = 0;  // the next sub-folder to visit
  // The sub-folder before `next` has been handled (walked or skipped); its
  // post-order report is still due.
  bool afterSubFolder = false;
};

}  // namespace

// The tree is walked with a stack of open folders, not by recursion, so that
// its depth (which no path length limits) cannot exhaust the thread's stack.
// One path text serves every level: it holds the deepest open folder's path.
// Every hook is preceded by a check of Cancel, and the walk ends at the first
// check that finds it set.
void CFileEnumerator::Enumerate(const std::string& folder) {
  if (Cancel) return;
  Result<platform::UniqueFd> opened = platform::OpenFolderPath(folder);
  if (!opened) return;  // a folder that cannot be searched has no entries

  std::string path = folder;
  std::vector<Level> levels;

  // Lists a folder (whose path is `path`), reports its files first under
  // PreOrder, and stacks it. One level's entries are held only while it is
  // open.
  auto enter = [&](platform::UniqueFd folderFd) {
    if (Cancel) return;
    Result<std::vector<platform::FindData>> listed =
        platform::ReadFolderFindData(folderFd.get());
    if (!listed) return;
    Level level{std::move(folderFd), path.size(), {}, {}};
    for (platform::FindData& data : *listed) {
      if (Cancel) return;
      if (data.IsFolder()) {
        level.folders.push_back({std::move(data)});
      } else if (!FoldersOnly) {
        level.files.push_back({std::move(data)});
      }
    }
    listed->clear();
    if (PreOrder) {
      for (const CEnumeratedObject& file : level.files) {
        if (Cancel) return;
        OnFile(path, level.folder.get(), file);
      }
      level.files.clear();
    }
    levels.push_back(std::move(level));
  };

  enter(std::move(*opened));
  while (!levels.empty()) {
    Level& level = levels.back();
    path.resize(level.pathLength);
    const int folderFd = level.folder.get();

    if (level.afterSubFolder) {
      level.afterSubFolder = false;
      if (PostOrder) {
        if (Cancel) return;
        OnFolder(path, folderFd, level.folders[level.next - 1]);
      }
    }

    if (level.next < level.folders.size()) {
      const CEnumeratedObject& sub = level.folders[level.next++];
      level.afterSubFolder = true;
      if (Cancel) return;
      bool descend = PreOrder ? OnFolder(path, folderFd, sub)
                              : OnEnterFolder(path, folderFd, sub);
      if (!descend) continue;
      // Opened from this level's descriptor without following a link: a
      // folder swapped for a symlink since it was listed is not entered.
      Result<platform::UniqueFd> subFd = platform::OpenSubFolder(folderFd, sub.Name());
      if (!subFd) continue;
      if (path != "/") path += '/';
      path += sub.Name();
      enter(std::move(*subFd));  // `level` and `sub` are not used after this
      continue;
    }

    if (PostOrder) {
      for (const CEnumeratedObject& file : level.files) {
        if (Cancel) return;
        OnFile(path, folderFd, file);
      }
    }
    levels.pop_back();
  }
}

}  // namespace zov
