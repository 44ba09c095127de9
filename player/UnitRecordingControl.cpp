#include "player/UnitRecordingControl.h"

#include "metadata/UnitTagWriter.h"
#include "platform/audio/BassEnc.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/Shell.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsRawRecording = false;

namespace {

constexpr int32_t kRawFormat = 4;
// Longest file name Linux takes, in UTF-8 bytes.
constexpr qsizetype kMaxNameBytes = 255;

const char* const kFormatExtensions[] = {".mp3", ".ogg", ".opus", ".m4a", ".tmp"};

// A title change sooner than this after the last split keeps the file.
constexpr int64_t kMinSongMs = 5000;
// How often a running encoder is looked at.
constexpr int kEncoderWatchMs = 250;
// " (2)" up to this number before a name counts as taken for good.
constexpr int kMaxNameNumber = 9999;

// Bitrates (kbit/s) each encoder takes: lame's and opusenc's documented
// ranges, what oggenc accepts at 44.1 and 48 kHz stereo, and the span of
// the AAC encoder behind our fdkaac.
struct TBitrateRange {
  const char* Encoder;
  int Low, High;
};
const TBitrateRange kBitrateRanges[] = {{"Mp3", 8, 320}, {"Ogg Vorbis", 45, 500}, {"Opus", 6, 256}, {"AAC", 8, 320}};

// One argument in double quotes by the Windows rules: backslashes before a
// quote and at the end are doubled, quotes escaped.
QString Quoted(const QString& arg) {
  QString out(QLatin1Char('"'));
  qsizetype backslashes = 0;
  for (QChar c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') backslashes = backslashes * 2 + 1;
    out += QString(backslashes, QLatin1Char('\\'));
    backslashes = 0;
    out += c;
  }
  out += QString(backslashes * 2, QLatin1Char('\\'));
  out += QLatin1Char('"');
  return out;
}

// The system's long time format, without the time zone QLocale adds.
QString TimeText() {
  QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
  return QTime::currentTime().toString(Trim(format));
}

// Drops whole characters from the end until name + ext fits the file
// system's limit.
QString FitName(QString name, const QString& ext) {
  while (!name.isEmpty() && (name + ext).toUtf8().size() > kMaxNameBytes) {
    name.chop(name.size() >= 2 && name.back().isLowSurrogate() && name.at(name.size() - 2).isHighSurrogate() ? 2 : 1);
  }
  return name + ext;
}

// The name with " (n)" before its extension, cut to fit as a whole.
QString NumberedName(const QString& path, int n) {
  if (n < 2) return path;
  const QFileInfo fi(path);
  const QString name = fi.fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  return path.left(path.size() - name.size()) + FitName(stem, QStringLiteral(" (%1)").arg(n) + ext);
}

// Creates the first free one of path, "path (2)", ... exclusively; the
// name made, or empty (errno set).
QString CreateFreeFile(const QString& path) {
  for (int n = 1; n <= kMaxNameNumber; ++n) {
    const QString name = NumberedName(path, n);
    const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return QString();
  }
  return QString();
}

// Moves from to the first free one of to, "to (2)", ...; never over an
// existing file.  The name it got, or empty (errno set).
QString MoveToFreeName(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  for (int n = 1; n <= kMaxNameNumber; ++n) {
    const QString name = NumberedName(to, n);
    const QByteArray target = QFile::encodeName(name);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the flag: a link never replaces either.
      if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return name;
      }
    }
    if (errno != EEXIST) return QString();
  }
  return QString();
}

bool IsEmptyFile(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a tag library's save result means, by the format the extension
// chose.
QString TagResultText(const QString& FileName, int code) {
  const QString ext = QFileInfo(FileName).suffix().toLower();
  if (ext == QLatin1String("mp3")) {
    switch (code) {
      case 2: return QStringLiteral("the tag has no frames");
      case 3: return QStringLiteral("no frame has a valid identifier and a body");
      case 4: return QStringLiteral("the file cannot be opened for writing");
      case 5: return QStringLiteral("the file's container could not be examined");
      case 6: return QStringLiteral("writing the tag or its temporary file failed");
      case 7: return QStringLiteral("the file's chunk structure is unsound");
      case 8: return QStringLiteral("unsupported ID3v2 version");
      case 11: return QStringLiteral("the file is in use and cannot be rebuilt");
      default: break;
    }
  } else if (ext == QLatin1String("ogg") || ext == QLatin1String("opus")) {
    switch (code) {
      case 4: return QStringLiteral("the file cannot be opened");
      case 6: return QStringLiteral("a new file cannot be created");
      case 9: return QStringLiteral("the file is not an Ogg Opus or Vorbis stream");
      case 10: return QStringLiteral("the file cannot be opened for writing");
      default: break;
    }
  } else if (ext == QLatin1String("m4a")) {
    switch (code) {
      case 4: return QStringLiteral("the file is not an MP4 file that can be saved");
      case 11:
      case 12: return QStringLiteral("the chunk offsets cannot be moved");
      default: break;
    }
  }
  return QStringLiteral("the tag could not be saved");
}

}  // namespace

void AppendRawRecordData(const void* buffer, uint32_t length) {
  if (!buffer || length == 0) return;
  std::lock_guard<std::mutex> lock(RecordLock);
  if (!IsRecording || !IsRawRecording || RawRecordInfo.FileName.isEmpty()) return;
  // The file was made new when the recording started; one that is gone
  // meanwhile is not made again.
  const int fd = ::open(QFile::encodeName(RawRecordInfo.FileName).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  const char* p = static_cast<const char*>(buffer);
  for (uint32_t left = length; left > 0;) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= uint32_t(n);
  }
  ::close(fd);
}

TRecordingControl::TRecordingControl(THooks hooks) : FHooks(std::move(hooks)) {}

TRecordingControl::~TRecordingControl() = default;

void TRecordingControl::CreateTagWriter() { FTagWriter = std::make_unique<TTagWriter>(); }

void TRecordingControl::FreeTagWriter() { FTagWriter.reset(); }

void TRecordingControl::SetEncoderFolder(const QString& folder) {
  FLamePath = folder + QStringLiteral("lame");
  FOggEncPath = folder + QStringLiteral("oggenc2");
  FOpusEncPath = folder + QStringLiteral("opusenc");
  FFDKPath = folder + QStringLiteral("fdkaac");
}

void TRecordingControl::Log(const QString& text) const {
  if (FHooks.Log) FHooks.Log(text);
}

void TRecordingControl::LogError(const QString& text) const {
  if (FHooks.LogError) FHooks.LogError(text);
}

bool TRecordingControl::Running() const {
  std::lock_guard<std::mutex> lock(RecordLock);
  return IsRecording;
}

void TRecordingControl::StartNewRecording() {
  // The start of the first file counts as a split.
  FLastSongSplitMs = NowMs();
  FTitlesTooFastLogged = false;
  StartRadioRecording();
}

void TRecordingControl::OpenOutputFolder() const {
  const QString folder = FHooks.Folder ? FHooks.Folder() : QString();
  if (!folder.isEmpty() && QDir(folder).exists()) ShellOpen(folder);
}

void TRecordingControl::RecordingDisableUI() {
  FControls.RecordBtn->setEnabled(false);
  FControls.StopBtn->setEnabled(true);
  FControls.FormatList->setEnabled(false);
  FControls.ModeList->setEnabled(false);
}

void TRecordingControl::RecordingEnableUI() {
  FControls.RecordBtn->setEnabled(true);
  FControls.StopBtn->setEnabled(false);
  FControls.FormatList->setEnabled(true);
  FControls.ModeList->setEnabled(true);
}

TRadioRecordInfo TRecordingControl::CreateRadioRecordFileName() const {
  TRadioRecordInfo info;
  const QString station = FHooks.StationName ? FHooks.StationName() : QString();
  const QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       TimeText();

  QString base = station + QStringLiteral(" - ") + date;
  const QString titleCache = FHooks.StreamTitle ? FHooks.StreamTitle() : QString();
  if (FControls.ModeList->currentIndex() == 0 && !titleCache.isEmpty()) {
    const QStringList parts = titleCache.split(QLatin1Char('-'));
    if (parts.size() >= 2) {
      info.Artist = Trim(parts.at(0));
      info.Title = Trim(parts.at(1));
      base = station + QStringLiteral(" - ") + info.Title + QStringLiteral(" - ") + info.Artist;
    }
  }
  if (base.size() > 250) {
    // Never between the halves of a character outside the BMP.
    base.truncate(base.at(249).isHighSurrogate() ? 249 : 250);
  }
  const int32_t format = FControls.FormatList->currentIndex();
  const QString ext = QLatin1String(kFormatExtensions[format >= 0 && format <= kRawFormat ? format : 0]);
  QString name = FitName(base, ext);
  name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
  for (QChar c : QStringLiteral("<>:\"|?*")) name.replace(c, QLatin1Char('_'));

  QString folder = FHooks.Folder ? FHooks.Folder() : QString();
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  info.FileName = folder + QLatin1Char('/') + name;
  return info;
}

QString TRecordingControl::EncoderCommandLine(int32_t FormatIndex, const TRadioRecordInfo& Info,
                                              const QString& Bitrate) const {
  // The bitrate is typed by the user: quoted, it stays one argument.
  const QString bitrate = Bitrate.contains(QRegularExpression(QStringLiteral("^[0-9]+$"))) ? Bitrate : Quoted(Bitrate);
  const QString title = Quoted(Info.Title);
  const QString artist = Quoted(Info.Artist);
  const QString output = Quoted(Info.FileName);
  const auto program = [](const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); };
  switch (FormatIndex) {
    case 0:
      return program(FLamePath) + QStringLiteral(" -b %1 --tt %2 --ta %3 - -o %4").arg(bitrate, title, artist, output);
    case 1:
      return program(FOggEncPath) +
             QStringLiteral(" --ignorelength -b %1 -t %2 -a %3 - -o %4").arg(bitrate, title, artist, output);
    case 2:
      return program(FOpusEncPath) +
             QStringLiteral(" --hard-cbr --bitrate %1 --title %2 --artist %3 - %4").arg(bitrate, title, artist, output);
    case 3:
      return program(FFDKPath) + QStringLiteral(" -m 0 -b %1 --title %2 --artist %3 --moov-before-mdat --ignorelength - -o %4")
                                     .arg(bitrate, title, artist, output);
    default: return QString();
  }
}

QString TRecordingControl::CheckedRecordBitrate(int32_t FormatIndex) {
  const QString text = Trim(FHooks.Bitrate ? FHooks.Bitrate() : QString());
  const TBitrateRange& range = kBitrateRanges[FormatIndex];
  bool ok = text.contains(QRegularExpression(QStringLiteral("^[0-9]{1,4}$")));
  const int kbps = ok ? text.toInt() : 0;
  ok = ok && kbps >= range.Low && kbps <= range.High;
  if (ok) return text;
  const QString message = QStringLiteral("The bitrate \"%1\" cannot be used: the %2 encoder takes a whole number "
                                         "from %3 to %4 (kbps). Nothing is recorded.")
                              .arg(text, QLatin1String(range.Encoder))
                              .arg(range.Low)
                              .arg(range.High);
  LogError(message);
  if (FHooks.ShowError) FHooks.ShowError(message);
  return QString();
}

void TRecordingControl::StartRadioRecording() {
  const DWORD state = BASS_ChannelIsActive(Channel());
  if (!RadioPlays() || state == BASS_ACTIVE_STOPPED || state == BASS_ACTIVE_PAUSED) return;
  const int32_t format = FControls.FormatList->currentIndex();
  if (format < 0 || format > kRawFormat) return;
  const QString bitrate = format == kRawFormat ? QString() : CheckedRecordBitrate(format);
  if (format != kRawFormat && bitrate.isEmpty()) return;
  TRadioRecordInfo info = CreateRadioRecordFileName();
  const QString planned = info.FileName;
  // A name of its own, made new now: an earlier recording of the same song
  // (or any other file) is never written over or appended to.
  info.FileName = CreateFreeFile(planned);
  if (info.FileName.isEmpty()) {
    LogError(QStringLiteral("Radio recording cannot create ") + planned + QStringLiteral(": ") +
             QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  if (format == kRawFormat) {
    RecordingDisableUI();
    FRawRecordPlannedName = planned;
    std::lock_guard<std::mutex> lock(RecordLock);
    RawRecordInfo = info;
    IsRawRecording = true;
    IsRecording = true;
    return;
  }
  RadioEncoder = BASS_Encode_Start(Channel(), EncoderCommandLine(format, info, bitrate), BASS_UNICODE, nullptr,
                                   nullptr);
  if (RadioEncoder != 0) {
    FEncodedRecordName = info.FileName;
    RecordingDisableUI();
    {
      std::lock_guard<std::mutex> lock(RecordLock);
      IsRawRecording = false;
      IsRecording = true;
    }
    if (!FRecordingEncoderWatch) {
      FRecordingEncoderWatch = new QTimer(&FContext);
      FRecordingEncoderWatch->setInterval(kEncoderWatchMs);
      QObject::connect(FRecordingEncoderWatch, &QTimer::timeout, &FContext, [this] { WatchRecordingEncoder(); });
    }
    FRecordingEncoderWatch->start();
  } else {
    const int error = BASS_ErrorGetCode();
    QFile::remove(info.FileName);  // the empty file made above
    {
      std::lock_guard<std::mutex> lock(RecordLock);
      IsRecording = false;
    }
    LogError(QStringLiteral("Radio recording bass error: ") + QString::number(error));
  }
}

void TRecordingControl::FinishRecordingEncoder(bool early) {
  const HENCODE encoder = RadioEncoder;
  if (FRecordingEncoderWatch) FRecordingEncoderWatch->stop();
  BASS_Encode_Stop(Channel());
  RadioEncoder = 0;
  TEncodeExit end;
  if (!encoder || !BASS_Encode_GetExit(encoder, &end) || !end.Ended) return;
  if (!early && end.Status == 0) return;
  const int32_t format = FControls.FormatList->currentIndex();
  const QString name = QLatin1String(kBitrateRanges[format >= 0 && format < kRawFormat ? format : 0].Encoder);
  LogError(QStringLiteral("Radio recording: the %1 encoder ended with exit status %2%3")
               .arg(name)
               .arg(end.Status)
               .arg(early ? QStringLiteral(" before the recording ended") : QString()));
  for (const QString& line : end.ErrorLines) Log(name + QStringLiteral(" encoder: ") + line);
}

void TRecordingControl::WatchRecordingEncoder() {
  bool encoded;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    encoded = IsRecording && !IsRawRecording;
  }
  if (!encoded || RadioEncoder == 0) {
    FRecordingEncoderWatch->stop();
    return;
  }
  if (BASS_Encode_IsActive(RadioEncoder) == BASS_ACTIVE_PLAYING) return;
  // The encoder gave up, or went with its station: the recording ends.
  FinishRecordingEncoder(BASS_ChannelIsActive(Channel()) != BASS_ACTIVE_STOPPED);
  StopRadioRecording();
}

void TRecordingControl::StopRadioRecording() {
  // A recording outlives its station when music started meanwhile: it is
  // ended then too, so the next station never writes into it.
  bool recording;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    recording = IsRecording;
  }
  if (!RadioPlays() && !recording) return;
  FinishRecordingEncoder(false);
  RecordingEnableUI();
  QString file;
  bool raw;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    IsRecording = false;
    raw = IsRawRecording;
    IsRawRecording = false;
    file = RawRecordInfo.FileName;
  }
  // Only a recording that ran has a file to finish; a second stop leaves
  // the finished file alone.
  if (!recording) return;
  if (!raw) {
    // An encoder that wrote nothing leaves only the name made for it.
    if (!FEncodedRecordName.isEmpty() && IsEmptyFile(FEncodedRecordName)) QFile::remove(FEncodedRecordName);
    return;
  }
  FinishRawRecording(file);
}

void TRecordingControl::FinishRawRecording(const QString& tmpFile) {
  if (tmpFile.isEmpty() || !QFileInfo::exists(tmpFile)) return;
  if (IsEmptyFile(tmpFile)) {
    // No data came: no recording, only the name made for it.
    QFile::remove(tmpFile);
    return;
  }
  const QString ext = GetRecordedFileType(tmpFile);
  const QFileInfo planned(FRawRecordPlannedName.isEmpty() ? tmpFile : FRawRecordPlannedName);
  const QString target = planned.path() + QLatin1Char('/') + planned.completeBaseName() + ext;
  const QString renamed = MoveToFreeName(tmpFile, target);
  if (renamed.isEmpty()) {
    LogError(QStringLiteral("Radio recording cannot be moved to ") + target + QStringLiteral(": ") +
             QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    RawRecordInfo.FileName = renamed;
  }
  TagRecordedFile();
}

void TRecordingControl::RecordNextSong() {
  bool recording;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    recording = IsRecording;
  }
  if (!recording || FControls.ModeList->currentIndex() != 0) return;
  // A station whose titles come faster than songs would make a file (and
  // start an encoder) for every one of them.
  const int64_t now = NowMs();
  if (FLastSongSplitMs >= 0 && now - FLastSongSplitMs < kMinSongMs) {
    if (!FTitlesTooFastLogged) {
      Log(QStringLiteral("The station's titles change too fast: the recording goes on in the same file."));
      FTitlesTooFastLogged = true;
    }
    return;
  }
  FLastSongSplitMs = now;
  StopRadioRecording();
  StartRadioRecording();
}

QString TRecordingControl::GetRecordedFileType(const QString& FileName) const {
  QString result = QStringLiteral(".mp3");
  if (!QFileInfo::exists(FileName)) return result;
  MediaInfoHandle handle = MediaInfo_New();
  if (!handle) return result;
  MediaInfo_Option(handle, QStringLiteral("Complete"), QStringLiteral("1"));
  // Without it this library version leaves "Codec/String" empty.
  MediaInfo_Option(handle, QStringLiteral("Legacy"), QStringLiteral("1"));
  if (MediaInfo_Open(handle, FileName) != 0) {
    QString codec = MediaInfo_Get(handle, MediaInfo_Stream_Audio, 0, QStringLiteral("Codec/String"));
    if (codec == QLatin1String("Lossless"))
      codec = MediaInfo_Get(handle, MediaInfo_Stream_Audio, 0, QStringLiteral("Format"));
    Log(QStringLiteral("Recorded codec format: ") + codec);
    const QString ext = CodecToExtension(codec);
    if (!ext.isEmpty()) result = ext;
  }
  MediaInfo_Close(handle);
  MediaInfo_Delete(handle);
  return result;
}

QString TRecordingControl::CodecToExtension(const QString& AudioCodec) {
  const QString codec = Trim(AudioCodec);
  const auto has = [&](const char* text) { return codec.contains(QLatin1String(text), Qt::CaseInsensitive); };
  if (has("vorbis")) return QStringLiteral(".ogg");
  if (codec == QLatin1String("MPEG-1 Audio layer 2") || has("mp2")) return QStringLiteral(".mp2");
  if (codec == QLatin1String("MPEG-1 Audio layer 3") || has("mp3") || has("lame") || has("mpeg") || has("mpa1l3"))
    return QStringLiteral(".mp3");
  if (has("aac")) return QStringLiteral(".m4a");
  if (has("truehd")) return QStringLiteral(".thd");
  if (has("ac3")) return QStringLiteral(".ac3");
  if (has("wavpack")) return QStringLiteral(".wv");
  if (has("wav") || has("pcm")) return QStringLiteral(".wav");
  if (has("mpa1l2")) return QStringLiteral(".mp2");
  if (has("amr")) return QStringLiteral(".amr");
  if (has("flac")) return QStringLiteral(".flac");
  if (has("dts")) return QStringLiteral(".dts");
  if (has("monkey")) return QStringLiteral(".ape");
  // Not ".mp3": an ID3v2 tag in front of an Ogg stream spoils it.
  if (has("opus")) return QStringLiteral(".opus");
  // No rule: the caller keeps its default.
  return QString();
}

void TRecordingControl::TagRecordedFile() {
  TRadioRecordInfo info;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    info = RawRecordInfo;
  }
  TTagWriter* writer = FTagWriter.get();
  if (!writer || info.FileName.isEmpty() || !QFileInfo::exists(info.FileName)) return;
  TTag tag;
  tag.Title = info.Title;
  tag.Artist = info.Artist;
  const int result = writer->WriteTags(info.FileName, &tag, kRawFormat, QString());
  // -1: a format without tags here, left as it is.
  if (result != 0 && result != -1)
    LogError(QStringLiteral("Radio recording could not be tagged: %1 (code %2: %3)")
                 .arg(info.FileName)
                 .arg(result)
                 .arg(TagResultText(info.FileName, result)));
}

void TRecordingControl::ShutDown() {
  if (Running()) StopRadioRecording();
  if (FRecordingEncoderWatch) FRecordingEncoderWatch->stop();
}

void TRecordingControl::NewStreamTitle() {
  if (!Running()) return;
  Log(QStringLiteral("Recording radio."));
  if (FControls.ModeList->currentIndex() == 0) RecordNextSong();
}
