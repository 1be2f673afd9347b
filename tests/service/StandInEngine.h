#pragma once
#include <chrono>

namespace zov::test {
// How long the stand-in BeginSLVProcess takes.
extern std::chrono::milliseconds gBeginTakes;
}
