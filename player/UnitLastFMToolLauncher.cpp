/*
 * Constructs the scrobbling tool's launcher, handing its base class a fixed false.
 */
#include "player/UnitLastFMToolLauncher.h"

TLastFMToolLauncher::TLastFMToolLauncher() : TSubProcessLauncher(false) {}
