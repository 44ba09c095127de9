// Without FFmpeg (it is loaded on first use): streams fail with an error
// code, as for a file nobody can decode, and nothing crashes.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"

#include <QtGlobal>
#include <gtest/gtest.h>

namespace {

TEST(TBassNoFFmpeg, StreamsFailWithAnError) {
  // Before the first stream: the load happens once a process.
  qputenv("VELVANNE_AVFORMAT_LIB", "/nonexistent/libavformat.so");
  const QString file = AudioFixtures::Tone(QStringLiteral("a400.wav"), 440, 440, -12, 44100, 0.4);
  ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr)) << BASS_ErrorGetCode();
  // The plug-ins load without FFmpeg, so that the player still starts.
  EXPECT_NE(BASS_PluginLoad(QStringLiteral("basswma.dll"), BASS_UNICODE), 0u);
  EXPECT_EQ(BASS_StreamCreateFile(file, 0, 0, BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  BASS_Free();
}

}  // namespace
