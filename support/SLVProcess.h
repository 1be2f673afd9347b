// The engine's entry points, exported by libMIRKSupport.so. The service
// program calls BeginSLVProcess when it starts and EndSLVProcess when it is
// stopped, both on its own thread and never at the same time.
//   BeginSLVProcess     starts the engine (logger, filter host link, volume
//                       check, workers, RPC server) unless it runs already;
//   EndSLVProcess       stops it again; nothing when it does not run;
//   LoadFilterDriver    starts the filter host (for other tools);
//   UnloadFilterDriver  stops it.
#pragma once

extern "C" {
__attribute__((visibility("default"))) void BeginSLVProcess();
__attribute__((visibility("default"))) void EndSLVProcess();
__attribute__((visibility("default"))) void LoadFilterDriver();
__attribute__((visibility("default"))) void UnloadFilterDriver();
}
