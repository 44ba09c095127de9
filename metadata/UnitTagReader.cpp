// The probe chain and the four readers.
#include "metadata/UnitTagReader.h"

#include "platform/core/SafeFile.h"

#include <QFile>
#include <sys/stat.h>

namespace {
// IsBusy from the start to the end of each reader, also on an early way out.
class TBusyScope {
 public:
  explicit TBusyScope(bool& busy) : FBusy(busy) { FBusy = true; }
  ~TBusyScope() { FBusy = false; }

 private:
  bool& FBusy;
};
}  // namespace

TCoverArtType CoverArtTypeFromMIME(const QString& MIMEType) {
  const QString mime = MIMEType.toLower();
  if (mime == QLatin1String("image/jpeg") || mime == QLatin1String("image/jpg")) return TCoverArtType::jpeg;
  if (mime == QLatin1String("image/png")) return TCoverArtType::png;
  if (mime == QLatin1String("image/bmp")) return TCoverArtType::bmp;
  return TCoverArtType::none;
}

TCoverArtType CoverArtTypeFromSignature(const QByteArray& Picture) {
  if (Picture.size() < 2) return TCoverArtType::none;
  const auto b0 = static_cast<uint8_t>(Picture[0]);
  const auto b1 = static_cast<uint8_t>(Picture[1]);
  if (b0 == 0xFF && b1 == 0xD8) return TCoverArtType::jpeg;
  if (b0 == 0x89 && b1 == 0x50) return TCoverArtType::png;
  return TCoverArtType::none;
}

bool TTagReader::Identify(const QString& FileName, TFileIdentity& id) {
  struct stat st {};
  if (::stat(QFile::encodeName(FileName).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id.Device = st.st_dev;
  id.Inode = st.st_ino;
  id.Size = st.st_size;
  id.ModifiedSec = st.st_mtim.tv_sec;
  id.ModifiedNsec = st.st_mtim.tv_nsec;
  id.ChangedSec = st.st_ctim.tv_sec;
  id.ChangedNsec = st.st_ctim.tv_nsec;
  return true;
}

void AddGeneralTag(TGeneralTagList& List, const QString& Tag, const QString& Value) {
  auto entry = std::make_unique<TGeneralTag>();
  entry->Tag = Tag;
  entry->Value = Value;
  List.push_back(std::move(entry));
}

TTagReader::TTagReader()
    : FWMATag(CreateWMASlot()),
      FAPETag(CreateAPEv2Slot()),
      FID3v2Tag(CreateID3v2Slot()),
      FID3v1Tag(CreateID3v1Slot()),
      FFLACTag(CreateFLACSlot()),
      FMP4Tag(CreateMP4Slot()),
      FOPUSTag(CreateOggSlot()),
      FWAVTag(CreateWAVSlot()) {}

TTagReader::~TTagReader() = default;

TTagFormatSlot* TTagReader::RunChain(const QString& FileName) {
  TFileIdentity identity;
  const bool known = Identify(FileName, identity);
  if (known && FHeld && identity == FHeldIdentity && FileName == FHeldFile) {
    // Once: a file rewritten within one tick of the clock keeps its
    // identity, so a third read of it reads it again.
    FHeld = false;
    return FHeldWinner;
  }
  // One open for all the probes.  A file we cannot open so (or locked by a
  // writer) is left to each format's own load, whose result it then is.
  const std::unique_ptr<TStream> file = OpenShared(FileName, QIODevice::ReadOnly, TShareMode::DenyWrite);
  TTagFormatSlot* const winner = RunChain(FileName, file.get());
  // Only a tag that was read: a chain that found none may have been kept
  // out of the file (by a lock) rather than have found it untagged.
  FHeld = known && winner;
  FHeldFile = FileName;
  FHeldIdentity = identity;
  FHeldWinner = winner;
  return winner;
}

std::array<TTagFormatSlot*, 8> TTagReader::Chain() const {
  return {FID3v2Tag.get(), FID3v1Tag.get(), FMP4Tag.get(),  FAPETag.get(),
          FFLACTag.get(),  FOPUSTag.get(),  FWMATag.get(), FWAVTag.get()};
}

TTagFormatSlot* TTagReader::RunChain(const QString& FileName, TStream* File) {
  for (TTagFormatSlot* slot : Chain())
    if ((File ? slot->LoadFromOpenFile(FileName, *File) : slot->LoadFromFile(FileName)) == 0) return slot;
  return nullptr;
}

// The winner counts only when Loaded; a later format is not tried even then.
TTagFormatSlot* TTagReader::LoadedWinner(const QString& FileName) {
  TTagFormatSlot* winner = RunChain(FileName);
  return winner && winner->Loaded() ? winner : nullptr;
}

std::unique_ptr<TPlayItem> TTagReader::ReadTags(const QString& FileName) {
  TBusyScope busy(FIsBusy);
  auto item = std::make_unique<TPlayItem>();
  if (TTagFormatSlot* winner = LoadedWinner(FileName)) winner->ReadTags(*item);
  return item;
}

std::unique_ptr<TPlayItem> TTagReader::ReadTags(const QString& FileName, TStream& File) {
  TBusyScope busy(FIsBusy);
  FHeld = false;
  auto item = std::make_unique<TPlayItem>();
  TTagFormatSlot* const winner = RunChain(FileName, &File);
  if (winner && winner->Loaded()) winner->ReadTags(*item);
  return item;
}

std::unique_ptr<TPlayItem> TTagReader::ReadTagsForWendrakeList(const QString& FileName) {
  TBusyScope busy(FIsBusy);
  auto item = std::make_unique<TPlayItem>();
  if (TTagFormatSlot* winner = LoadedWinner(FileName)) {
    winner->ReadTags(*item);
    winner->ReadMoreTags(*item);
  }
  return item;
}

void TTagReader::ReadArtwork(const QString& FileName) {
  const bool readPictures = FReadPictures;
  if (!readPictures) SetReadPictures(true);
  {
    TBusyScope busy(FIsBusy);
    FPicType = TCoverArtType::none;
    FPicStream.SetSize(0);
    FPicStream.SetPosition(0);
    if (TTagFormatSlot* winner = LoadedWinner(FileName)) FPicType = winner->ReadArtwork(FPicStream);
    FPicStream.SetPosition(0);
  }
  if (!readPictures) SetReadPictures(false);
}

void TTagReader::SetReadPictures(bool read) {
  FReadPictures = read;
  for (TTagFormatSlot* slot : Chain()) slot->SetReadPictures(read);
  // What is held was loaded the other way.
  FHeld = false;
}

TGeneralTagList TTagReader::ReadTags2(const QString& FileName) {
  TBusyScope busy(FIsBusy);
  TGeneralTagList list;
  if (TTagFormatSlot* winner = LoadedWinner(FileName)) {
    winner->ListTags(list);
    FTagType = winner->TagType();
  }
  return list;
}
