#include "player/UnitSubProcessLauncher.h"

void TSubProcessLauncher::Stop() { FPid = 0; }
