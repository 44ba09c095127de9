#include "player/UnitLastFMToolLauncher.h"

void TLastFMToolLauncher::Stop() { FPid = 0; }
