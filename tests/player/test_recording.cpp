// Radio recording on the real main window: file names, encoder command
// lines, codec extensions, and the end of a raw recording (rename by the
// codec MediaInfo finds, tags read back by mutagen).
#include "MainFormFixture.h"
#include "QuietBoxes.h"
#include "RecordingTools.h"
#include "platform/audio/Bass.h"
#include "platform/audio/IcecastServer.h"
#include "platform/audio/IcyServer.h"
#include "platform/ui/CommandLine.h"
#include "player/UnitLog.h"
#include "player/UnitRadioRecordOptions.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Our own children running program (by its name).
int ChildrenNamed(const char* program) {
  // Each stat file reads "pid (name) state ppid ...". The name may itself hold spaces or brackets,
  // so the line is split after its last ')' rather than by counting spaces from the start. A child
  // that has ended but has not been waited for still has its entry and is counted, so a result of
  // 0 also means that no zombie is left.
  int n = 0;
  const QString self = QString::number(::getpid());
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    const QByteArray stat = FileBytes(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    const qsizetype close = stat.lastIndexOf(')');
    // Folders of /proc that are not processes give no bracketed name and drop out here.
    if (close < 0) continue;
    // Skipping two characters passes the ')' and the space after it, so fields[0] is the state and
    // fields[1] the parent's pid.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // The kernel keeps 15 characters of a program's name, so a longer name passed in would not
    // match.
    if (fields.size() > 1 && fields[1] == self.toLatin1() &&
        stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1) == program)
      ++n;
  }
  return n;
}

// Gives each test its own main window, options form and empty output folder, with a station "Rock
// FM" selected. The recorder's state (RadioStream, IsRecording, IsRawRecording, RawRecordInfo) is
// global and outlives the window, so TearDown has to put it back for the next test.
class TRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    Fixture = std::make_unique<TMainFormFixture>();
    Options = std::make_unique<TRadioRecordOptionsForm>(&Fixture->Form(), &Fixture->Form().Hosts());
    // The global pointer is set by hand to the form this fixture owns; TearDown clears it again
    // before that form is destroyed.
    RadioRecordOptionsForm = Options.get();
    // The folder is given with its closing slash, and the expected paths in the tests are built as
    // folder plus name in the same way.
    Options->RecordSaveEdit->setText(Out.path() + QLatin1Char('/'));
    TMainForm& form = Fixture->Form();
    form.Radio().CreateStations();
    // The station's name opens every file name the tests expect, as in "Rock FM - Song -
    // Artist.mp3". It has to be in the list before index 0 is selected.
    form.Radio().Stations()->push_back({QStringLiteral("Rock FM"), "http://127.0.0.1/", QString()});
    form.Radio().SetCurrentRadioIndex(0);
  }
  void TearDown() override {
    // googletest runs TearDown even when SetUp skipped or failed. A derived SetUp can leave before
    // the window is made, and then there is nothing to undo.
    if (!Fixture) return;
    // Stopping comes first, while the stream, the options form and the window all still exist.
    Form().StopCommand();
    if (RadioStream != 0) {
      BASS_StreamFree(RadioStream);
      RadioStream = 0;
    }
    {
      // The flags are shared with the thread that delivers stream data, so they are changed under
      // the recorder's lock.
      std::lock_guard<std::mutex> lock(RecordLock);
      IsRecording = false;
      IsRawRecording = false;
      RawRecordInfo = {};
    }
    // The order matters: the global pointer goes first so that it does not dangle, then the
    // options form, which was built with pointers into the main window, and the window last.
    RadioRecordOptionsForm = nullptr;
    Options.reset();
    Fixture.reset();
  }

  TMainForm& Form() { return Fixture->Form(); }

  // A long local file played on the no-sound device as the station.
  void PlayLocalStation() {
    // A station that is still playing is kept, so a test can make several recordings in a row from
    // one stream. Without this check every call would free the channel and start a new one.
    if (RadioStream != 0 && BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_PLAYING) return;
    const QString file = Media.filePath(QStringLiteral("station.mp3"));
    if (!QFile::exists(file)) {
      // The clip lasts 120 s so that it does not run out in the middle of a test. It is encoded
      // once per test, since Media is a new folder for each.
      ASSERT_TRUE(RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=120",
                                                     "-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k", file}));
    }
    if (RadioStream != 0) BASS_StreamFree(RadioStream);
    RadioStream = BASS_StreamCreateFile(file, 0, 0, BASS_UNICODE);
    ASSERT_NE(RadioStream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(RadioStream, 0));
    // Both conditions for recording are now met: the channel is playing and the playback type is
    // radio. StartDoesNothingWithoutAPlayingStation covers the cases where one of them is missing.
    Form().Playback().NowPlaying().SetPlaybackType(TPlaybackType::radio);
  }

  // A raw recording as the download callback leaves it: data already in
  // its ".tmp" file.
  void RecordRaw(const QString& title, const QByteArray& bytes) {
    TMainForm& form = Form();
    PlayLocalStation();
    form.Playback().Titles().FTitleLabel = title;
    // Mode 0 starts a file per title and format 4 keeps the data without encoding. Both must be
    // set before the click, because the file name and its ".tmp" ending follow from them.
    form.RadioRecordModeList->setCurrentIndex(0);
    form.RadioRecordFormatList->setCurrentIndex(4);
    form.RecordRadioBtn->click();
    ASSERT_TRUE(IsRecording);
    // The bytes go in as two calls, so a second write that replaced the first instead of following
    // it would show. For "abc" the parts are 3 / 2 = 1 byte and 3 - 1 = 2 bytes. The local file
    // stream has no download callback, so nothing else is appended.
    AppendRawRecordData(bytes.constData(), uint32_t(bytes.size() / 2));
    AppendRawRecordData(bytes.constData() + bytes.size() / 2, uint32_t(bytes.size() - bytes.size() / 2));
  }

  // Returns half a second of a 440 Hz tone in the given codec and container. The encoded file
  // stays in the output folder as "src." plus the format, so a test that expects an empty folder
  // cannot use this helper, while one that needs a file to play can open it there.
  QByteArray Encoded(const QStringList& codec, const char* format) {
    const QString file = Out.filePath(QStringLiteral("src.") + QLatin1String(format));
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"};
    args << codec << QStringLiteral("-f") << QLatin1String(format) << file;
    EXPECT_TRUE(RunTool(QStringLiteral("ffmpeg"), args));
    return FileBytes(file);
  }

  // Members are destroyed in reverse order, so both temporary folders outlive the window and the
  // options form that use them.
  QTemporaryDir Out;
  QTemporaryDir Media;
  std::unique_ptr<TMainFormFixture> Fixture;
  std::unique_ptr<TRadioRecordOptionsForm> Options;
};

// The table fixes the match as a search inside the codec's name: surrounding spaces do not matter,
// and where two words fit, the order of the checks decides. An unknown or empty name gives an
// empty extension, not a default one.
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
  for (const auto& c : cases) EXPECT_EQ(TRecordingControl::CodecToExtension(QLatin1String(c.Codec)), QLatin1String(c.Ext)) << c.Codec;
}

// A title is split at " - " into artist and song, and the name puts the song first. In mode 1, or
// when there is no separator, the name falls back to station and date, and title and artist stay
// empty. Characters a file name cannot hold become '_' in the name, while the tag values keep
// them: "C:D?" is tagged as it is and stored as "C_D_".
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
    // The recorder takes the song from this label text, so setting it stands in for a title sent
    // by a station.
    form.Playback().Titles().FTitleLabel = c.TitleCache;
    form.RadioRecordModeList->setCurrentIndex(c.Mode);
    form.RadioRecordFormatList->setCurrentIndex(c.Format);
    const TRadioRecordInfo info = form.Recording().CreateRadioRecordFileName();
    EXPECT_EQ(info.Title, c.Title);
    EXPECT_EQ(info.Artist, c.Artist);
    if (!c.Name.isEmpty()) {
      EXPECT_EQ(info.FileName, folder + c.Name);
    } else {
      // The folder is cut off first, as its slashes would trip the check for forbidden characters
      // below.
      const QString name = info.FileName.mid(folder.size());
      EXPECT_TRUE(name.startsWith(QStringLiteral("Rock FM - "))) << name.toStdString();
      EXPECT_TRUE(name.endsWith(QStringLiteral(".mp3")));
      for (QChar bad : QStringLiteral("/\\:<>\"|?*")) EXPECT_FALSE(name.contains(bad)) << name.toStdString();
      // The time in the fallback name is written with underscores, in the form 14_05_09, since ':'
      // is among the characters ruled out above.
      EXPECT_TRUE(name.contains(QRegularExpression(QStringLiteral("\\d+_\\d\\d_\\d\\d")))) << name.toStdString();
    }
  }
}

// The limit is 255 bytes of UTF-8 for the whole name, not 255 characters. With the four-byte song,
// "Rock FM - " takes 10 bytes and 60 symbols take 240, which makes 250, and ".opus" brings it to
// 255. The extension has to survive the cut.
TEST_F(TRecording, LongNamesAreCutToFitTheFileSystem) {
  TMainForm& form = Form();
  form.RadioRecordModeList->setCurrentIndex(0);
  form.RadioRecordFormatList->setCurrentIndex(2);
  const struct {
    QString Song;
    // A value of -1 skips the exact check, and the byte limits below decide alone.
    qsizetype Chars;  // of the name without the extension
  } cases[] = {
      {QString(300, QLatin1Char('s')), 250},
      // Two bytes a character: 255 bytes hold 125 of the name and ".opus".
      {QString(300, QChar(0x0416)), -1},
      // Four bytes a character, two UTF-16 units: never cut in half.
      {QString::fromUcs4(std::u32string(100, U'\U0001F3B5').c_str(), 100), -1},
  };
  for (const auto& c : cases) {
    form.Playback().Titles().FTitleLabel = QStringLiteral("A - ") + c.Song;
    const QString name = QFileInfo(form.Recording().CreateRadioRecordFileName().FileName).fileName();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".opus")));
    EXPECT_LE(name.toUtf8().size(), 255);
    // The lower bound catches a cut that takes off more than it needs to.
    EXPECT_GT(name.toUtf8().size(), 250);
    if (c.Chars > 0) {
      // The 5 is the length of ".opus".
      EXPECT_EQ(name.size() - 5, c.Chars);
    }
    // Half a surrogate pair has no UTF-8 form and would come back as a replacement character, so
    // the round trip would differ.
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);  // no broken surrogate pair
    // Creating the file shows that the real file system takes the name, whatever the arithmetic
    // says.
    QFile f(Out.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
  }
}

// Every value reaches its encoder as one argument, quotes and backslashes
// included.
TEST_F(TRecording, EncoderCommandLinesSplitIntoTheExactArguments) {
  TMainForm& form = Form();
  TRadioRecordInfo info;
  // The title has a quote, a backslash directly before a quote, and a backslash at the very end.
  // The last is the hard one: once the value is quoted, a bare backslash there would escape the
  // closing quote and pull the next argument in.
  info.Title = QStringLiteral("Say \"Hi\" \\\"x\\");
  // An empty value must still arrive as an argument of its own. If it were dropped, "--ta" would
  // take the "-" that follows as the artist, and the encoder would lose its input.
  info.Artist = QString();
  info.FileName = Out.filePath(QStringLiteral("Rock FM - a\\\"b.mp3"));
  const QString t = info.Title, f = info.FileName;
  const struct {
    int Format;
    QString Program;
    QStringList Args;
  } cases[] = {
      {0, form.Recording().LamePath(), {"-b", "128", "--tt", t, "--ta", "", "-", "-o", f}},
      {1, form.Recording().OggEncPath(), {"--ignorelength", "-b", "128", "-t", t, "-a", "", "-", "-o", f}},
      {2, form.Recording().OpusEncPath(), {"--hard-cbr", "--bitrate", "128", "--title", t, "--artist", "", "-", f}},
      {3, form.Recording().FDKPath(),
       {"-m", "0", "-b", "128", "--title", t, "--artist", "", "--moov-before-mdat", "--ignorelength", "-", "-o", f}},
  };
  for (const auto& c : cases) {
    // The command line is split back and compared as a list, so the test does not depend on how
    // the quoting is written.
    const QStringList args = SplitCommandLine(form.Recording().EncoderCommandLine(c.Format, info, QStringLiteral("128")));
    EXPECT_EQ(args, QStringList{c.Program} + c.Args) << c.Format;
  }
  // A typed bitrate never adds arguments.
  const QStringList args = SplitCommandLine(form.Recording().EncoderCommandLine(0, info, QStringLiteral("12 --x")));
  // Index 2 is the value after the program and "-b". The count of 10 is the program and the nine
  // arguments of the first case, so the space in the bitrate did not split it.
  EXPECT_EQ(args.at(2), QStringLiteral("12 --x"));
  EXPECT_EQ(args.size(), 10);
}

TEST_F(TRecording, StartDoesNothingWithoutAPlayingStation) {
  TMainForm& form = Form();
  // One encoded and one raw format are tried, so that both ways of starting are covered.
  for (int format : {0, 4}) {
    form.Playback().NowPlaying().SetPlaybackType(TPlaybackType::music);
    form.RadioRecordFormatList->setCurrentIndex(format);
    form.Recording().StartRadioRecording();
    form.Playback().NowPlaying().SetPlaybackType(TPlaybackType::radio);  // the channel is stopped
    form.Recording().StartRadioRecording();
    // The block is left at the end of each round, so the lock is free again before the next start.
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
    // The bytes are chosen so that the codec found in the file decides the extension; the
    // recording format is 4 in all the cases.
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
    // The name has to be copied now, because stopping overwrites it with the final one.
    const QString tmp = RawRecordInfo.FileName;
    ASSERT_EQ(FileBytes(tmp), c.Bytes);
    Form().StopRadioRecording();
    EXPECT_FALSE(IsRecording);
    // The four characters removed are ".tmp". The rest of the name must stay as it was.
    const QString done = tmp.left(tmp.size() - 4) + QLatin1String(c.Ext);
    EXPECT_EQ(RawRecordInfo.FileName, done);
    EXPECT_FALSE(QFile::exists(tmp));
    ASSERT_TRUE(QFile::exists(done));
    if (c.Tagged) {
      // The tags are compared with the title as sent, so the quotes in it must reach the tag even
      // though a file name cannot hold them.
      const QStringList parts = QString::fromUtf8(c.Title).split(QLatin1Char('-'));
      EXPECT_EQ(Id3Text(done, "TIT2"), parts[1].trimmed());
      EXPECT_EQ(Id3Text(done, "TPE1"), parts[0].trimmed());
    } else if (QLatin1String(c.Ext) == QLatin1String(".m4a")) {
      EXPECT_EQ(FileBytes(done), c.Bytes);
    }
    EXPECT_TRUE(Form().RecordRadioBtn->isEnabled());
  }
  EXPECT_TRUE(Fixture->LogLines().join(QLatin1Char('\n')).contains(QStringLiteral("Recorded codec format: AAC")));

  // The same song again, twice: each play gets a file of its own, and a
  // ".tmp" left from an earlier run is neither appended to nor moved.
  RecordRaw(QStringLiteral("Artist - Again"), mp3);
  Form().StopRadioRecording();
  const QString first = RawRecordInfo.FileName;
  const QByteArray firstBytes = FileBytes(first);
  EXPECT_EQ(first, Out.filePath(QStringLiteral("Rock FM - Again - Artist.mp3")));
  // The ".tmp" name is free again after the first rename, so the clash with the finished file
  // shows up at the end, when " (2)" is added. Twice the data tells this file apart from the
  // first.
  RecordRaw(QStringLiteral("Artist - Again"), mp3 + mp3);
  EXPECT_EQ(RawRecordInfo.FileName, Out.filePath(QStringLiteral("Rock FM - Again - Artist.tmp")));
  Form().StopRadioRecording();
  const QString second = RawRecordInfo.FileName;
  EXPECT_EQ(second, Out.filePath(QStringLiteral("Rock FM - Again - Artist (2).mp3")));
  const QString leftover = Out.filePath(QStringLiteral("Rock FM - Again - Artist.tmp"));
  WriteBytes(leftover, "left from a crash");
  // Now the ".tmp" name itself is taken, so the recording begins as "(2).tmp". The number is
  // worked out anew at the end: the plain name and "(2).mp3" both exist, so the result is
  // "(3).mp3".
  RecordRaw(QStringLiteral("Artist - Again"), mp3);
  EXPECT_EQ(RawRecordInfo.FileName, Out.filePath(QStringLiteral("Rock FM - Again - Artist (2).tmp")));
  Form().StopRadioRecording();
  EXPECT_EQ(RawRecordInfo.FileName, Out.filePath(QStringLiteral("Rock FM - Again - Artist (3).mp3")));
  EXPECT_EQ(FileBytes(first), firstBytes);
  // Both plays, under the tag that took the place of the first one's.
  EXPECT_TRUE(FileBytes(second).endsWith(mp3));
  // The last 1000 bytes of a play hold audio and not the tag at the front, so finding them twice
  // proves that both halves were kept.
  EXPECT_EQ(FileBytes(second).count(mp3.right(1000)), 2);
  EXPECT_EQ(FileBytes(leftover), QByteArray("left from a crash"));
  EXPECT_EQ(Id3Text(second, "TIT2"), QStringLiteral("Again"));
}

// A tag that cannot be written is logged with the file, the code and what
// it means; the recording itself is kept.
TEST_F(TRecording, ATagWriteThatFailsIsLogged) {
  const QByteArray mp3 = Encoded({"-c:a", "libmp3lame"}, "mp3");
  const QString done = Out.filePath(QStringLiteral("Rock FM - Locked - Artist.mp3"));
  // The data must be on disk before the limit is lowered, so that the tag is the write that fails.
  RecordRaw(QStringLiteral("Artist - Locked"), mp3);
  // A full disk for the tagged copy: the recording fits, the tag in front
  // of it does not.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit low = old;
  // The limit is the size of the recording plus 8 bytes. The soft limit alone is lowered, since a
  // process may raise that again up to the hard one.
  low.rlim_cur = rlim_t(mp3.size()) + 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  Form().StopRadioRecording();
  // The limit covers the whole process, so it is lifted before anything else is checked.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(FileBytes(done), mp3);
  const QString log = Fixture->LogLines().join(QLatin1Char('\n'));
  EXPECT_TRUE(log.contains(QStringLiteral("] Radio recording could not be tagged: ") + done + QStringLiteral(" (code 6: "
                                                                                                              "writing the tag or its temporary file failed)")))
      << log.toStdString();
  EXPECT_TRUE(Fixture->LogWindow().isVisible());
}

// An encoder that gives up at once: its exit status and last words are
// logged, and the recording stops cleanly with nothing left behind.
TEST_F(TRecording, AnEncoderThatExitsAtOnceIsLogged) {
  const QString lame = Fixture->Install().Bin() + QStringLiteral("/Encoders/lame");
  ASSERT_EQ(Form().Recording().LamePath(), lame);
  // The old file is removed first, so the script below is created as a new file instead of being
  // written into the existing one.
  QFile::remove(lame);
  WriteBytes(lame, "#!/bin/sh\necho 'lame: starting' >&2\necho 'lame: cannot encode this' >&2\nexit 3\n");
  // Qt's permission flags use one hex digit each for owner, user, group and others, so 0x7755 is
  // rwxr-xr-x. Without the execute bits the script could not start, and the test would meet a
  // different failure.
  QFile::setPermissions(lame, QFileDevice::Permissions(0x7755));
  PlayLocalStation();
  Form().Playback().Titles().FTitleLabel = QStringLiteral("Artist - Song");
  Form().RadioRecordFormatList->setCurrentIndex(0);
  Form().RecordRadioBtn->click();
  // The encoder's end is noticed some time after the click, so the test waits for the record
  // button to come back.
  EXPECT_TRUE(WaitFor([&] { return Form().RecordRadioBtn->isEnabled(); }, 30000));
  EXPECT_FALSE(IsRecording);
  EXPECT_FALSE(Form().StopRadioRecordBtn->isEnabled());
  const QString log = Fixture->LogLines().join(QLatin1Char('\n'));
  EXPECT_TRUE(log.contains(QStringLiteral("] Radio recording: the Mp3 encoder ended with exit status 3 before the "
                                          "recording ended\nMp3 encoder: lame: starting\nMp3 encoder: lame: cannot "
                                          "encode this")))
      << log.toStdString();
  EXPECT_TRUE(QDir(Out.path()).entryList(QDir::Files).isEmpty());
  // A script runs under its own file name, so it would be counted as "lame". Zero means that it
  // has ended and has been waited for.
  EXPECT_EQ(ChildrenNamed("lame"), 0);
}

// A bitrate the encoder cannot take is refused with a message; nothing is
// started.
TEST_F(TRecording, ABitrateOutsideTheEncodersRangeIsRefused) {
  PlayLocalStation();
  TQuietBoxes boxes;
  // The values cover a space inside the number, one above the upper limit, one below the lower
  // limit of Ogg Vorbis alone (32 is in range for the others), trailing text, and an empty field.
  const struct {
    int Format;
    const char* Bitrate;
    const char* Range;
  } cases[] = {{0, "12 8", "Mp3 encoder takes a whole number from 8 to 320"},
               {0, "321", "Mp3 encoder takes a whole number from 8 to 320"},
               {1, "32", "Ogg Vorbis encoder takes a whole number from 45 to 500"},
               {2, "128 --x", "Opus encoder takes a whole number from 6 to 256"},
               {3, "", "AAC encoder takes a whole number from 8 to 320"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bitrate);
    // Cleared for each case, so a count of one means one message for this click.
    boxes.Texts.clear();
    Options->BitrateList->setCurrentText(QLatin1String(c.Bitrate));
    Form().RadioRecordFormatList->setCurrentIndex(c.Format);
    Form().RecordRadioBtn->click();
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("Error: The bitrate \"") + QLatin1String(c.Bitrate) +
                                          QStringLiteral("\" cannot be used: the ")))
        << boxes.Texts[0].toStdString();
    EXPECT_TRUE(boxes.Texts[0].contains(QLatin1String(c.Range))) << boxes.Texts[0].toStdString();
    EXPECT_FALSE(IsRecording);
    EXPECT_TRUE(Form().RecordRadioBtn->isEnabled());
  }
  EXPECT_TRUE(QDir(Out.path()).entryList(QDir::Files).isEmpty());
  boxes.Texts.clear();
  // The last case left format 3 selected, so the accepted bitrate goes to the AAC encoder. This
  // shows that the refusals left the controls usable; TearDown ends the recording.
  Options->BitrateList->setCurrentText(QStringLiteral("128"));
  Form().RecordRadioBtn->click();
  EXPECT_TRUE(IsRecording);
  EXPECT_TRUE(boxes.Texts.isEmpty());
}

// An encoder that cannot start: logged with the sound layer's code, the
// log shown, the controls still ready; a paused station records nothing.
TEST_F(TRecording, EncoderStartFailureIsLoggedAndPausedStationsAreNotRecorded) {
  TMainForm& form = Fixture->Form();
  // Called for the file it leaves behind: the next line plays src.mp3 from the output folder.
  Encoded({"-c:a", "libmp3lame", "-t", "0.5"}, "mp3");
  RadioStream = BASS_StreamCreateFile(Out.filePath(QStringLiteral("src.mp3")), 0, 0, BASS_UNICODE);
  ASSERT_NE(RadioStream, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(RadioStream, 0));
  form.Playback().NowPlaying().SetPlaybackType(TPlaybackType::radio);
  form.RadioRecordFormatList->setCurrentIndex(0);
  const QString lame = form.Recording().LamePath();
  form.Recording().SetLamePath(Out.filePath(QStringLiteral("no-such-lame")));
  form.Recording().StartRadioRecording();
  // The real path is put back at once, so that in the second half a missing encoder cannot be the
  // reason why nothing is recorded.
  form.Recording().SetLamePath(lame);
  EXPECT_FALSE(IsRecording);
  EXPECT_TRUE(form.RecordRadioBtn->isEnabled());
  EXPECT_TRUE(Fixture->LogLines().join(QLatin1Char('\n')).contains(QStringLiteral("] Radio recording bass error: 32")));
  EXPECT_TRUE(Fixture->LogWindow().isVisible());

  // BASS refuses to pause a channel that is not playing, so this also shows that the clip had not
  // ended yet.
  ASSERT_TRUE(BASS_ChannelPause(RadioStream));
  form.Recording().StartRadioRecording();
  EXPECT_FALSE(IsRecording);
  BASS_StreamFree(RadioStream);
  RadioStream = 0;
}

// Both flags have to be set for data to be written. Each is cleared in turn while the other stays
// set, and a stray "x" or "y" in the file would tell which check was missed.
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
  // A second form, built after the first was closed, has to get its values from the settings. The
  // file is then read as well, which fixes the section and key names.
  TRadioRecordOptionsForm again(&Form(), &Form().Hosts());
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
  // BASS calls this with a null buffer when the download ends, and with a length of 0 for the
  // server's status lines, which BASS_STREAM_STATUS asks for. Neither is audio, and the status
  // text would spoil a raw file.
  if (buffer && length) AppendRawRecordData(buffer, length);
}

// Runs on a BASS thread, so the title is copied into a queued call and the window is touched on
// its own thread.
void RadioTitle(HSYNC, DWORD channel, DWORD, void* user) {
  const QString meta = QString::fromUtf8(BASS_ChannelGetTags(channel, BASS_TAG_META));
  // "StreamTitle='" has 13 characters. For "StreamTitle='B - Two';" the title starts at 13 and the
  // ';' is at 21, so 21 - 13 - 1 = 7 characters are taken and the closing quote is left out. A
  // title for this helper must not contain ';'.
  const qsizetype a = meta.indexOf(QStringLiteral("StreamTitle='")) + 13;
  const QString title = meta.mid(a, meta.indexOf(QLatin1Char(';')) - a - 1);
  auto* form = static_cast<TMainForm*>(user);
  QMetaObject::invokeMethod(
      qApp,
      [form, title] {
        // The title is stored before the next song is started, because the new file's name is made
        // from it.
        form->Playback().Titles().FTitleLabel = title;
        form->Recording().RecordNextSong();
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
    form.Playback().NowPlaying().SetPlaybackType(TPlaybackType::radio);
    // This is the title for the first file, set before recording starts and before any title from
    // the stream is handled.
    form.Playback().Titles().FTitleLabel = QStringLiteral("A - One");
    RadioStream = BASS_StreamCreateURL(Server.Url(path), 0, BASS_STREAM_BLOCK | BASS_STREAM_STATUS, RadioDownload,
                                       nullptr);
    ASSERT_NE(RadioStream, 0u) << BASS_ErrorGetCode();
    // The sync is set before playback starts, so that no early title change is missed.
    ASSERT_NE(BASS_ChannelSetSync(RadioStream, BASS_SYNC_META, 0, RadioTitle, &form), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(RadioStream, 0));
    form.Recording().StartRadioRecording();
    ASSERT_TRUE(IsRecording);
    EXPECT_FALSE(form.RecordRadioBtn->isEnabled());
    // The station ends by itself when its data runs out, which stops the channel; the recording is
    // closed after that, with all of the stream in it.
    EXPECT_TRUE(WaitFor([] { return BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_STOPPED; }, 60000));
    form.StopRadioRecording();
    EXPECT_FALSE(IsRecording);
    BASS_StreamFree(RadioStream);
    RadioStream = 0;
  }

  QStringList Recorded() const { return QDir(Out.path()).entryList(QDir::Files, QDir::Name); }

  AudioFixtures::TIcyServer Server;
};

// One file per song: every title change starts the next file, named and
// tagged by its title.  The titles come 3 s apart, more than the shortest
// song.
TEST_F(TStationRecording, OneFilePerSong) {
  // 48000 bytes at 16000 a second put 3 s between titles. The list opens with an empty entry, so
  // the "A - One" set by RecordStation names the first file. %C3%A9 is the UTF-8 form of é.
  RecordStation("/icy.mp3?rate=16000&metaint=48000&titles=,B - Two,,C - Thr%C3%A9e", 14.0, 0, 0);
  const QStringList files = Recorded();
  EXPECT_EQ(files, (QStringList{"Rock FM - One - A.mp3", "Rock FM - Thr\u00e9e - C.mp3", "Rock FM - Two - B.mp3"}));
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    const QString file = Out.filePath(name);
    EXPECT_EQ(Id3Text(file, "TIT2"), name.section(QStringLiteral(" - "), 1, 1));
    // Cutting "Rock FM - One - A.mp3" at " - " gives "A.mp3" as the third part, and dropping 4
    // characters leaves the artist.
    EXPECT_EQ(Id3Text(file, "TPE1"), name.section(QStringLiteral(" - "), 2, 2).chopped(4));
    // Decoding each file to nowhere makes sure that the cuts left files that can be played.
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
  // The source lasts 2 s. More than one second shows that the recording went on after the title
  // changed.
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
    // An ID3v2 size has 7 bits in each of 4 bytes and leaves out the 10-byte header, and the
    // 10-byte footer if flag 0x10 is set. Bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so 267 bytes
    // are removed. The bytes are read as unsigned because a plain char may be signed.
    const qsizetype size = (h[6] << 21 | h[7] << 14 | h[8] << 7 | h[9]) + 10 + ((h[5] & 0x10) ? 10 : 0);
    recorded.remove(0, size);
  }
  // Needed for the next check to mean anything, since an empty array is contained in any other.
  ASSERT_GT(recorded.size(), source.size() / 2);
  EXPECT_TRUE(source.contains(recorded));
}

// A station whose title changes every 100 ms: at most one file every few
// seconds, one log line about it, never two encoders at once.
TEST_F(TStationRecording, TitlesThatChangeTooFastDoNotSplitTheRecording) {
  QStringList titles;
  // At 1600 bytes per title and 16000 bytes a second, 220 titles last 22 s, as long as the audio.
  for (int i = 1; i <= 220; ++i) titles << QStringLiteral("Storm - %1").arg(i);
  ASSERT_TRUE(Server.Start(AudioFixtures::RadioMp3(22)));
  const QByteArray url = Server.Url("/icy.mp3?rate=16000&metaint=1600&titles=" + titles.join(',').toUtf8());
  TMainForm& form = Form();
  for (int format : {4, 0}) {
    SCOPED_TRACE(format);
    // Removing the files takes the folder away too, so it is made again. Each round then counts
    // its own files.
    QDir(Out.path()).removeRecursively();
    QDir().mkpath(Out.path());
    // Here the window opens the stream itself, so its own handling of data and titles is tested
    // and not the two callbacks above.
    form.PlayRadio(url);
    ASSERT_TRUE(WaitFor([&] { return !form.Radio().RadioThreadRunning() && form.InfoLabel->text() == "Playing"; }, 30000));
    form.RadioRecordModeList->setCurrentIndex(0);
    form.RadioRecordFormatList->setCurrentIndex(format);
    // Log lines from the first format are still there in the second round, so the count below
    // starts from this point.
    const int logged = Fixture->LogLines().size();
    form.RecordRadioBtn->click();
    ASSERT_TRUE(IsRecording);
    int most = 0;
    // Ten seconds of the storm, counting encoders all along.
    WaitFor(
        [&] {
          most = std::max(most, ChildrenNamed("lame"));
          // The condition is never met, so the wait runs its full ten seconds and takes a sample
          // on each pass.
          return false;
        },
        10000);
    EXPECT_TRUE(IsRecording);
    form.StopBtn->click();
    EXPECT_FALSE(IsRecording);
    EXPECT_LE(most, 1);
    const QStringList files = Recorded();
    EXPECT_GE(files.size(), 1);
    EXPECT_LE(files.size(), 3) << files.join(' ').toStdString();
    EXPECT_EQ(Fixture->LogLines().mid(logged).count(
                  "The station's titles change too fast: the recording goes on in the same file."),
              1);
  }
}

// --- on a real icecast2 ------------------------------------------------------

class TIcecastRecording : public TRecording {
 protected:
  // One server is started for the whole suite and shared by its tests. A failed start leaves the
  // pointer null, which SetUp reports as a failure, while a machine without icecast2 skips the
  // tests.
  static void SetUpTestSuite() {
    if (!AudioFixtures::TIcecastServer::Available()) return;
    Server = new AudioFixtures::TIcecastServer;
    if (!Server->Start(QStringLiteral("Rock FM"))) {
      delete Server;
      Server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    // Both checks stand before the base SetUp. If either leaves early, no window has been made,
    // and the inherited TearDown returns at once.
    if (!AudioFixtures::TIcecastServer::Available()) GTEST_SKIP() << "no icecast2";
    ASSERT_NE(Server, nullptr) << "icecast2 did not start";
    TRecording::SetUp();
  }

  void Connect() {
    TMainForm& form = Form();
    form.PlayRadio(Server->Url());
    ASSERT_TRUE(WaitFor([&] { return !form.Radio().RadioThreadRunning() && form.InfoLabel->text() == "Playing"; }, 30000));
  }
  // Sets the station's title and waits until the window has it.
  void Title(const QString& title) {
    ASSERT_TRUE(Server->SetTitle(title));
    // The label holds more text after the title, so its start is compared. The " - " in the
    // pattern keeps "Rep - Same" from matching a longer title that begins the same way.
    ASSERT_TRUE(WaitFor([&] { return Form().Playback().Titles().FTitleLabel.startsWith(title + QStringLiteral(" - ")); }, 30000))
        << Form().Playback().Titles().FTitleLabel.toStdString();
  }
  // A song of ms on air.
  static void Play(int ms) {
    // The condition stays false, so this lasts the full time.
    WaitFor([] { return false; }, ms);
  }
  QStringList Recorded() const { return QDir(Out.path()).entryList(QDir::Files, QDir::Name); }

  static AudioFixtures::TIcecastServer* Server;
};
AudioFixtures::TIcecastServer* TIcecastRecording::Server = nullptr;

// The same song twice with another between: three whole files, each
// holding its own play, in every kind of recording.
TEST_F(TIcecastRecording, ARepeatedSongGetsAFileOfItsOwn) {
  TMainForm& form = Form();
  const struct {
    int Format;
    const char* Ext;
  } cases[] = {{0, ".mp3"}, {2, ".opus"}, {4, ".mp3"}};
  // Long enough for each change to start a new file; TitlesThatChangeTooFastDoNotSplitTheRecording
  // shows that quick changes stay in one.
  constexpr int kSongMs = 5600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    QDir(Out.path()).removeRecursively();
    QDir().mkpath(Out.path());
    Connect();
    Title(QStringLiteral("Rep - Same"));
    form.RadioRecordModeList->setCurrentIndex(0);
    form.RadioRecordFormatList->setCurrentIndex(c.Format);
    form.RecordRadioBtn->click();
    ASSERT_TRUE(IsRecording);
    Play(kSongMs);
    Title(QStringLiteral("Rep - Other"));
    Play(kSongMs);
    Title(QStringLiteral("Rep - Same"));
    Play(kSongMs);
    form.StopBtn->click();
    EXPECT_TRUE(form.RecordRadioBtn->isEnabled());
    const QString ext = QLatin1String(c.Ext);
    // This is the order of the sorted folder listing: "(2)" comes before the plain name, because a
    // space sorts ahead of a dot.
    const QStringList expected{"Rock FM - Other - Rep" + ext, "Rock FM - Same - Rep (2)" + ext,
                               "Rock FM - Same - Rep" + ext};
    EXPECT_EQ(Recorded(), expected);
    for (const QString& name : expected) {
      SCOPED_TRACE(name.toStdString());
      const QString file = Out.filePath(name);
      EXPECT_EQ(c.Format == 4 ? RawDecodeErrors(file) : DecodeErrors(file), QString());
      // Each holds one play: not the few seconds of a cut, not two plays.
      const double seconds = Duration(file);
      // For 5.6 s of play the limits are 3.1 s and 9.1 s. The slack allows for buffering and for
      // the time a title takes to arrive, while two plays would give 11.2 s and fail.
      EXPECT_GT(seconds, kSongMs / 1000.0 - 2.5);
      EXPECT_LT(seconds, kSongMs / 1000.0 + 3.5);
    }
  }
}

// Cyrillic and CJK in a UTF-8 title reach the label, the file name and the
// tag unchanged.
TEST_F(TIcecastRecording, AUtf8TitleReachesLabelFileNameAndTag) {
  TMainForm& form = Form();
  const QString artist = QStringLiteral("Кино"), song = QStringLiteral("Песня 歌 \u6771\u4EAC");
  for (int format : {4, 0}) {
    SCOPED_TRACE(format);
    // Both formats end in the same ".mp3" name, so the first file has to be gone or the second
    // would be numbered.
    QDir(Out.path()).removeRecursively();
    QDir().mkpath(Out.path());
    Connect();
    Title(artist + QStringLiteral(" - ") + song);
    // A title wider than its label scrolls; the whole of it is in the label.
    const QString shown = form.TitleLabel->text();
    // A scrolling label shows the text rotated, for example "cdab" for "abcd". Written twice,
    // "cdabcdab", it contains the original again wherever the scroll stands.
    EXPECT_TRUE((shown + shown).contains(artist + QStringLiteral(" - ") + song)) << shown.toStdString();
    form.RadioRecordModeList->setCurrentIndex(0);
    form.RadioRecordFormatList->setCurrentIndex(format);
    form.RecordRadioBtn->click();
    ASSERT_TRUE(IsRecording);
    Play(2500);
    form.StopRadioRecordBtn->click();
    const QString file = Out.filePath(QStringLiteral("Rock FM - ") + song + QStringLiteral(" - ") + artist +
                                      QStringLiteral(".mp3"));
    ASSERT_TRUE(QFile::exists(file)) << Recorded().join(' ').toStdString();
    EXPECT_EQ(Id3Text(file, "TIT2"), song);
    EXPECT_EQ(Id3Text(file, "TPE1"), artist);
  }
}

}  // namespace
