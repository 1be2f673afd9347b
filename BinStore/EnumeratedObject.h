// CEnumeratedObject: one entry of a folder walk, its own copy of the entry's
// find data (attributes, times, size, name). A plain value; any thread.
#pragma once

#include <string>

#include "platform/FindData.h"

namespace zov {

struct CEnumeratedObject {
  platform::FindData Data;

  const std::string& Name() const { return Data.fileName; }
  bool IsFolder() const { return Data.IsFolder(); }
};

}  // namespace zov
