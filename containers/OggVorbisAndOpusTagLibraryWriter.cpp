// Saving of TOpusTag: the comment packet is rebuilt, cut into pages and put
// over the old header pages (in place when it fits exactly) or into a new
// copy of the file; the pages after it are renumbered.

#include "containers/OggVorbisAndOpusTagLibrary.h"

#include "platform/core/SafeFile.h"

#include <QFileInfo>

namespace {
const QString kPaddingFieldName = QStringLiteral("PADDING");
constexpr int64_t kMinimumPaddingBudget = 13;
constexpr int64_t kPaddingFieldOverhead = 12;  // length, "PADDING", "="

void AppendLE32(QByteArray& out, uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(b, 4);
}

QByteArray Magic(TOggFormat format) {
  switch (format) {
    case ofOpus: return QByteArrayLiteral("OpusTags");
    case ofVorbis: return QByteArrayLiteral("\x03vorbis");
    case ofTheora: return QByteArrayLiteral("\x81theora");
    default: return QByteArray();
  }
}

// Where the target is read from: the caller's stream, or the file opened
// for reading while others may read.
struct TSource {
  std::unique_ptr<TStream> File;
  TStream* Stream = nullptr;
  bool Open(const QString& name, TStream* target) {
    Stream = target;
    if (!Stream) {
      File = OpenShared(name, QIODevice::ReadOnly, TShareMode::DenyWrite);
      Stream = File.get();
    }
    return Stream != nullptr;
  }
};

// True when renumbering the pages after the header would leave them as
// they are, so that writing the header pages alone is the whole change.
bool TailKeepsItsNumbers(TStream& source, const TOggStreamInfo& info) {
  source.SetPosition(info.TagEndPos);
  if (source.Remaining() == 0) return true;
  TOGGStream pages(&source);
  uint32_t expected = uint32_t(info.DataPageNumberStartsFrom + 1);
  const int64_t size = source.Size();
  TOggHeader h;
  while (source.Position() < size) {
    const int64_t start = source.Position();
    // Bytes that are no page: the pages after them are renumbered by a rewrite.
    if (!pages.GetNextPageHeader(h, nullptr)) return false;
    if (OggPageSize(h) > size - start) return true;
    if (h.Serial != pages.FirstOGGHeader.Serial) continue;
    if (h.PageNumber != expected++) return false;
  }
  return true;
}

// The Theora writer keeps the comment's page whole: only a comment that
// stood alone on its page, ending there, is rewritten.
bool TheoraCommentPageIsPlain(TStream& source, const TOggStreamInfo& info, TOggHeader& commentPage) {
  source.SetPosition(info.SPagePos);
  TOGGStream pages(&source);
  if (!pages.GetNextPageHeader(commentPage, nullptr)) return false;
  return info.SPagePos + OggPageSize(commentPage) == info.TagEndPos && !commentPage.EndsInsidePacket();
}

uint32_t SerialOfFirstPage(const TMemoryStream& pages) {
  return TOggHeader::FromBytes(pages.Data().constData(), pages.Data().size()).Serial;
}
}  // namespace

// ------------------------------------------------------------ comment packet
bool TOpusTag::BuildTag(TStream& Stream, int64_t PaddingSize) const {
  QByteArray out = Magic(Format);
  const QByteArray vendor = VendorString.toUtf8();
  AppendLE32(out, uint32_t(vendor.size()));
  out += vendor;
  AppendLE32(out, uint32_t(Count()));
  for (const auto& f : Frames) {
    const QByteArray name = (UpperCaseFieldNamesToWrite ? AsciiUpperCase(f->Name) : f->Name).toUtf8();
    AppendLE32(out, uint32_t(name.size() + 1 + f->Bytes().size()));
    out += name;
    out += '=';
    out += f->Bytes();
  }
  if (Format == ofVorbis) out += '\x01';  // framing bit
  if (PaddingSize > 0) out.append(qsizetype(PaddingSize), '\0');
  const bool ok = Stream.WriteBuffer(out);
  Stream.SetPosition(0);
  return ok;
}

bool TOpusTag::AdjustPadding(int64_t TagSize) {
  const TOGGStream sizes(nullptr);
  auto wrapped = [&](bool withPadding) { return sizes.CalculateWrappedStreamSize(CalculateTagSize(withPadding)); };
  int64_t budget = PaddingSizeToWrite;
  const bool paddingOn = WritePadding && budget != 0;
  if (!paddingOn) DeleteFrameByName(kPaddingFieldName);
  else if (budget < kMinimumPaddingBudget) budget = kMinimumPaddingBudget;
  if (wrapped(false) == TagSize) {
    DeleteFrameByName(kPaddingFieldName);
    return true;
  }
  if (!paddingOn) return false;
  int64_t s = wrapped(true);
  if (s == TagSize) return true;
  const int32_t padding = FrameExists(kPaddingFieldName);
  const int64_t a = padding >= 0 ? Frames[padding]->CalculateTotalFrameSize() : 0;
  if (TagSize - s > budget) return false;
  QString text = padding >= 0 ? Frames[padding]->GetAsText() : QString();
  if (s < TagSize && TagSize > kPaddingFieldOverhead && a < budget) {
    while (s < TagSize) {
      text += u'#';
      if (text.size() + kPaddingFieldOverhead > budget) {
        DeleteFrameByName(kPaddingFieldName);
        break;
      }
      SetTextFrameText(kPaddingFieldName, text);
      s = wrapped(true);
    }
    if (s == TagSize) return true;
  }
  if (s > TagSize && a > 0) {
    while (s > TagSize) {
      text.chop(1);
      if (text.isEmpty()) {
        DeleteFrameByName(kPaddingFieldName);
        break;
      }
      SetTextFrameText(kPaddingFieldName, text);
      s = wrapped(true);
    }
    if (s == TagSize) return true;
  }
  AddTextFrame(kPaddingFieldName, QString(qsizetype(budget - 11), u'#'));
  return false;
}

// -------------------------------------------------------------------- saving
int32_t TOpusTag::SaveToFile(const QString& FileName) { return SaveTo(FileName, nullptr); }

int32_t TOpusTag::SaveToStream(TStream& Stream) { return SaveTo(QString(), &Stream); }

int32_t TOpusTag::SaveTo(const QString& FileName, TStream* TargetStream) {
  TSource source;
  if (!source.Open(FileName, TargetStream)) return OPUSTAGLIBRARY_ERROR_OPENING_FILE;
  source.Stream->SetPosition(GetLeadingID3v2Size(*source.Stream));
  TOGGStream pager(source.Stream);  // template of the new pages: serial, version

  TOpusTag target;
  const int32_t loaded = TargetStream ? target.LoadFromStream(*TargetStream) : target.LoadFromFile(FileName);
  if (target.Format == ofUnknown) return OPUSTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
  if (loaded != 0) return OPUSTAGLIBRARY_ERROR;  // a header cut short must not be rewritten
  Format = target.Format;
  if (!target.VendorString.isEmpty()) VendorString = target.VendorString;
  else if (VendorString.isEmpty()) VendorString = QStringLiteral("Unknown vendor");
  VorbisData.Data() = target.VorbisData.Data();
  TOggStreamInfo& info = target.Info;

  TMemoryStream pages;
  bool fits = false;
  bool made = false;
  if (Format == ofOpus) made = MakeOpusPages(pager, info, pages, fits);
  else if (Format == ofVorbis) made = MakeVorbisPages(pager, info, pages, fits);
  else made = MakeTheoraPages(*source.Stream, info, pages);
  if (!made) return OPUSTAGLIBRARY_ERROR;
  // In place only when the pages built have exactly the old size.
  fits = fits && Format != ofTheora && pages.Size() == info.TagEndPos - info.SPagePos;
  source = TSource();
  return WriteTagPages(FileName, info, pages, TargetStream, Format, fits);
}

bool TOpusTag::MakeOpusPages(TOGGStream& pager, TOggStreamInfo& info, TMemoryStream& pages, bool& fits) {
  fits = AdjustPadding(info.TagEndPos - info.SPagePos);
  TMemoryStream packet;
  if (!BuildTag(packet, 0)) return false;
  info.DataPageNumberStartsFrom = pager.CreateTagStream(packet, pages, 1);
  return info.DataPageNumberStartsFrom != 0;
}

// Zero bytes after the framing bit that make the Vorbis pages fill the old
// space exactly, when that can be done.
int64_t TOpusTag::VorbisPadding(const TOGGStream& pager, int64_t tagSize, bool& fits) const {
  const int64_t setupSize = VorbisData.Size();
  const int64_t probe = pager.CalculateWrappedStreamSize(CalculateTagSize(false) + setupSize);
  fits = probe == tagSize || (WritePadding && PaddingSizeToWrite != 0 && probe <= tagSize);
  int64_t size = 0;
  int64_t padding = 0;
  if (fits) {
    size = CalculateTagSize(false);
    int64_t w = 0;
    for (padding = 0;; ++padding) {
      w = pager.CalculateWrappedStreamSizeVorbis(size + padding, setupSize + size + padding);
      if (w >= tagSize || padding >= PaddingSizeToWrite) break;
    }
    fits = w == tagSize;
  }
  if (fits) return padding;
  padding = 0;
  if (WritePadding) {
    padding = PaddingSizeToWrite;
    pager.CalculateWrappedStreamSizeEx(size, setupSize, padding);
  }
  return padding;
}

// The comment packet followed by the bytes that came after it (VorbisData).
bool TOpusTag::BuildTagAndSetup(TMemoryStream& packet, int64_t padding, int64_t& commentSize) const {
  if (!BuildTag(packet, padding)) return false;
  commentSize = packet.Size();
  packet.SetPosition(packet.Size());
  const bool ok = packet.WriteBuffer(VorbisData.Data());
  packet.SetPosition(0);
  return ok;
}

bool TOpusTag::MakeVorbisPages(TOGGStream& pager, TOggStreamInfo& info, TMemoryStream& pages, bool& fits) {
  DeleteFrameByName(kPaddingFieldName);
  const int64_t padding = VorbisPadding(pager, info.TagEndPos - info.SPagePos, fits);
  TMemoryStream packet;
  int64_t commentSize = 0;
  if (!BuildTagAndSetup(packet, padding, commentSize)) return false;
  pager.FirstOGGHeader.PageNumber = 1;
  info.DataPageNumberStartsFrom = pager.CreateTagStreamVorbis(commentSize, packet, pages);
  return info.DataPageNumberStartsFrom != 0;
}

bool TOpusTag::MakeTheoraPages(TStream& source, TOggStreamInfo& info, TMemoryStream& pages) {
  TOggHeader commentPage;
  if (!TheoraCommentPageIsPlain(source, info, commentPage)) return false;
  TMemoryStream packet;
  int64_t commentSize = 0;
  if (!BuildTagAndSetup(packet, 0, commentSize)) return false;
  TOGGStream theora(nullptr);
  theora.FirstOGGHeader = commentPage;  // numbered from the old comment page
  const int32_t count = theora.CreateTagStreamVorbis(commentSize, packet, pages);
  info.DataPageNumberStartsFrom = count - 2;
  return count != 0;
}

namespace {
// The header pages are the whole change: one write over the old ones.
int32_t WriteOverOldPages(const QString& fileName, TStream* target, int64_t at, const QByteArray& pages) {
  std::unique_ptr<TStream> file;
  TStream* dest = target;
  if (!dest) {
    file = OpenShared(fileName, QIODevice::ReadWrite, TShareMode::DenyWrite);
    if (!file) return OPUSTAGLIBRARY_ERROR_OPENING_FILE;
    dest = file.get();
  }
  dest->SetPosition(at);
  if (!dest->WriteBuffer(pages)) return OPUSTAGLIBRARY_ERROR;
  dest->SetPosition(0);
  return 0;
}

// What stands before the old header, the new pages, the rest renumbered.
bool CopyWithNewPages(TStream& src, TStream& dest, const TOggStreamInfo& info, const TMemoryStream& pages,
                      TOggFormat format) {
  src.SetPosition(0);
  if (info.SPagePos > 0 && !dest.CopyFrom(src, info.SPagePos)) return false;
  if (!dest.WriteBuffer(pages.Data())) return false;
  src.SetPosition(info.TagEndPos);
  if (src.Remaining() == 0) return true;
  TOGGStream rest(&src);
  const int64_t from = info.DataPageNumberStartsFrom + 1;
  if (format != ofTheora) return rest.ReNumberPages(from, src, dest);
  // Theora shifts its own stream, whatever stream's page comes next.
  rest.FirstOGGHeader.Serial = SerialOfFirstPage(pages);
  return rest.ReNumberPagesTheora(from, src, dest);
}
}  // namespace

int32_t TOpusTag::WriteTagPages(const QString& FileName, TOggStreamInfo& Info, TMemoryStream& NewPages,
                                TStream* TargetStream, TOggFormat Format, bool InPlace) {
  if (!TargetStream && (!QFileInfo::exists(FileName) || !ResetAttributes(FileName))) return OPUSTAGLIBRARY_ERROR_OPENING_FILE;
  TSource source;
  if (!source.Open(FileName, TargetStream)) return OPUSTAGLIBRARY_ERROR_OPENING_FILE;
  InPlace = InPlace && TailKeepsItsNumbers(*source.Stream, Info);
  if (!TargetStream && !InPlace && !TFileStream::Open(FileName, QIODevice::ReadWrite)) return OPUSTAGLIBRARY_ERROR_OPENING_FOR_WRITE;
  if (InPlace) return WriteOverOldPages(FileName, TargetStream, Info.SPagePos, NewPages.Data());

  if (!TargetStream) {
    TReplaceFile replace(FileName);
    if (!replace.Open() || !CopyWithNewPages(*source.Stream, replace.Stream(), Info, NewPages, Format)) return OPUSTAGLIBRARY_ERROR;
    source = TSource();
    return replace.Commit() ? 0 : 65535;
  }
  TMemoryStream memory;
  if (!CopyWithNewPages(*TargetStream, memory, Info, NewPages, Format)) return OPUSTAGLIBRARY_ERROR;
  TargetStream->SetPosition(0);
  if (!TargetStream->WriteBuffer(memory.Data()) || !TargetStream->SetSize(memory.Size())) return OPUSTAGLIBRARY_ERROR;
  TargetStream->SetPosition(0);
  return 0;
}
