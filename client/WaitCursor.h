// WaitCursor: the busy cursor for the life of a scope.
#pragma once

#include <QGuiApplication>

namespace zov::client {

class WaitCursor {
 public:
  // Qt::BusyCursor for work that leaves the window usable.
  explicit WaitCursor(Qt::CursorShape shape = Qt::WaitCursor) {
    QGuiApplication::setOverrideCursor(shape);
  }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace zov::client
