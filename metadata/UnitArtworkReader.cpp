#include "metadata/UnitArtworkReader.h"

#include "metadata/UnitImageResize.h"
#include "metadata/UnitTagReader.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

// --- worker component --------------------------------------------------------

namespace {
constexpr UINT kSyncMessage = WM_USER + 1;

LRESULT SyncWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != kSyncMessage) return DefWindowProc(hwnd, msg, wParam, lParam);
  (*reinterpret_cast<const std::function<void()>*>(lParam))();
  return 1;
}
}  // namespace

TArtworkThread::TArtworkThread(HWND SyncWindow) : FSyncWindow(SyncWindow), FThread([this] { Loop(); }) {}

void TArtworkThread::Terminate() {
  if (!FThread.joinable()) return;
  {
    std::lock_guard lock(FMutex);
    FTerminated = true;
    FJob = nullptr;
  }
  FWake.notify_all();
  FThread.join();
}

bool TArtworkThread::Start(std::function<void()> Job) {
  bool replaced;
  {
    std::lock_guard lock(FMutex);
    if (FTerminated) return false;
    replaced = bool(FJob);
    FJob = std::move(Job);
  }
  FWake.notify_all();
  return replaced;
}

void TArtworkThread::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(FMutex);
      FWake.wait(lock, [this] { return FTerminated || FJob; });
      if (FTerminated) return;
      job = std::move(FJob);
      FJob = nullptr;
    }
    job();
  }
}

bool TArtworkThread::Synchronize(const std::function<void()>& Fn) {
  // Blocks until the main thread ran Fn; a destroyed window answers 0 and
  // drops the message.
  return SendMessage(FSyncWindow, kSyncMessage, 0, reinterpret_cast<LPARAM>(&Fn)) != 0;
}

// --- reader ------------------------------------------------------------------

namespace {
const QStringList kPictureSuffixes = {"jpg", "jpeg", "png", "bmp", "gif"};

QString LowerSuffix(const QString& path) { return QFileInfo(path).suffix().toLower(); }
bool IsJpegName(const QString& path) {
  const QString s = LowerSuffix(path);
  return s == QLatin1String("jpg") || s == QLatin1String("jpeg");
}
bool IsPngName(const QString& path) { return LowerSuffix(path) == QLatin1String("png"); }

// A picture file as the cover box shows it: JPEG and PNG shrunk into the
// copy at tempCoverPath, any other kind as it is.  On a worker: decoding a
// large picture takes its time.  Null when it cannot be shown.
QImage ShrinkAndLoad(const QString& file, const QString& tempCoverPath, QString& shown) {
  shown = file;
  TImageResizer resizer;
  if (IsJpegName(file)) {
    shown = tempCoverPath + QStringLiteral(".jpg");
    if (!resizer.ResizeJpgEx(file, shown)) shown.clear();
  } else if (IsPngName(file)) {
    shown = tempCoverPath + QStringLiteral(".png");
    if (!resizer.ResizePNGEx(file, shown)) shown.clear();
  }
  return shown.isEmpty() ? QImage() : LoadCoverPicture(shown);
}
}  // namespace

TArtworkReader::TArtworkReader(std::unique_ptr<TArtworkView> View)
    : FView(std::move(View)),
      FSyncWindow(CreateMessageWindow(SyncWindowProc)),
      FTagReader(std::make_unique<TTagReader>()),
      FThread(std::make_unique<TArtworkThread>(FSyncWindow)),
      FResizeThread(std::make_unique<TArtworkThread>(FSyncWindow)),
      FInfoUpdateThread(std::make_unique<TArtworkThread>(FSyncWindow)) {}

TArtworkReader::~TArtworkReader() {
  // The window first: it releases a job waiting for the main thread.  The
  // threads stop while still reachable, as their jobs use each other.
  DestroyWindow(FSyncWindow);
  FThread->Terminate();
  FResizeThread->Terminate();
  FInfoUpdateThread->Terminate();
}

void TArtworkReader::SetAppDataFolder(const QString& Value) {
  FAppDataFolder = Value;
  FArtworkInfo.SetAppData(Value);
}

void TArtworkReader::Start() {
  // Raised here, not on the worker, so that a second track start cannot
  // slip in before the search takes over.
  FBusy = true;
  FTempCoverPath = QDir(FAppDataFolder).filePath(QStringLiteral("cover"));
  const QString songPath = FSongPath;
  FThread->Start([this, songPath] { SearchThreadRun(songPath); });
}

namespace {
// The picture files beside a track.  A folder may hold tens of thousands of
// files: listed on the worker, never on the main thread.
QStringList PictureFilesBeside(const QString& songPath) {
  QStringList pictures;
  // Regular files only: a folder named like a picture is no cover.
  const QFileInfoList entries = QFileInfo(songPath).absoluteDir().entryInfoList(
      QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& entry : entries)
    if (kPictureSuffixes.contains(entry.suffix().toLower())) pictures.append(entry.absoluteFilePath());
  return pictures;
}
}  // namespace

void TArtworkReader::SearchThreadRun(const QString& songPath) {
  FBusy = true;
  if (QFileInfo::exists(songPath)) {
    const QStringList pictures = PictureFilesBeside(songPath);
    FThread->Synchronize([this, &songPath, &pictures] { SelectCoverSource(songPath, pictures); });
  }
  FBusy = false;
}

void TArtworkReader::SelectCoverSource(const QString& songPath, const QStringList& pictures) {
  FBusy = false;
  FExternalArtworkFiles.clear();
  if (FView->CoverArtListIndex() == 1) {
    if (!ReadEmbedded(songPath)) ReadExternal(pictures);
  } else {
    if (!ReadExternal(pictures)) ReadEmbedded(songPath);
  }
}

bool TArtworkReader::ReadExternal(const QStringList& pictures) {
  FExternalArtworkFiles = pictures;
  for (const QString& file : FExternalArtworkFiles) FView->Log(file);
  FExternalArtworkIndex = -1;
  if (FExternalArtworkFiles.isEmpty()) {
    ShowDefaultPicture();
    return false;
  }
  // Shrunk and decoded on the resize worker, as a stepped-to picture is.
  StepTo(0);
  return true;
}

bool TArtworkReader::ReadEmbedded(const QString& songPath) {
  if (FBusy) {
    ShowDefaultPicture();
    return false;
  }
  FTagReader->ReadArtwork(songPath);
  if (FTagReader->PicType() == TCoverArtType::none) {
    ShowDefaultPicture();
    return false;
  }
  ShowEmbedded(FTagReader->PicType());
  return true;
}

void TArtworkReader::ShowEmbedded(TCoverArtType kind) {
  TMemoryStream& stream = FTagReader->PicStream();
  stream.SetPosition(0);
  if (kind == TCoverArtType::none || stream.Size() <= 0 || stream.Size() > kMaxPictureBytes) {
    ShowDefaultPicture();
    return;
  }
  // The shrinking and the decoding run on the resize worker; the result is
  // shown from the main thread.
  const QByteArray bytes = stream.ReadBytes(stream.Size());
  const QString target = FTempCoverPath + (kind == TCoverArtType::png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
  const QString appData = FAppDataFolder;
  ++FResizeJobs;
  const bool replaced = FResizeThread->Start([this, kind, bytes, target, appData] {
    QImage image;
    TMemoryStream picture(bytes);
    TImageResizer resizer;
    if (kind == TCoverArtType::jpeg || kind == TCoverArtType::png) {
      const bool shrunk = kind == TCoverArtType::jpeg ? resizer.ResizeJpgStream(picture, target)
                                                      : resizer.ResizePngStream(picture, target);
      if (shrunk) image = LoadCoverPicture(target);
    } else {
      image = DecodePicture(bytes);  // BMP, and GIF from APEv2: shown as they are
    }
    TArtworkInfo info;
    info.SetAppData(appData);
    const QString infoStr = image.isNull() ? QString() : info.ReadFromStream(picture);
    FResizeThread->Synchronize([this, kind, bytes, image, infoStr] {
      if (image.isNull()) {
        ShowDefaultPicture();
        return;
      }
      FCoverType = kind;
      FJpeg = kind == TCoverArtType::jpeg ? image : QImage();
      FPng = kind == TCoverArtType::png ? image : QImage();
      FCoverStream = kind == TCoverArtType::jpeg || kind == TCoverArtType::png ? QByteArray() : bytes;
      FCoverImage = image;
      FCoverArtInfoStr = infoStr;
      ShowCover();
    });
    --FResizeJobs;
  });
  if (replaced) --FResizeJobs;
}

void TArtworkReader::ShowCoverFile() {
  if (!QFileInfo::exists(FCoverArtFileToLoad)) return;
  const QImage image = LoadCoverPicture(FCoverArtFileToLoad);
  if (!image.isNull()) FView->ShowCoverImage(image);
}

void TArtworkReader::ShowCover() {
  switch (FCoverType) {
    case TCoverArtType::none:
      ShowDefaultPicture();
      return;
    case TCoverArtType::jpeg:
      FView->ShowCoverImage(FJpeg);
      break;
    case TCoverArtType::png:
      FView->ShowCoverImage(FPng);
      break;
    case TCoverArtType::bmp:
    case TCoverArtType::gif:
      // Decoded from FCoverStream on the worker.
      if (FCoverImage.isNull()) {
        ShowDefaultPicture();
        return;
      }
      FView->ShowCoverImage(FCoverImage);
      break;
  }
  StartInfoUpdate();
}

void TArtworkReader::ShowCoverInfo() { FView->ShowCoverInfo(FCoverArtInfoStr); }

void TArtworkReader::ShowDefaultPicture() {
  FCoverArtFileToLoad = FDefaultImgPath;
  FCoverArtInfoStr.clear();
  ShowCoverFile();
  StartInfoUpdate();
}

void TArtworkReader::StartInfoUpdate() {
  FInfoUpdateThread->Start([this] { InfoThreadRun(); });
}

void TArtworkReader::InfoThreadRun() {
  FInfoUpdateThread->Synchronize([this] { ShowCoverInfo(); });
}

void TArtworkReader::LoadNextExternalCoverArt() {
  if (!FExternalArtworkFiles.isEmpty() && FExternalArtworkIndex + 1 < FExternalArtworkFiles.size())
    StepTo(FExternalArtworkIndex + 1);
}

void TArtworkReader::LoadPrevExternalCoverArt() {
  if (!FExternalArtworkFiles.isEmpty() && FExternalArtworkIndex > 0) StepTo(FExternalArtworkIndex - 1);
}

void TArtworkReader::StepTo(int32_t index) {
  FExternalArtworkIndex = index;
  const QString file = FExternalArtworkFiles[index];
  FCoverArtFileToLoad = file;
  FArtworkInfo.SetFileName(file);
  FCoverArtInfoStr = FArtworkInfo.InfoStr();
  // The job gets its own copy of the path; the field stays the main
  // thread's.  Busy from here keeps a track start from writing the same
  // shrunk copy at the same time.
  ++FResizeJobs;
  if (FTempCoverPath.isEmpty()) FTempCoverPath = QDir(FAppDataFolder).filePath(QStringLiteral("cover"));
  const QString tempCoverPath = FTempCoverPath;
  const bool replaced = FResizeThread->Start([this, file, tempCoverPath] {
    // A failed shrink or decode shows the logo, never the previous copy.
    QString shown;
    const QImage image = ShrinkAndLoad(file, tempCoverPath, shown);
    FResizeThread->Synchronize([this, shown, image] {
      if (image.isNull()) {
        ShowDefaultPicture();
        return;
      }
      FCoverArtFileToLoad = shown;
      FView->ShowCoverImage(image);
    });
    --FResizeJobs;
  });
  if (replaced) --FResizeJobs;
  StartInfoUpdate();
}
