#include "Common/XMLLibrary.h"

#include <libxml/parser.h>

namespace zov {

void EnsureXmlLibrary() {
  // A function-local static is initialised exactly once, also when several
  // threads arrive at once; the library's own first-call set-up is not safe
  // against that.
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
}

}  // namespace zov
