// Radio recording: encoded through the command-line encoders, or the raw
// stream kept in a ".tmp" file that gets its codec's extension and its
// title and artist when the recording ends.
#include "metadata/UnitTagWriter.h"
#include "platform/audio/BassEnc.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/Shell.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitRadioRecordOptions.h"
#include "player/UtilFuncs.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool IsRawRecording = false;

namespace {

constexpr int32_t kRawFormat = 4;
// Longest file name Linux takes, in UTF-8 bytes.
constexpr qsizetype kMaxNameBytes = 255;

const char* const kFormatExtensions[] = {".mp3", ".ogg", ".opus", ".m4a", ".tmp"};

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

QString RecordFolder() {
  return RadioRecordOptionsForm ? RadioRecordOptionsForm->RecordSaveEdit->text()
                                : TRadioRecordOptionsForm::DefaultRecordFolder();
}

QString RecordBitrate() {
  return RadioRecordOptionsForm ? RadioRecordOptionsForm->BitrateList->currentText() : QStringLiteral("128");
}

}  // namespace

void AppendRawRecordData(const void* buffer, uint32_t length) {
  if (!buffer || length == 0) return;
  std::lock_guard<std::mutex> lock(RecordLock);
  if (!IsRecording || !IsRawRecording || RawRecordInfo.FileName.isEmpty()) return;
  const int fd = ::open(QFile::encodeName(RawRecordInfo.FileName).constData(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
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

void TMainForm::ConnectRecording() {
  connect(RecordRadioBtn, &QPushButton::clicked, this, &TMainForm::RecordRadioBtnClick);
  connect(StopRadioRecordBtn, &QPushButton::clicked, this, &TMainForm::StopRadioRecordBtnClick);
  connect(RadioRecordingOptionsBtn, &QPushButton::clicked, this, &TMainForm::RadioRecordingOptionsBtnClick);
  connect(RadioRecordOutputFolderBtn, &QPushButton::clicked, this, &TMainForm::RadioRecordOutputFolderBtnClick);
}

void TMainForm::RecordRadioBtnClick() { StartRadioRecording(); }
void TMainForm::StopRadioRecordBtnClick() { StopRadioRecording(); }

void TMainForm::RadioRecordingOptionsBtnClick() {
  if (!RadioRecordOptionsForm) return;
  EnableMainWindow(false);
  RadioRecordOptionsForm->show();
}

void TMainForm::RadioRecordOutputFolderBtnClick() {
  const QString folder = RecordFolder();
  if (!folder.isEmpty() && QDir(folder).exists()) ShellOpen(folder);
}

void TMainForm::RecordingDisableUI() {
  RecordRadioBtn->setEnabled(false);
  StopRadioRecordBtn->setEnabled(true);
  RadioRecordFormatList->setEnabled(false);
  RadioRecordModeList->setEnabled(false);
}

void TMainForm::RecordingEnableUI() {
  RecordRadioBtn->setEnabled(true);
  StopRadioRecordBtn->setEnabled(false);
  RadioRecordFormatList->setEnabled(true);
  RadioRecordModeList->setEnabled(true);
}

TRadioRecordInfo TMainForm::CreateRadioRecordFileName() {
  TRadioRecordInfo info;
  QString station;
  if (FRadioStations && FCurrentRadioIndex >= 0 && FCurrentRadioIndex < int32_t(FRadioStations->size()))
    station = (*FRadioStations)[size_t(FCurrentRadioIndex)].Name;
  const QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       TimeText();

  QString base = station + QStringLiteral(" - ") + date;
  if (RadioRecordModeList->currentIndex() == 0 && !FTitleLabel.isEmpty()) {
    const QStringList parts = FTitleLabel.split(QLatin1Char('-'));
    if (parts.size() >= 2) {
      info.Artist = Trim(parts.at(0));
      info.Title = Trim(parts.at(1));
      base = station + QStringLiteral(" - ") + info.Title + QStringLiteral(" - ") + info.Artist;
    }
  }
  if (base.size() > 250) base.truncate(250);
  const int32_t format = RadioRecordFormatList->currentIndex();
  const QString ext = QLatin1String(kFormatExtensions[format >= 0 && format <= kRawFormat ? format : 0]);
  QString name = FitName(base, ext);
  name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
  for (QChar c : QStringLiteral("<>:\"|?*")) name.replace(c, QLatin1Char('_'));

  QString folder = RecordFolder();
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  info.FileName = folder + QLatin1Char('/') + name;
  return info;
}

QString TMainForm::EncoderCommandLine(int32_t FormatIndex, const TRadioRecordInfo& Info, const QString& Bitrate) const {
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

void TMainForm::StartRadioRecording() {
  const DWORD state = BASS_ChannelIsActive(RadioStream);
  if (FPlaybackType != TPlaybackType::radio || state == BASS_ACTIVE_STOPPED || state == BASS_ACTIVE_PAUSED) return;
  const int32_t format = RadioRecordFormatList->currentIndex();
  if (format == kRawFormat) {
    RecordingDisableUI();
    const TRadioRecordInfo info = CreateRadioRecordFileName();
    std::lock_guard<std::mutex> lock(RecordLock);
    RawRecordInfo = info;
    IsRawRecording = true;
    IsRecording = true;
    return;
  }
  if (format < 0 || format > 3) return;
  const TRadioRecordInfo info = CreateRadioRecordFileName();
  RadioEncoder = BASS_Encode_Start(RadioStream, EncoderCommandLine(format, info, RecordBitrate()), BASS_UNICODE,
                                   nullptr, nullptr);
  if (RadioEncoder != 0) {
    RecordingDisableUI();
    std::lock_guard<std::mutex> lock(RecordLock);
    IsRawRecording = false;
    IsRecording = true;
  } else {
    {
      std::lock_guard<std::mutex> lock(RecordLock);
      IsRecording = false;
    }
    LogError(QStringLiteral("Radio recording bass error: ") + QString::number(BASS_ErrorGetCode()));
  }
}

void TMainForm::StopRadioRecording() {
  // A recording outlives its station when music started meanwhile: it is
  // ended then too, so the next station never writes into it.
  bool recording;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    recording = IsRecording;
  }
  if (FPlaybackType != TPlaybackType::radio && !recording) return;
  BASS_Encode_Stop(RadioStream);
  RadioEncoder = 0;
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
  const bool wasRaw = recording ? raw : RadioRecordFormatList->currentIndex() == kRawFormat;
  if (!wasRaw || file.isEmpty() || !QFileInfo::exists(file)) return;

  const QString ext = GetRecordedFileType(file);
  const QFileInfo fi(file);
  const QString renamed = fi.path() + QLatin1Char('/') + fi.completeBaseName() + ext;
  // Never over an earlier recording: QFile::rename refuses an existing name.
  if (!QFile::rename(file, renamed)) return;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    RawRecordInfo.FileName = renamed;
  }
  TagRecordedFile();
}

void TMainForm::RecordNextSong() {
  bool recording;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    recording = IsRecording;
  }
  if (!recording || RadioRecordModeList->currentIndex() != 0) return;
  StopRadioRecording();
  StartRadioRecording();
}

QString TMainForm::GetRecordedFileType(const QString& FileName) {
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

QString TMainForm::CodecToExtension(const QString& AudioCodec) {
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

void TMainForm::TagRecordedFile() {
  TRadioRecordInfo info;
  {
    std::lock_guard<std::mutex> lock(RecordLock);
    info = RawRecordInfo;
  }
  if (!FTagWriter || info.FileName.isEmpty() || !QFileInfo::exists(info.FileName)) return;
  TTag tag;
  tag.Title = info.Title;
  tag.Artist = info.Artist;
  FTagWriter->WriteTags(info.FileName, &tag, RadioRecordFormatList->currentIndex(), QString());
}
