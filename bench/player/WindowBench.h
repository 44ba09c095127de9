#pragma once
// Benchmarks on the real main window: offscreen, on the silent device, over
// a throw-away copy of the shipped folder (the tests' fixture).
#include "MainFormFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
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

// The add's MediaInfo workers, as the program has them beside it.
inline void UseShippedMediaInfoWorker() {
  const QString worker = QCoreApplication::applicationDirPath() + "/../bin/velvanne-mediainfo";
  if (qEnvironmentVariableIsEmpty("VELVANNE_MEDIAINFO_WORKER")) qputenv("VELVANNE_MEDIAINFO_WORKER", QFile::encodeName(worker));
}

inline bool RunFfmpeg(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start("ffmpeg", QStringList{"-loglevel", "error", "-y"} + args);
  return p.waitForFinished(120000) && p.exitCode() == 0;
}

// A JPEG cover of just over 100 KB: noise does not compress.
inline bool MakeCover100KB(const QString& path) {
  return RunFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=370x370,geq=random(1)*255:128:128", "-frames:v", "1", "-q:v", "2",
                    path}) &&
         QFileInfo(path).size() >= 100 * 1024;
}
