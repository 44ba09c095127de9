// Encoders fed by a channel: real encoders as child processes, their files
// checked by ffprobe; what exactly goes down the pipe; encoders that exit
// early; stopping that waits; failures to start.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/IcyServer.h"
#include "platform/audio/Bass.h"
#include "platform/audio/BassEnc.h"
#include "platform/audio/BassTest.h"
#include "platform/ui/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr double kSeconds = 2.0;

QString Fdkaac() { return qEnvironmentVariable("VV_BIN_DIR") + QStringLiteral("/Encoders/fdkaac"); }

class TEncode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr)) << BASS_ErrorGetCode();
    Wav = AudioFixtures::Tone(QStringLiteral("enc"), 440, 660, -6, 44100, kSeconds);
    ASSERT_FALSE(Wav.isEmpty());
  }
  void TearDown() override { BASS_Free(); }

  HSTREAM Decoder() { return BASS_StreamCreateFile(Wav, 0, 0, BASS_UNICODE | BASS_STREAM_DECODE); }

  // Pulls the whole stream, which feeds its encoders.
  static void Drain(HSTREAM h) {
    std::vector<char> buf(16384);
    while (BASS_ChannelGetData(h, buf.data(), DWORD(buf.size())) != DWORD(-1)) {
    }
  }

  QString Out(const QString& name) const { return AudioFixtures::Folder() + QLatin1Char('/') + name; }
  QString Wav;
};

struct TFfprobe {
  double Duration = -1;
  QString Title, Artist, Codec;
};

TFfprobe Ffprobe(const QString& file) {
  QByteArray out;
  AudioFixtures::Run(QStringLiteral("ffprobe"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                      QStringLiteral("format=duration:format_tags=title,artist:stream=codec_name:stream_tags=title,artist"),
                      QStringLiteral("-of"), QStringLiteral("json"), file},
                     &out);
  const QJsonObject root = QJsonDocument::fromJson(out).object();
  const QJsonObject format = root.value(QStringLiteral("format")).toObject();
  const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().at(0).toObject();
  TFfprobe p;
  p.Duration = format.value(QStringLiteral("duration")).toString().toDouble();
  p.Codec = stream.value(QStringLiteral("codec_name")).toString();
  // Ogg files carry their comments on the stream, the others on the file.
  for (const QJsonObject& tags : {format.value(QStringLiteral("tags")).toObject(),
                                  stream.value(QStringLiteral("tags")).toObject()}) {
    for (auto it = tags.begin(); it != tags.end(); ++it) {
      if (it.key().compare(QStringLiteral("title"), Qt::CaseInsensitive) == 0) p.Title = it.value().toString();
      if (it.key().compare(QStringLiteral("artist"), Qt::CaseInsensitive) == 0) p.Artist = it.value().toString();
    }
  }
  return p;
}

// The recording's command lines, with a title that must stay one argument.
TEST_F(TEncode, RealEncodersWriteFilesOfTheRightLengthWithTitleAndArtist) {
  const QString title = QStringLiteral("Sång \"Quoted\" a\\\"b");
  const QString artist = QStringLiteral("Артист \\");
  struct TCase {
    const char* Ext;
    QString Program;
    QStringList Before, Tags, After;
    const char* Codec;
  } cases[] = {
      {"mp3", QStringLiteral("/usr/bin/lame"), {"-b", "128"}, {"--tt", "--ta"}, {"-", "-o"}, "mp3"},
      {"ogg", QStringLiteral("/usr/bin/oggenc"), {"--ignorelength", "-b", "128"}, {"-t", "-a"}, {"-", "-o"}, "vorbis"},
      {"opus", QStringLiteral("/usr/bin/opusenc"), {"--hard-cbr", "--bitrate", "128"}, {"--title", "--artist"}, {"-"}, "opus"},
      {"m4a", Fdkaac(), {"-m", "0", "-b", "128"}, {"--title", "--artist"},
       {"--moov-before-mdat", "--ignorelength", "-", "-o"}, "aac"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ext);
    const QString file = Out(QStringLiteral("Station - Sång.") + QLatin1String(c.Ext));
    QStringList args{c.Program};
    args << c.Before << c.Tags[0] << title << c.Tags[1] << artist << c.After << file;
    const HSTREAM h = Decoder();
    ASSERT_NE(h, 0u);
    const HENCODE enc = BASS_Encode_Start(h, JoinCommandLine(args), BASS_UNICODE, nullptr, nullptr);
    ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_Encode_IsActive(enc), BASS_ACTIVE_PLAYING);
    Drain(h);
    ASSERT_TRUE(BASS_Encode_Stop(h));
    EXPECT_EQ(BASS_Encode_IsActive(enc), BASS_ACTIVE_STOPPED);
    BASS_StreamFree(h);
    const TFfprobe p = Ffprobe(file);
    EXPECT_EQ(p.Codec, QLatin1String(c.Codec));
    EXPECT_NEAR(p.Duration, kSeconds, 0.1);
    EXPECT_EQ(p.Title, title);
    EXPECT_EQ(p.Artist, artist);
  }
}

// The bytes on the pipe: the header with open lengths, then the decoded
// samples, untouched by the channel's volume.
TEST_F(TEncode, PipeCarriesOpenLengthHeaderAndSamplesBeforeVolume) {
  BASS_VV_SetFastNullDevice(true);
  const QString file = Out(QStringLiteral("pipe.wav"));
  const HSTREAM h = BASS_StreamCreateFile(Wav, 0, 0, BASS_UNICODE);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.0f));
  const QString cmd = JoinCommandLine({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                       QStringLiteral("cat > \"$0\""), file});
  ASSERT_NE(BASS_Encode_Start(h, cmd, BASS_UNICODE, nullptr, nullptr), 0u);
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  for (int i = 0; i < 500 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(BASS_Encode_Stop(h));
  BASS_VV_SetFastNullDevice(false);

  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray b = f.readAll();
  ASSERT_GE(b.size(), 44);
  const auto* u = reinterpret_cast<const uchar*>(b.constData());
  EXPECT_EQ(b.left(4), "RIFF");
  EXPECT_EQ(qFromLittleEndian<quint32>(u + 4), 0xFFFFFFFFu);
  EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(qFromLittleEndian<quint16>(u + 22), 2);
  EXPECT_EQ(qFromLittleEndian<quint32>(u + 24), 44100u);
  EXPECT_EQ(qFromLittleEndian<quint16>(u + 34), 16);
  EXPECT_EQ(b.mid(36, 4), "data");
  EXPECT_EQ(qFromLittleEndian<quint32>(u + 40), 0xFFFFFFFFu);

  // Every sample of the source, in order.
  const AudioFixtures::TPcm src = AudioFixtures::ReadWav(Wav);
  const QByteArray samples = b.mid(44);
  ASSERT_EQ(int64_t(samples.size()), int64_t(src.Samples.size()) * 2);
  int mismatches = 0;
  for (qsizetype i = 0; i < src.Samples.size(); ++i)
    if (std::abs(qFromLittleEndian<qint16>(samples.constData() + 2 * i) - src.Samples[i]) > 1) ++mismatches;
  EXPECT_EQ(mismatches, 0);
}

// oggenc refuses 32 kbit/s at 44.1 kHz stereo and exits: the pipe breaks
// under the writer, which must neither end the program nor hang.
TEST_F(TEncode, EncoderThatExitsEarlyIsReportedStopped) {
  const QString file = Out(QStringLiteral("early.ogg"));
  const HSTREAM h = Decoder();
  const HENCODE enc = BASS_Encode_Start(
      h, JoinCommandLine({QStringLiteral("/usr/bin/oggenc"), QStringLiteral("--ignorelength"), QStringLiteral("-b"),
                          QStringLiteral("32"), QStringLiteral("-"), QStringLiteral("-o"), file}),
      BASS_UNICODE, nullptr, nullptr);
  ASSERT_NE(enc, 0u);
  Drain(h);
  DWORD state = BASS_ACTIVE_PLAYING;
  for (int i = 0; i < 500 && state == BASS_ACTIVE_PLAYING; ++i) {
    std::this_thread::sleep_for(10ms);
    state = BASS_Encode_IsActive(enc);
  }
  EXPECT_EQ(state, BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
  EXPECT_TRUE(BASS_Encode_Stop(enc));
}

// Stop closes the input and waits for the encoder to finish its file.
TEST_F(TEncode, StopWaitsForTheEncoderToFinish) {
  const QString marker = Out(QStringLiteral("finished"));
  const HSTREAM h = Decoder();
  const QString script = QStringLiteral("cat > /dev/null; sleep 0.3; echo done > \"$0\"");
  const HENCODE enc = BASS_Encode_Start(
      h, JoinCommandLine({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, marker}), BASS_UNICODE, nullptr,
      nullptr);
  ASSERT_NE(enc, 0u);
  Drain(h);
  EXPECT_FALSE(QFile::exists(marker));
  ASSERT_TRUE(BASS_Encode_Stop(enc));
  EXPECT_TRUE(QFile::exists(marker));
  EXPECT_FALSE(BASS_Encode_Stop(enc));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// Processes of the process group that are not zombies.
int LiveInGroup(pid_t group) {
  int live = 0;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile f(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
    if (!entry.front().isDigit() || !f.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = f.readAll();
    // pid (comm) state ppid pgrp ...
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z") ++live;
  }
  return live;
}

// An encoder that neither ends at the end of its input nor on SIGTERM,
// and whose child holds the pipe too, is killed with its child: the stop
// returns, and so does a stop of one that has stopped reading.
TEST_F(TEncode, StopEndsAnEncoderThatIgnoresSigterm) {
  for (const char* reading : {"cat > /dev/null", "sleep 1000 < /dev/null"}) {
    SCOPED_TRACE(reading);
    const QString pidFile = Out(QStringLiteral("stubborn.pid"));
    QFile::remove(pidFile);
    const HSTREAM h = Decoder();
    const QString script = QStringLiteral("echo $$ > \"$0\"; trap '' TERM; %1; sleep 1000").arg(QLatin1String(reading));
    const HENCODE enc = BASS_Encode_Start(
        h, JoinCommandLine({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, pidFile}), BASS_UNICODE, nullptr,
        nullptr);
    ASSERT_NE(enc, 0u);
    Drain(h);
    for (int i = 0; i < 500 && QFileInfo(pidFile).size() == 0; ++i) std::this_thread::sleep_for(10ms);
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    auto stop = std::async(std::launch::async, [enc] { return BASS_Encode_Stop(enc); });
    if (stop.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the stop still waits for the encoder";
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(stop.get());
    TEncodeExit end;
    ASSERT_TRUE(BASS_Encode_GetExit(enc, &end));
    EXPECT_TRUE(end.Ended);
    EXPECT_EQ(end.Status, 128 + SIGKILL);
    // Its child is gone with it.
    for (int i = 0; i < 500 && LiveInGroup(pid) > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(LiveInGroup(pid), 0);
    BASS_StreamFree(h);
  }
}

// Freeing the channel lets its encoder finish on its own.
TEST_F(TEncode, FreeingTheChannelEndsTheEncoderWithoutKillingIt) {
  const QString file = Out(QStringLiteral("freed.mp3"));
  const HSTREAM h = Decoder();
  const HENCODE enc = BASS_Encode_Start(
      h, JoinCommandLine({QStringLiteral("/usr/bin/lame"), QStringLiteral("-"), file}), BASS_UNICODE, nullptr, nullptr);
  ASSERT_NE(enc, 0u);
  Drain(h);
  ASSERT_TRUE(BASS_StreamFree(h));
  TFfprobe p;
  for (int i = 0; i < 300 && p.Duration < kSeconds - 0.1; ++i) {
    std::this_thread::sleep_for(20ms);
    p = Ffprobe(file);
  }
  EXPECT_NEAR(p.Duration, kSeconds, 0.1);
}

// A radio stream: what the encoder gets is the station's decoded audio,
// whatever metadata the server puts between its blocks.
TEST_F(TEncode, EncodesAUrlStream) {
  AudioFixtures::TIcyServer server;
  ASSERT_TRUE(server.Start(AudioFixtures::RadioMp3(kSeconds)));
  const HSTREAM h = BASS_StreamCreateURL(server.Url("/icy.mp3?metaint=3000&titles=A - B,C - D"), 0,
                                         BASS_STREAM_DECODE | BASS_STREAM_BLOCK | BASS_STREAM_STATUS, nullptr, nullptr);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  const QString file = Out(QStringLiteral("radio.mp3"));
  ASSERT_NE(BASS_Encode_Start(h, JoinCommandLine({QStringLiteral("/usr/bin/lame"), QStringLiteral("-"), file}),
                              BASS_UNICODE, nullptr, nullptr),
            0u);
  Drain(h);
  ASSERT_TRUE(BASS_Encode_Stop(h));
  BASS_StreamFree(h);
  EXPECT_NEAR(Ffprobe(file).Duration, kSeconds, 0.15);
}

TEST_F(TEncode, StartFailures) {
  const HSTREAM h = Decoder();
  struct {
    DWORD Handle;
    QString Cmd;
    int Error;
  } cases[] = {
      {h, QStringLiteral("\"/nonexistent/lame\" - out.mp3"), BASS_ERROR_CREATE},
      {h, QString(), BASS_ERROR_CREATE},
      {h + 12345, QStringLiteral("/usr/bin/lame - x.mp3"), BASS_ERROR_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Cmd.toStdString());
    EXPECT_EQ(BASS_Encode_Start(c.Handle, c.Cmd, BASS_UNICODE, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), c.Error);
  }
  EXPECT_FALSE(BASS_Encode_Stop(h));
}

}  // namespace
