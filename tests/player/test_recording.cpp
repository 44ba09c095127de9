// Radio recording on the real main window: file names, encoder command
// lines, codec extensions, and the end of a raw recording (rename by the
// codec MediaInfo finds, tags read back by mutagen).
#include "MainFormFixture.h"
#include "platform/audio/Bass.h"
#include "platform/audio/IcyServer.h"
#include "platform/ui/CommandLine.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitRadioRecordOptions.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

bool RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return false;
  if (out) *out = p.readAllStandardOutput();
  return p.exitCode() == 0;
}

// "TIT2=..." / "TPE1=..." lines of an MP3's ID3v2 tag.
QString Id3Text(const QString& file, const char* frame) {
  QByteArray out;
  RunTool(QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-c"),
       QStringLiteral("import sys\nfrom mutagen.id3 import ID3\nt=ID3(sys.argv[1])\nf=t.get(sys.argv[2])\n"
                      "sys.stdout.buffer.write(str(f.text[0] if f else '').encode())"),
       file, QLatin1String(frame)},
      &out);
  return QString::fromUtf8(out);
}

class TRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    Fixture = std::make_unique<TMainFormFixture>();
    Options = std::make_unique<TRadioRecordOptionsForm>(&Fixture->Form());
    RadioRecordOptionsForm = Options.get();
    Options->RecordSaveEdit->setText(Out.path() + QLatin1Char('/'));
    TMainForm& form = Fixture->Form();
    form.FRadioStations = std::make_unique<std::vector<TRadioStation>>();
    form.FRadioStations->push_back({QStringLiteral("Rock FM"), "http://127.0.0.1/", QString()});
    form.FCurrentRadioIndex = 0;
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(RecordLock);
      IsRecording = false;
      IsRawRecording = false;
      RawRecordInfo = {};
    }
    RadioRecordOptionsForm = nullptr;
    Options.reset();
    Fixture.reset();
  }

  TMainForm& Form() { return Fixture->Form(); }

  // A raw recording as the download callback leaves it: data already in
  // its ".tmp" file.
  void RecordRaw(const QString& title, const QByteArray& bytes) {
    TMainForm& form = Form();
    form.FPlaybackType = TPlaybackType::radio;
    form.FTitleLabel = title;
    form.RadioRecordModeList->setCurrentIndex(0);
    form.RadioRecordFormatList->setCurrentIndex(4);
    const TRadioRecordInfo info = form.CreateRadioRecordFileName();
    {
      std::lock_guard<std::mutex> lock(RecordLock);
      RawRecordInfo = info;
      IsRawRecording = true;
      IsRecording = true;
    }
    AppendRawRecordData(bytes.constData(), uint32_t(bytes.size() / 2));
    AppendRawRecordData(bytes.constData() + bytes.size() / 2, uint32_t(bytes.size() - bytes.size() / 2));
  }

  QByteArray Encoded(const QStringList& codec, const char* format) {
    const QString file = Out.filePath(QStringLiteral("src.") + QLatin1String(format));
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"};
    args << codec << QStringLiteral("-f") << QLatin1String(format) << file;
    EXPECT_TRUE(RunTool(QStringLiteral("ffmpeg"), args));
    return FileBytes(file);
  }

  QTemporaryDir Out;
  std::unique_ptr<TMainFormFixture> Fixture;
  std::unique_ptr<TRadioRecordOptionsForm> Options;
};

TEST(RecordingCodecs, CodecToExtension) {
  const struct {
    const char* Codec;
    const char* Ext;
  } cases[] = {
      {"Vorbis", ".ogg"},         {"MPEG-1 Audio layer 2", ".mp2"}, {"MPEG-1 Audio layer 3", ".mp3"},
      {" AAC LC ", ".m4a"},       {"MPEG-4 AAC", ".mp3"},  // "mpeg" comes before "aac"
      {"TrueHD", ".thd"},         {"AC3", ".ac3"},                  {"WavPack", ".wv"},
      {"PCM", ".wav"},            {"AMR", ".amr"},                  {"FLAC", ".flac"},
      {"DTS", ".dts"},            {"Monkey's Audio", ".ape"},       {"Opus", ".opus"},
      {"Speex", ""},              {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TMainForm::CodecToExtension(QLatin1String(c.Codec)), QLatin1String(c.Ext)) << c.Codec;
}

TEST_F(TRecording, FileNamesFollowTitleModeAndFormat) {
  TMainForm& form = Form();
  const QString folder = Out.path() + QLatin1Char('/');
  const struct {
    QString TitleCache;
    int Mode, Format;
    QString Name, Title, Artist;  // Name empty: station + date
  } cases[] = {
      {"Artist - Song", 0, 0, "Rock FM - Song - Artist.mp3", "Song", "Artist"},
      {" A/B - C:D? ", 0, 1, "Rock FM - C_D_ - A_B.ogg", "C:D?", "A/B"},
      {"Artist - Song", 0, 2, "Rock FM - Song - Artist.opus", "Song", "Artist"},
      {"Artist - Song", 0, 3, "Rock FM - Song - Artist.m4a", "Song", "Artist"},
      {"Artist - Song", 0, 4, "Rock FM - Song - Artist.tmp", "Song", "Artist"},
      {"Artist - Song", 1, 0, "", "", ""},
      {"No separator", 0, 0, "", "", ""},
      {"", 0, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.TitleCache.toStdString() + " " + std::to_string(c.Mode));
    form.FTitleLabel = c.TitleCache;
    form.RadioRecordModeList->setCurrentIndex(c.Mode);
    form.RadioRecordFormatList->setCurrentIndex(c.Format);
    const TRadioRecordInfo info = form.CreateRadioRecordFileName();
    EXPECT_EQ(info.Title, c.Title);
    EXPECT_EQ(info.Artist, c.Artist);
    if (!c.Name.isEmpty()) {
      EXPECT_EQ(info.FileName, folder + c.Name);
    } else {
      const QString name = info.FileName.mid(folder.size());
      EXPECT_TRUE(name.startsWith(QStringLiteral("Rock FM - "))) << name.toStdString();
      EXPECT_TRUE(name.endsWith(QStringLiteral(".mp3")));
      for (QChar bad : QStringLiteral("/\\:<>\"|?*")) EXPECT_FALSE(name.contains(bad)) << name.toStdString();
      EXPECT_TRUE(name.contains(QRegularExpression(QStringLiteral("\\d+_\\d\\d_\\d\\d")))) << name.toStdString();
    }
  }
}

TEST_F(TRecording, LongNamesAreCutToFitTheFileSystem) {
  TMainForm& form = Form();
  form.RadioRecordModeList->setCurrentIndex(0);
  form.RadioRecordFormatList->setCurrentIndex(2);
  const struct {
    QString Song;
    qsizetype Chars;  // of the name without the extension
  } cases[] = {
      {QString(300, QLatin1Char('s')), 250},
      // Two bytes a character: 255 bytes hold 125 of the name and ".opus".
      {QString(300, QChar(0x0416)), -1},
      // Four bytes a character, two UTF-16 units: never cut in half.
      {QString::fromUcs4(std::u32string(100, U'\U0001F3B5').c_str(), 100), -1},
  };
  for (const auto& c : cases) {
    form.FTitleLabel = QStringLiteral("A - ") + c.Song;
    const QString name = QFileInfo(form.CreateRadioRecordFileName().FileName).fileName();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".opus")));
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_GT(name.toUtf8().size(), 250);
    if (c.Chars > 0) {
      EXPECT_EQ(name.size() - 5, c.Chars);
    }
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);  // no broken surrogate pair
    QFile f(Out.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
  }
}

// Every value reaches its encoder as one argument, quotes and backslashes
// included.
TEST_F(TRecording, EncoderCommandLinesSplitIntoTheExactArguments) {
  TMainForm& form = Form();
  TRadioRecordInfo info;
  info.Title = QStringLiteral("Say \"Hi\" \\\"x\\");
  info.Artist = QString();
  info.FileName = Out.filePath(QStringLiteral("Rock FM - a\\\"b.mp3"));
  const QString t = info.Title, f = info.FileName;
  const struct {
    int Format;
    QString Program;
    QStringList Args;
  } cases[] = {
      {0, form.FLamePath, {"-b", "128", "--tt", t, "--ta", "", "-", "-o", f}},
      {1, form.FOggEncPath, {"--ignorelength", "-b", "128", "-t", t, "-a", "", "-", "-o", f}},
      {2, form.FOpusEncPath, {"--hard-cbr", "--bitrate", "128", "--title", t, "--artist", "", "-", f}},
      {3, form.FFDKPath,
       {"-m", "0", "-b", "128", "--title", t, "--artist", "", "--moov-before-mdat", "--ignorelength", "-", "-o", f}},
  };
  for (const auto& c : cases) {
    const QStringList args = SplitCommandLine(form.EncoderCommandLine(c.Format, info, QStringLiteral("128")));
    EXPECT_EQ(args, QStringList{c.Program} + c.Args) << c.Format;
  }
  // A typed bitrate never adds arguments.
  const QStringList args = SplitCommandLine(form.EncoderCommandLine(0, info, QStringLiteral("12 --x")));
  EXPECT_EQ(args.at(2), QStringLiteral("12 --x"));
  EXPECT_EQ(args.size(), 10);
}

TEST_F(TRecording, StartDoesNothingWithoutAPlayingStation) {
  TMainForm& form = Form();
  for (int format : {0, 4}) {
    form.FPlaybackType = TPlaybackType::music;
    form.RadioRecordFormatList->setCurrentIndex(format);
    form.StartRadioRecording();
    form.FPlaybackType = TPlaybackType::radio;  // the channel is stopped
    form.StartRadioRecording();
    std::lock_guard<std::mutex> lock(RecordLock);
    EXPECT_FALSE(IsRecording);
    EXPECT_TRUE(form.RecordRadioBtn->isEnabled());
  }
}

// The end of a raw recording: named by its codec, tagged where the format
// takes tags, never over an earlier file.
TEST_F(TRecording, RawRecordingIsRenamedByItsCodecAndTagged) {
  const QByteArray mp3 = Encoded({"-c:a", "libmp3lame"}, "mp3");
  const QByteArray adts = Encoded({"-c:a", "aac"}, "adts");
  const struct {
    const char* Title;
    QByteArray Bytes;
    const char* Ext;
    bool Tagged;
  } cases[] = {
      {"Artist - Sång \"1\"", mp3, ".mp3", true},
      {"Band - Aac", adts, ".m4a", false},  // ADTS, not MP4: left as it came
      {"Noise - Bytes", QByteArray(4096, '\x55'), ".mp3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    RecordRaw(QString::fromUtf8(c.Title), c.Bytes);
    const QString tmp = RawRecordInfo.FileName;
    ASSERT_EQ(FileBytes(tmp), c.Bytes);
    Form().StopRadioRecording();
    EXPECT_FALSE(IsRecording);
    const QString done = tmp.left(tmp.size() - 4) + QLatin1String(c.Ext);
    EXPECT_EQ(RawRecordInfo.FileName, done);
    EXPECT_FALSE(QFile::exists(tmp));
    ASSERT_TRUE(QFile::exists(done));
    if (c.Tagged) {
      const QStringList parts = QString::fromUtf8(c.Title).split(QLatin1Char('-'));
      EXPECT_EQ(Id3Text(done, "TIT2"), parts[1].trimmed());
      EXPECT_EQ(Id3Text(done, "TPE1"), parts[0].trimmed());
    } else if (QLatin1String(c.Ext) == QLatin1String(".m4a")) {
      EXPECT_EQ(FileBytes(done), c.Bytes);
    }
    EXPECT_TRUE(Form().RecordRadioBtn->isEnabled());
  }
  EXPECT_TRUE(Fixture->LogLines().join(QLatin1Char('\n')).contains(QStringLiteral("Recorded codec format: AAC")));

  // The same song again: the first file stays, the second keeps ".tmp".
  RecordRaw(QStringLiteral("Artist - Again"), mp3);
  Form().StopRadioRecording();
  const QString first = RawRecordInfo.FileName;
  const QByteArray firstBytes = FileBytes(first);
  RecordRaw(QStringLiteral("Artist - Again"), mp3 + mp3);
  const QString second = RawRecordInfo.FileName;
  Form().StopRadioRecording();
  EXPECT_EQ(RawRecordInfo.FileName, second);
  EXPECT_TRUE(second.endsWith(QStringLiteral(".tmp")));
  EXPECT_EQ(FileBytes(second), mp3 + mp3);
  EXPECT_EQ(FileBytes(first), firstBytes);
}

// An encoder that cannot start: logged with the sound layer's code, the
// log shown, the controls still ready; a paused station records nothing.
TEST_F(TRecording, EncoderStartFailureIsLoggedAndPausedStationsAreNotRecorded) {
  TMainForm& form = Fixture->Form();
  Encoded({"-c:a", "libmp3lame", "-t", "0.5"}, "mp3");
  RadioStream = BASS_StreamCreateFile(Out.filePath(QStringLiteral("src.mp3")), 0, 0, BASS_UNICODE);
  ASSERT_NE(RadioStream, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(RadioStream, 0));
  form.FPlaybackType = TPlaybackType::radio;
  form.RadioRecordFormatList->setCurrentIndex(0);
  const QString lame = form.FLamePath;
  form.FLamePath = Out.filePath(QStringLiteral("no-such-lame"));
  form.StartRadioRecording();
  form.FLamePath = lame;
  EXPECT_FALSE(IsRecording);
  EXPECT_TRUE(form.RecordRadioBtn->isEnabled());
  EXPECT_TRUE(Fixture->LogLines().join(QLatin1Char('\n')).contains(QStringLiteral("] Radio recording bass error: 32")));
  EXPECT_TRUE(Fixture->LogWindow().isVisible());

  ASSERT_TRUE(BASS_ChannelPause(RadioStream));
  form.StartRadioRecording();
  EXPECT_FALSE(IsRecording);
  BASS_StreamFree(RadioStream);
  RadioStream = 0;
}

TEST_F(TRecording, RawDataIsAppendedOnlyWhileARawRecordingRuns) {
  RecordRaw(QStringLiteral("A - B"), "abc");
  const QString tmp = RawRecordInfo.FileName;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    IsRawRecording = false;  // an encoded recording
  }
  AppendRawRecordData("x", 1);
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    IsRawRecording = true;
    IsRecording = false;
  }
  AppendRawRecordData("y", 1);
  EXPECT_EQ(FileBytes(tmp), QByteArray("abc"));
}

TEST_F(TRecording, OptionsAreKeptInTheSettings) {
  Options->RecordSaveEdit->setText(QStringLiteral("/music/rec/"));
  Options->BitrateList->setCurrentText(QStringLiteral("65"));
  Options->close();
  TRadioRecordOptionsForm again(&Form());
  EXPECT_EQ(again.RecordSaveEdit->text(), QStringLiteral("/music/rec/"));
  EXPECT_EQ(again.BitrateList->currentText(), QStringLiteral("65"));
  const QByteArray ini = FileBytes(Fixture->Profile() + QStringLiteral("settings.ini"));
  EXPECT_TRUE(ini.contains("[radiorecord]"));
  EXPECT_TRUE(ini.contains("output=/music/rec/"));
  EXPECT_TRUE(ini.contains("bitrate=65"));
}

// --- on a real station ------------------------------------------------------

// What the message hub does with the raw data and a new stream title.
void RadioDownload(const void* buffer, DWORD length, void*) {
  if (buffer && length) AppendRawRecordData(buffer, length);
}

void RadioTitle(HSYNC, DWORD channel, DWORD, void* user) {
  const QString meta = QString::fromUtf8(BASS_ChannelGetTags(channel, BASS_TAG_META));
  const qsizetype a = meta.indexOf(QStringLiteral("StreamTitle='")) + 13;
  const QString title = meta.mid(a, meta.indexOf(QLatin1Char(';')) - a - 1);
  auto* form = static_cast<TMainForm*>(user);
  QMetaObject::invokeMethod(
      qApp,
      [form, title] {
        form->FTitleLabel = title;
        form->RecordNextSong();
      },
      Qt::QueuedConnection);
}

class TStationRecording : public TRecording {
 protected:
  // Plays the station at path (on the no-sound device) and records it from
  // the start until the stream ends.
  void RecordStation(const QByteArray& path, double seconds, int mode, int format) {
    ASSERT_TRUE(Server.Start(AudioFixtures::RadioMp3(seconds)));
    TMainForm& form = Form();
    form.RadioRecordModeList->setCurrentIndex(mode);
    form.RadioRecordFormatList->setCurrentIndex(format);
    form.FPlaybackType = TPlaybackType::radio;
    form.FTitleLabel = QStringLiteral("A - One");
    RadioStream = BASS_StreamCreateURL(Server.Url(path), 0, BASS_STREAM_BLOCK | BASS_STREAM_STATUS, RadioDownload,
                                       nullptr);
    ASSERT_NE(RadioStream, 0u) << BASS_ErrorGetCode();
    ASSERT_NE(BASS_ChannelSetSync(RadioStream, BASS_SYNC_META, 0, RadioTitle, &form), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(RadioStream, 0));
    form.StartRadioRecording();
    ASSERT_TRUE(IsRecording);
    EXPECT_FALSE(form.RecordRadioBtn->isEnabled());
    EXPECT_TRUE(WaitFor([] { return BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_STOPPED; }, 20000));
    form.StopRadioRecording();
    EXPECT_FALSE(IsRecording);
    BASS_StreamFree(RadioStream);
    RadioStream = 0;
  }

  QStringList Recorded() const { return QDir(Out.path()).entryList(QDir::Files, QDir::Name); }

  AudioFixtures::TIcyServer Server;
};

// One file per song: every title change starts the next file, named and
// tagged by its title.
TEST_F(TStationRecording, OneFilePerSong) {
  RecordStation("/icy.mp3?rate=16000&metaint=12000&titles=A - One,B - Two,C - Thr%C3%A9e", 3.5, 0, 0);
  const QStringList files = Recorded();
  EXPECT_EQ(files, (QStringList{"Rock FM - One - A.mp3", "Rock FM - Thr\u00e9e - C.mp3", "Rock FM - Two - B.mp3"}));
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    const QString file = Out.filePath(name);
    EXPECT_EQ(Id3Text(file, "TIT2"), name.section(QStringLiteral(" - "), 1, 1));
    EXPECT_EQ(Id3Text(file, "TPE1"), name.section(QStringLiteral(" - "), 2, 2).chopped(4));
    EXPECT_TRUE(RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-f", "null", "-"}));
  }
}

// One long file: title changes do not cut it.
TEST_F(TStationRecording, OneLongFile) {
  RecordStation("/icy.mp3?rate=24000&metaint=8000&titles=A - One,B - Two", 2.0, 1, 0);
  const QStringList files = Recorded();
  ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
  EXPECT_TRUE(files.first().startsWith(QStringLiteral("Rock FM - ")));
  QByteArray out;
  RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                      Out.filePath(files.first())}, &out);
  EXPECT_GT(out.trimmed().toDouble(), 1.0);
}

// Kept without encoding: exactly the station's audio bytes, none of the
// metadata between them, in one unbroken run.
TEST_F(TStationRecording, RawRecordingHoldsTheStationsBytes) {
  RecordStation("/icy.mp3?rate=48000&metaint=3000&titles=A - One,B - Two", 2.0, 1, 4);
  const QStringList files = Recorded();
  ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
  EXPECT_TRUE(files.first().endsWith(QStringLiteral(".mp3")));
  const QByteArray source = FileBytes(AudioFixtures::RadioMp3(2.0));
  QByteArray recorded = FileBytes(Out.filePath(files.first()));
  // The tag written at the end stands in front of the audio.
  if (recorded.startsWith("ID3") && recorded.size() > 10) {
    const auto* h = reinterpret_cast<const uchar*>(recorded.constData());
    const qsizetype size = (h[6] << 21 | h[7] << 14 | h[8] << 7 | h[9]) + 10 + ((h[5] & 0x10) ? 10 : 0);
    recorded.remove(0, size);
  }
  ASSERT_GT(recorded.size(), source.size() / 2);
  EXPECT_TRUE(source.contains(recorded));
}

}  // namespace
