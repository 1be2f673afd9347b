// Contexts: get or create.
#include "driver/Contexts.h"

namespace zov {

StreamContext& GetStreamContext(FileStream& stream) {
  // The factory runs only when the stream has no context yet, so later calls return that same
  // object.
  return static_cast<StreamContext&>(
      *stream.GetStreamContext([] { return std::make_unique<StreamContext>(); }));
}

StreamHandleContext* GetStreamHandleContext(FileObject& fileObject) {
  return static_cast<StreamHandleContext*>(fileObject.HandleContext());
}

}  // namespace zov
