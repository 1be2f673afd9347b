// Eventually: waits, running the GUI thread's events, until a condition
// holds. The limit is long: only a fault makes it run out, and the caller
// asserts the result, so a wait that fails fails the test.
#pragma once

#include <QtTest/QTest>
#include <functional>

namespace zov::client::testing {

inline bool Eventually(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, 120000);
}

}  // namespace zov::client::testing
