#pragma once
// What the main window still does with the messages that its own loops
// and other threads hand it while it closes and goes.

#include "platform/win/Windows.h"

class TWindowMessageGuard {
 public:
  // From the first step of the close: messages that would start, show or
  // fetch something are dropped.
  void BeginClose() {
    if (FStage == TStage::Running) FStage = TStage::Closing;
  }
  // From the first step of the destruction nothing is handled: the state
  // the handlers use is being freed.
  void BeginDestroy() { FStage = TStage::Destroying; }

  bool Running() const { return FStage == TStage::Running; }
  // Hub messages only while running; the radio thread's synchronous calls
  // also while closing, as the close waits for that thread.
  bool Handles(UINT msg, UINT radioSyncMsg) const {
    if (FStage == TStage::Running) return true;
    return FStage == TStage::Closing && msg == radioSyncMsg;
  }

 private:
  enum class TStage { Running, Closing, Destroying };
  TStage FStage = TStage::Running;
};
