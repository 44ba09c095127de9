#pragma once
// Benchmarks on the real main window: offscreen, on the silent device, over
// a throw-away copy of the shipped folder (the tests' fixture).
#include "MainFormFixture.h"

#include <QtGlobal>

// Before the fixture is made.
inline void PrepareWindowBench() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("VELVANNE_AUDIO_DEVICE", "null");
  // A start-up error is printed, not left waiting in a box nobody sees.
  if (qEnvironmentVariableIsEmpty("VELVANNE_MESSAGEBOX")) qputenv("VELVANNE_MESSAGEBOX", "stderr");
  if (qEnvironmentVariableIsEmpty("VV_BIN_DIR")) qputenv("VV_BIN_DIR", VV_BIN_DIR);
  TestApp();
}
