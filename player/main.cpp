/*
 * Runs the player after the heap set-up and passes its exit status through the late-load finish.
 */
#include "platform/audio/LateLoad.h"
#include "platform/core/HeapTuning.h"
#include "player/VelvanneMain.h"

int main(int argc, char** argv) {
  KeepHeapMemory();
  const int status = VelvanneMain(argc, argv);
  // Not reached when VelvanneMain leaves through _exit.
  FinishLateLoadsBeforeExit(status);
  return status;
}
