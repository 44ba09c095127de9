#include "platform/core/HeapTuning.h"
#include "player/VelvanneMain.h"

int main(int argc, char** argv) {
  KeepHeapMemory();
  return VelvanneMain(argc, argv);
}
