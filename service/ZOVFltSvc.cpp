// ZOVFltSvc: the service program that hosts the keeping engine.
#include "service/MyService.h"

int main(int argc, char** argv) { return zov::ZOVFltSvcMain(argc, argv); }
