#pragma once
// Starts the scrobbling tool.  Its command line carries the account, so it
// is never written to the log.

#include "player/UnitSubProcessLauncher.h"

class TLastFMToolLauncher : public TSubProcessLauncher {
 public:
  TLastFMToolLauncher();
};
