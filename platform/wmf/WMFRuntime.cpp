/*
 * Serves the file-level attributes of an ASF file through an editor object created by
 * WMCreateEditor. Open reads and parses the header, the attribute calls then work on that parsed
 * copy in memory, and Flush builds a new header and writes the file anew with the old tail behind
 * it. FFile doubles as the open state: while it is null, attribute calls and Flush return
 * E_UNEXPECTED. The module functions imitate loading a library and looking up its entry point by
 * name.
 */
#include "platform/wmf/WMFRuntime.h"

#include "platform/core/SafeFile.h"
#include "platform/core/Stream.h"
#include "platform/wmf/AsfHeader.h"

#include <atomic>
#include <cstring>
#include <new>

// Data4 goes through memcmp because == on two arrays would compare their addresses.
bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

const GUID IID_IWMHeaderInfo3 = {0x15CC68E3, 0x27CC, 0x4ECD, {0xB2, 0x22, 0x3F, 0x5D, 0x02, 0xD8, 0x0B, 0xD5}};

// ------------------------------------------------------------------ module

struct TWMFModule {
  int Unused;
};

namespace {

// Only the address counts: it is the handle that WMFLoadLibrary returns and WMFGetProcAddress
// compares with.
const TWMFModule kModule{0};
// Read by WMFLoadLibrary alone, so a module handle already given out keeps working after this
// turns false.
std::atomic<bool> gAvailable{true};

constexpr WORD kFileLevel = 0;
constexpr WORD kAnyStream = 0xFFFF;
constexpr int kMaxListed = 0xFFFF;  // indices are WORDs

// Every editor call turns an allocation failure into a result.
template <typename F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // Whatever else is thrown ends here too, so callers of a guarded method see only result codes.
    return E_FAIL;
  }
}

// Must be owned by a shared_ptr, as WMCreateEditor makes it: QueryInterface calls
// shared_from_this, which throws on an object without such an owner.
class TMetadataEditor final : public IWMMetadataEditor,
                              public IWMHeaderInfo3,
                              public std::enable_shared_from_this<TMetadataEditor> {
 public:
  HRESULT Open(const char16_t* pwszFilename) override {
    return Guarded([&] { return DoOpen(pwszFilename); });
  }
  // Edits not flushed are lost with FHeader. Closing an editor that has nothing open succeeds as
  // well.
  HRESULT Close() override {
    FFile.reset();
    FHeader = TAsfHeader{};
    FHeaderBytes.clear();
    return S_OK;
  }
  HRESULT Flush() override {
    return Guarded([&] { return DoFlush(); });
  }
  HRESULT QueryInterface(const GUID& riid, std::shared_ptr<void>& ppvObject) override {
    if (!(riid == IID_IWMHeaderInfo3)) return E_NOINTERFACE;
    // The cast comes before the conversion to void because the IWMHeaderInfo3 base lies at another
    // address than the first base, and the caller casts the bare pointer straight back to that
    // interface. The pointer shares the editor's reference count.
    ppvObject = std::shared_ptr<void>(shared_from_this(), static_cast<IWMHeaderInfo3*>(this));
    return S_OK;
  }

  HRESULT GetAttributeCountEx(WORD wStreamNum, WORD* pcAttributes) override {
    if (!FFile) return E_UNEXPECTED;
    if (wStreamNum != kFileLevel) return E_NOTIMPL;
    // A count that does not fit a WORD is refused, as 65536 would otherwise be reported as 0.
    if (!pcAttributes || FHeader.Count() > kMaxListed) return E_INVALIDARG;
    *pcAttributes = static_cast<WORD>(FHeader.Count());
    return S_OK;
  }

  HRESULT GetAttributeIndices(WORD wStreamNum, const char16_t* pwszName, const WORD* pwLangIndex, WORD* pwIndices,
                              WORD* pwCount) override {
    if (!FFile) return E_UNEXPECTED;
    if (wStreamNum != kFileLevel && wStreamNum != kAnyStream) return E_NOTIMPL;
    if (!pwszName || !pwCount) return E_INVALIDARG;
    return Guarded([&] { return Indices(QString::fromUtf16(pwszName), pwLangIndex, pwIndices, pwCount); });
  }

  HRESULT GetAttributeByIndexEx(WORD wStreamNum, WORD wIndex, char16_t* pwszName, WORD* pwNameLen,
                                WMT_ATTR_DATATYPE* pType, WORD* pwLangIndex, BYTE* pValue,
                                DWORD* pdwDataLength) override {
    if (!FFile) return E_UNEXPECTED;
    if (wStreamNum != kFileLevel) return E_NOTIMPL;
    const TAsfAttribute* a = FHeader.At(wIndex);
    if (!a || !pwNameLen || !pdwDataLength) return E_INVALIDARG;
    const auto nameLength = static_cast<WORD>(a->Name.size() + 1);
    const auto valueLength = static_cast<DWORD>(a->Value.size());
    // A null buffer counts as fitting, which makes the call a size query. Both checks use the
    // caller's sizes before these are overwritten, and the needed sizes are returned even on
    // failure: a 10-byte value with room for 4 gives E_INVALIDARG and a length of 10.
    const bool nameFits = !pwszName || *pwNameLen >= nameLength;
    const bool valueFits = !pValue || *pdwDataLength >= valueLength;
    *pwNameLen = nameLength;
    *pdwDataLength = valueLength;
    if (!nameFits || !valueFits) return E_INVALIDARG;
    if (pwszName) {
      std::memcpy(pwszName, a->Name.utf16(), sizeof(char16_t) * (nameLength - 1));
      pwszName[nameLength - 1] = 0;
    }
    if (pValue) std::memcpy(pValue, a->Value.constData(), valueLength);
    if (pType) *pType = a->Type;
    if (pwLangIndex) *pwLangIndex = a->Language;
    return S_OK;
  }

  HRESULT DeleteAttribute(WORD wStreamNum, WORD wIndex) override {
    if (!FFile) return E_UNEXPECTED;
    if (wStreamNum != kFileLevel) return E_NOTIMPL;
    return FHeader.Delete(wIndex);
  }

  HRESULT AddAttribute(WORD wStreamNum, const char16_t* pszName, WORD* pwIndex, WMT_ATTR_DATATYPE Type,
                       WORD wLangIndex, const BYTE* pValue, DWORD dwLength) override {
    if (!FFile) return E_UNEXPECTED;
    if (wStreamNum != kFileLevel) return E_NOTIMPL;
    if (!pszName || (!pValue && dwLength > 0) || dwLength > static_cast<DWORD>(TAsfHeader::kMaxHeaderSize))
      return E_INVALIDARG;
    // Keeps the new index within a WORD: at 65534 listed attributes one more is accepted, at 65535
    // none.
    if (FHeader.Count() >= kMaxListed) return E_FAIL;
    return Guarded([&] {
      int index = -1;
      const QByteArray value(reinterpret_cast<const char*>(pValue), static_cast<qsizetype>(dwLength));
      const HRESULT hr = FHeader.Add(QString::fromUtf16(pszName), Type, wLangIndex, value, &index);
      if (SUCCEEDED(hr) && pwIndex) *pwIndex = static_cast<WORD>(index);
      return hr;
    });
  }

 private:
  HRESULT DoOpen(const char16_t* pwszFilename) {
    // Closing first means that a failed Open leaves the editor closed, not on the previous file.
    Close();
    if (!pwszFilename) return E_INVALIDARG;
    const QString name = QString::fromUtf16(pwszFilename);
    auto file = TFileStream::Open(name, QIODevice::ReadOnly);
    // Our own writers hold the lock exclusively while they replace the file.
    if (!file || !TryLockFile(file->File().handle(), false)) return E_FAIL;
    QByteArray bytes;
    if (!ReadHeader(*file, bytes) || !FHeader.Parse(bytes, file->Size())) {
      // Drops whatever Parse took in before it failed.
      FHeader = TAsfHeader{};
      return E_FAIL;
    }
    // The members are set only after every check has passed, FFile last because it marks the
    // editor as open.
    FFileName = name;
    FHeaderBytes = bytes;
    FFile = std::move(file);
    return S_OK;
  }

  static bool ReadHeader(TStream& file, QByteArray& bytes) {
    const QByteArray start = file.ReadBytes(TAsfHeader::kMinHeaderSize);
    if (start.size() < TAsfHeader::kMinHeaderSize || start.left(16) != AsfGuid::Header) return false;
    uint64_t size = 0;
    // The size is little-endian at offset 16, so the loop runs from byte 23 down to 16: 1E 02
    // followed by zeros gives 0x021E, or 542.
    for (int i = 8; i-- > 0;) size = (size << 8) | static_cast<unsigned char>(start[16 + i]);
    // Compared unsigned, so a size with its top bit set fails as too large instead of passing as
    // negative.
    if (size < static_cast<uint64_t>(TAsfHeader::kMinHeaderSize) ||
        size > static_cast<uint64_t>(std::min(file.Size(), TAsfHeader::kMaxHeaderSize)))
      return false;
    // Back to the start, because the result must include the 30 bytes already read.
    file.SetPosition(0);
    bytes = file.ReadBytes(static_cast<int64_t>(size));
    return bytes.size() == static_cast<qsizetype>(size);
  }

  HRESULT DoFlush() {
    if (!FFile) return E_UNEXPECTED;
    if (!FHeader.Modified()) return S_OK;
    const HRESULT locked = LockForWriting();
    if (FAILED(locked)) return locked;
    // Someone else's program may have changed the file since Open.
    QByteArray now;
    FFile->SetPosition(0);
    if (!ReadHeader(*FFile, now) || now != FHeaderBytes) return E_FAIL;
    const QByteArray header = FHeader.Build();
    // ReadHeader refuses headers above this limit, so a larger one could not be opened again.
    if (header.size() > TAsfHeader::kMaxHeaderSize) return E_INVALIDARG;
    const QString target = ResolveTarget(FFileName);
    TReplaceFile replace(target);
    // Everything behind the old header is copied as it stands: with 1000 bytes and an old header
    // of 400, the 600 from offset 400 on.
    const int64_t tail = FFile->Size() - FHeader.OldHeaderSize();
    FFile->SetPosition(FHeader.OldHeaderSize());
    // The chain stops at the first failure, so Commit runs only when header and tail are
    // completely written.
    if (!replace.Open() || !replace.Write(header) || (tail > 0 && !replace.Stream().CopyFrom(*FFile, tail)) ||
        !replace.Commit())
      return E_FAIL;
    // The editor goes on with the file as it is now.
    const QString name = FFileName;
    // FFile still refers to the replaced file, hence the reopening. The local copy of the name
    // keeps the buffer alive while DoOpen sets FFileName.
    DoOpen(reinterpret_cast<const char16_t*>(name.utf16()));
    return S_OK;
  }

  // Trades the shared lock for an exclusive one on a descriptor open for
  // writing (a lock for writing needs one).
  HRESULT LockForWriting() {
    auto writable = TFileStream::Open(FFileName, QIODevice::ReadWrite);
    if (!writable) return E_ACCESSDENIED;
    // The old descriptor goes first, so that its shared lock cannot stand against the exclusive
    // one.
    FFile.reset();
    if (!TryLockFile(writable->File().handle(), true)) {
      // Falls back to a shared lock, with the edits still in FHeader. If that fails too, FFile
      // stays null and the editor counts as closed.
      FFile = TFileStream::Open(FFileName, QIODevice::ReadOnly);
      if (FFile && !TryLockFile(FFile->File().handle(), false)) FFile.reset();
      return E_ACCESSDENIED;
    }
    FFile = std::move(writable);
    return S_OK;
  }

  // The count is updated even when the room is too small: three matches with room for two give
  // E_INVALIDARG, a count of 3 and no indices. No match at all is a success with count 0.
  HRESULT Indices(const QString& name, const WORD* language, WORD* indices, WORD* count) {
    std::vector<WORD> found;
    for (int i = 0; i < FHeader.Count(); ++i) {
      const TAsfAttribute* a = FHeader.At(i);
      if (a->Name == name && (!language || a->Language == *language)) found.push_back(static_cast<WORD>(i));
    }
    const bool fits = !indices || *count >= found.size();
    *count = static_cast<WORD>(found.size());
    if (!fits) return E_INVALIDARG;
    if (indices) std::copy(found.begin(), found.end(), indices);
    return S_OK;
  }

  QString FFileName;
  std::unique_ptr<TFileStream> FFile;  // open from Open to Close, holding a shared lock
  QByteArray FHeaderBytes;             // the header as read by Open
  TAsfHeader FHeader;
};

}  // namespace

HMODULE WMFLoadLibrary(const char16_t* lpLibFileName) {
  if (!gAvailable || !lpLibFileName) return nullptr;
  // The whole string must match apart from case, so a name with a folder in front is not found.
  if (QString::fromUtf16(lpLibFileName).compare(QLatin1String("WMVCORE.DLL"), Qt::CaseInsensitive) != 0)
    return nullptr;
  return &kModule;
}

FARPROC WMFGetProcAddress(HMODULE hModule, const char* lpProcName) {
  if (hModule != &kModule || !lpProcName || std::strcmp(lpProcName, "WMCreateEditor") != 0) return nullptr;
  // The caller must cast this back to TWMCreateEditor before calling it.
  return reinterpret_cast<FARPROC>(&WMCreateEditor);
}

// The module is a static object, so there is nothing to release.
void WMFFreeLibrary(HMODULE) {}

void WMFSetRuntimeAvailable(bool Available) { gAvailable = Available; }

HRESULT WMCreateEditor(std::shared_ptr<IWMMetadataEditor>* ppEditor) {
  if (!ppEditor) return E_INVALIDARG;
  return Guarded([&] {
    *ppEditor = std::make_shared<TMetadataEditor>();
    return S_OK;
  });
}
