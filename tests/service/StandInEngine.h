#pragma once

namespace zov::test {
// The read end of a pipe the stand-in BeginSLVProcess waits on until its
// write end closes, so a test decides how long the engine's start takes;
// -1: Begin returns at once.
extern int gBeginGate;
}
