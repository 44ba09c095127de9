#pragma once
// Stand-in for the media runtime's metadata editor: file-level attributes of
// ASF files (WMA, WMV), read from and written to the ASF header objects by
// our own code.  Results follow the COM convention: negative means failure.
//
// Contract the tag library relies on:
// - Open parses only the header; for a file that is missing, not ASF or
//   damaged, Open fails and so does every attribute call after it
//   (GetAttributeCountEx included), so a prober can move on.
// - Attribute calls work on stream 0 (the file-level attributes); the list
//   holds first the read-only attributes the editor derives from the header,
//   then the stored ones: Content Description, Extended Content Description,
//   Metadata and Metadata Library (stream 0), in file order.
// - Values are handed over as WMT_ATTR_DATATYPE: strings as UTF-16LE with a
//   terminating zero, BOOL always 4 bytes, "WM/Picture" in the packed
//   picture form (offsets, not addresses, in its three link fields).
// - Nothing reaches the disk before Flush; Close without Flush discards the
//   edits.  Flush writes the whole file anew beside the target and renames
//   it over the target, so a failure leaves the file as it was.
// - Objects and records that are not edited (those of other streams among
//   them, and stored attributes the editor cannot decode) are kept byte for
//   byte.

#include <QString>
#include <cstdint>
#include <memory>

using HRESULT = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using QWORD = uint64_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// AddAttribute or DeleteAttribute on an attribute the editor derives itself.
inline constexpr HRESULT WMF_E_ATTRIBUTE_READ_ONLY = E_ACCESSDENIED;

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The attribute data types; 7 is never stored (it marks "no value yet" for
// callers that keep their own attribute lists).
enum WMT_ATTR_DATATYPE : int32_t {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
  WMT_TYPE_UNKNOWN = 7,
};

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);

// "{15CC68E3-27CC-4ECD-B222-3F5D02D80BD5}"
extern const GUID IID_IWMHeaderInfo3;

class IWMMetadataEditor {
 public:
  virtual ~IWMMetadataEditor() = default;
  virtual HRESULT Open(const char16_t* pwszFilename) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Flush() = 0;
  // On success ppvObject shares ownership of the editor and points at the
  // interface asked for (static_pointer_cast it to that interface).
  virtual HRESULT QueryInterface(const GUID& riid, std::shared_ptr<void>& ppvObject) = 0;
};

class IWMHeaderInfo {
 public:
  virtual ~IWMHeaderInfo() = default;
};

class IWMHeaderInfo2 : public IWMHeaderInfo {};

class IWMHeaderInfo3 : public IWMHeaderInfo2 {
 public:
  virtual HRESULT GetAttributeCountEx(WORD wStreamNum, WORD* pcAttributes) = 0;
  // Stream 0xFFFF: any stream; pwLangIndex null: any language.  With
  // pwIndices null only *pwCount is set; otherwise *pwCount gives the room.
  virtual HRESULT GetAttributeIndices(WORD wStreamNum, const char16_t* pwszName, const WORD* pwLangIndex,
                                      WORD* pwIndices, WORD* pwCount) = 0;
  // With null buffers: the name length in UTF-16 units (terminator included)
  // and the value length in bytes; with buffers of at least those sizes:
  // the name, the value, its type and language.
  virtual HRESULT GetAttributeByIndexEx(WORD wStreamNum, WORD wIndex, char16_t* pwszName, WORD* pwNameLen,
                                        WMT_ATTR_DATATYPE* pType, WORD* pwLangIndex, BYTE* pValue,
                                        DWORD* pdwDataLength) = 0;
  virtual HRESULT DeleteAttribute(WORD wStreamNum, WORD wIndex) = 0;
  // Strings arrive without their terminating zero (2 bytes per character).
  virtual HRESULT AddAttribute(WORD wStreamNum, const char16_t* pszName, WORD* pwIndex, WMT_ATTR_DATATYPE Type,
                               WORD wLangIndex, const BYTE* pValue, DWORD dwLength) = 0;
};

using TWMCreateEditor = HRESULT (*)(std::shared_ptr<IWMMetadataEditor>* ppEditor);

// The runtime module.  The entry point "WMCreateEditor" is looked up by name.
using HMODULE = const struct TWMFModule*;
using FARPROC = void (*)();
HMODULE WMFLoadLibrary(const char16_t* lpLibFileName);  // "WMVCORE.DLL"; null when unavailable
FARPROC WMFGetProcAddress(HMODULE hModule, const char* lpProcName);
void WMFFreeLibrary(HMODULE hModule);

// Test seam: makes the module unavailable to later loads.
void WMFSetRuntimeAvailable(bool Available);

HRESULT WMCreateEditor(std::shared_ptr<IWMMetadataEditor>* ppEditor);
