// Without FFmpeg or libcurl (both are loaded on first use): streams fail
// with an error code, as for a file nobody can decode or a server nobody
// answers, and nothing crashes.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"

#include <QtGlobal>
#include <gtest/gtest.h>

namespace {

class TBassNoLibs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first stream: each library is loaded once a process.
    qputenv("VELVANNE_AVFORMAT_LIB", "/nonexistent/libavformat.so");
    qputenv("VELVANNE_CURL_LIB", "/nonexistent/libcurl.so");
  }
  void SetUp() override { ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr)) << BASS_ErrorGetCode(); }
  void TearDown() override { BASS_Free(); }
};

TEST_F(TBassNoLibs, FileStreamsFail) {
  const QString file = AudioFixtures::Tone(QStringLiteral("a400.wav"), 440, 440, -12, 44100, 0.4);
  // The plug-ins load before FFmpeg is loaded (the start-up loads them).
  EXPECT_NE(BASS_PluginLoad(QStringLiteral("basswma.dll"), BASS_UNICODE), 0u);
  EXPECT_EQ(BASS_StreamCreateFile(file, 0, 0, BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  // Once the load has failed, no plug-in loads.
  EXPECT_EQ(BASS_PluginLoad(QStringLiteral("bass_aac.dll"), BASS_UNICODE), 0u);
  EXPECT_EQ(BASS_PluginLoad(QStringLiteral("basswma.dll"), BASS_UNICODE), 0u);
}

TEST_F(TBassNoLibs, UrlStreamsFail) {
  EXPECT_EQ(BASS_StreamCreateURL("http://127.0.0.1:9/stream", 0, BASS_STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

}  // namespace
