// CFileEnumerator: a recursive walk of a folder tree with hooks, the base of
// the bin catalogue's folder walks (removing empty folders bottom-up).
//
// A walk never leaves the tree: each folder is opened from its parent's
// descriptor without following a link, and a symlink is reported as a file
// (with the reparse-point attribute), never entered. Paths of any length or
// depth work (the walk keeps its open folders on a list, not on the thread's
// stack). A folder that cannot be searched is a folder without entries:
// the walk reports no errors.
//
// Hooks receive the parent folder's path text and, beside it, the open
// descriptor of that folder, so that a hook can act on the entry (remove an
// empty folder with unlinkat) without looking its path up again.
//
// A walk runs on one thread: SetRoot, Cancel = false, OnBegin,
// Enumerate(Root), OnEnd. Setting Cancel from a hook ends the walk at the next
// check, on every level.
#pragma once

#include <string>

#include "BinStore/EnumeratedObject.h"

namespace zov {

class CFileEnumerator {
 public:
  CFileEnumerator() = default;
  virtual ~CFileEnumerator() = default;

  // The walk's start folder, without a trailing "/".
  std::string Root;
  // OnFolder for each sub-folder after its own walk; files after sub-folders.
  bool PostOrder = false;
  // OnFolder for each sub-folder before its walk (its answer decides whether
  // to descend); files before sub-folders.
  bool PreOrder = false;
  // Files are neither collected nor reported.
  bool FoldersOnly = false;
  // The stop flag, read before each entry, each file report and each
  // sub-folder.
  bool Cancel = false;

  // PostOrder on, PreOrder off, FoldersOnly on; Root = `path` without one
  // trailing "/" (the root folder "/" stays "/").
  void SetRoot(const std::string& path);

  // Walks `folder` (an absolute path) and everything below it, calling the
  // hooks as the flags say.
  void Enumerate(const std::string& folder);

  // Runs one whole walk of Root with the flags as set: Cancel = false,
  // OnBegin, Enumerate(Root), OnEnd.
  void Walk();

 protected:
  // Once before a walk.
  virtual void OnBegin() {}
  // A sub-folder (see PreOrder and PostOrder). With PreOrder, false skips its
  // contents.
  virtual bool OnFolder(const std::string& parentFolder, int parentFd,
                        const CEnumeratedObject& entry) {
    (void)parentFolder, (void)parentFd, (void)entry;
    return true;
  }
  // Asked before descending into a sub-folder when PreOrder is off; false
  // skips the sub-folder's contents.
  virtual bool OnEnterFolder(const std::string& parentFolder, int parentFd,
                             const CEnumeratedObject& entry) {
    (void)parentFolder, (void)parentFd, (void)entry;
    return true;
  }
  // A file (anything that is not a folder, symlinks included).
  virtual void OnFile(const std::string& parentFolder, int parentFd,
                      const CEnumeratedObject& entry) {
    (void)parentFolder, (void)parentFd, (void)entry;
  }
  // Once after a walk.
  virtual void OnEnd() {}
};

}  // namespace zov
