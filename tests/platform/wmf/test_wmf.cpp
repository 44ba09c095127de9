// The metadata editor's contract, on ffmpeg and mutagen files.

#include "platform/core/SafeFile.h"
#include "platform/wmf/AsfHeader.h"
#include "platform/wmf/WMFRuntime.h"

#include "containers/test_wma_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

using namespace wavwma;

namespace {

const TWmaFixtures& F() { return Checked(WmaFixtures()); }

// Opens an editor on a path and keeps the result of Open instead of asserting it, so tests can
// also drive an editor whose Open failed. The destructor closes without Flush, which drops pending
// edits; a test that wants them on disk must flush first.
struct TEditor {
  std::shared_ptr<IWMMetadataEditor> Editor;
  std::shared_ptr<IWMHeaderInfo3> Info;
  HRESULT Opened = E_FAIL;

  explicit TEditor(const QString& path) {
    EXPECT_EQ(WMCreateEditor(&Editor), S_OK);
    Opened = Editor->Open(reinterpret_cast<const char16_t*>(path.utf16()));
    std::shared_ptr<void> object;
    EXPECT_EQ(Editor->QueryInterface(IID_IWMHeaderInfo3, object), S_OK);
    // QueryInterface hands out an untyped shared pointer; the cast gives it the type asked for by
    // the IID and shares ownership with Editor.
    Info = std::static_pointer_cast<IWMHeaderInfo3>(object);
  }
  ~TEditor() { Editor->Close(); }

  // A failed call gives -1, so it cannot be mistaken for a header without attributes.
  int Count() {
    WORD n = 0;
    return SUCCEEDED(Info->GetAttributeCountEx(0, &n)) ? n : -1;
  }
  // The length passed in is the room in characters, terminator included. The buffer starts zeroed,
  // so a call that writes nothing gives an empty name.
  QString Name(WORD i) {
    char16_t name[256] = {};
    WORD nameLength = 256;
    DWORD valueLength = 0;
    Info->GetAttributeByIndexEx(0, i, name, &nameLength, nullptr, nullptr, nullptr, &valueLength);
    return QString::fromUtf16(name);
  }
  // The value goes in as raw bytes with its size in bytes. Nothing is appended, so a terminator is
  // there only if the caller supplies one.
  HRESULT Add(const QString& name, WMT_ATTR_DATATYPE type, const QByteArray& value, WORD language = 0) {
    return Info->AddAttribute(0, reinterpret_cast<const char16_t*>(name.utf16()), nullptr, type, language,
                              reinterpret_cast<const BYTE*>(value.constData()), static_cast<DWORD>(value.size()));
  }
};

// Two bytes per UTF-16 unit, low byte first, then a zero unit: "x" becomes 78 00 00 00. Tests cut
// the last two bytes off with left() to pass a string without its terminator.
QByteArray Utf16z(const QString& s) {
  QByteArray out;
  for (QChar c : s) out += LEBytes(c.unicode(), 2);
  return out + QByteArray(2, '\0');
}

QString Copy(const QTemporaryDir& dir, const QString& from, const QString& name) {
  const QString to = dir.filePath(name);
  EXPECT_TRUE(CopyFile(from, to));
  return to;
}

// An ASF file starts with a 16-byte object GUID followed by the 8-byte size of the header object.
// That size counts from the start of the file, so the result includes these 24 bytes.
QByteArray Header(const QByteArray& file) { return file.left(static_cast<qsizetype>(LE(file, 16, 8))); }

}  // namespace

TEST(WMFEditor, EveryCallFailsWhenTheFileIsNotASF) {
  for (const QString& path : {F().Wav, F().Mp3, F().Random, F().Truncated, QString("/nonexistent/x.wma")}) {
    TEditor e(path);
    // Failure codes are negative as an HRESULT, so this accepts any failure without fixing which
    // one.
    EXPECT_LT(e.Opened, 0) << path.toStdString();
    WORD n = 7;
    EXPECT_LT(e.Info->GetAttributeCountEx(0, &n), 0);
    EXPECT_LT(e.Add("Title", WMT_TYPE_STRING, "a\0", 0), 0);
    EXPECT_LT(e.Info->DeleteAttribute(0, 0), 0);
    EXPECT_LT(e.Editor->Flush(), 0);
  }
  EXPECT_EQ(WMFGetProcAddress(WMFLoadLibrary(u"wmvcore.dll"), "WMCreateEditor"), reinterpret_cast<FARPROC>(&WMCreateEditor));
  EXPECT_EQ(WMFGetProcAddress(WMFLoadLibrary(u"WMVCORE.DLL"), "Other"), nullptr);
  EXPECT_EQ(WMFLoadLibrary(u"other.dll"), nullptr);
}

TEST(WMFEditor, DerivedAttributesComeFirstAndAreReadOnly) {
  TEditor e(F().Plain);
  ASSERT_EQ(e.Opened, S_OK);
  // Index 14 is read below, so at least 15 attributes must be there.
  ASSERT_GT(e.Count(), 14);
  EXPECT_EQ(e.Name(0), "Duration");
  EXPECT_EQ(e.Name(14), "Title");  // then the Content Description
  EXPECT_EQ(e.Info->DeleteAttribute(0, 0), WMF_E_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(e.Add("FileSize", WMT_TYPE_QWORD, QByteArray(8, '\0')), WMF_E_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(e.Name(0), "Duration");

  // Two calls: lengths first, then buffers of those sizes; a short buffer is refused.
  WORD nameLength = 0;
  DWORD valueLength = 0;
  WMT_ATTR_DATATYPE type = WMT_TYPE_UNKNOWN;
  ASSERT_EQ(e.Info->GetAttributeByIndexEx(0, 14, nullptr, &nameLength, &type, nullptr, nullptr, &valueLength), S_OK);
  // Name lengths count characters and value lengths count bytes: "Title" is 5 + 1 = 6 characters,
  // while "Wma Title" is (9 + 1) * 2 = 20 bytes.
  EXPECT_EQ(nameLength, 6);
  EXPECT_EQ(type, WMT_TYPE_STRING);
  EXPECT_EQ(valueLength, 20u);  // "Wma Title" and its terminator
  QByteArray value(static_cast<qsizetype>(valueLength), 'x');
  char16_t name[6];
  // A variable of its own, so that the refused call cannot disturb the 20 in valueLength, which
  // the next call needs.
  DWORD shortLength = 4;
  EXPECT_EQ(e.Info->GetAttributeByIndexEx(0, 14, name, &nameLength, &type, nullptr,
                                          reinterpret_cast<BYTE*>(value.data()), &shortLength),
            E_INVALIDARG);
  ASSERT_EQ(e.Info->GetAttributeByIndexEx(0, 14, name, &nameLength, &type, nullptr,
                                          reinterpret_cast<BYTE*>(value.data()), &valueLength),
            S_OK);
  EXPECT_EQ(value, Utf16z("Wma Title"));
  WORD count = 0;
  EXPECT_EQ(e.Info->GetAttributeIndices(0xFFFF, u"Title", nullptr, nullptr, &count), S_OK);
  EXPECT_EQ(count, 1);
  WORD index = 0;
  // The count found by the first call now states the room in the index array, here one entry.
  EXPECT_EQ(e.Info->GetAttributeIndices(0xFFFF, u"Title", nullptr, &index, &count), S_OK);
  EXPECT_EQ(index, 14);
}

TEST(WMFEditor, NothingReachesTheDiskBeforeFlush) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Plain, "a.wma");
  const QByteArray original = ReadAll(path);
  {
    TEditor e(path);
    ASSERT_EQ(e.Opened, S_OK);
    // Deleting moves the later attributes down, so the loop runs from the end to keep the indices
    // still to come valid. Read-only attributes refuse, and their result is ignored.
    for (int i = e.Count() - 1; i >= 0; --i) e.Info->DeleteAttribute(0, static_cast<WORD>(i));
    ASSERT_EQ(e.Add("Title", WMT_TYPE_STRING, Utf16z("x").left(2)), S_OK);
    EXPECT_EQ(ReadAll(path), original);
  }  // closed without Flush: the edits are gone
  EXPECT_EQ(ReadAll(path), original);
  // The folder must hold no temporary or backup file either.
  EXPECT_EQ(Entries(dir.path()), QStringList({"a.wma"}));
  TEditor e(path);
  ASSERT_EQ(e.Add("WM/New", WMT_TYPE_STRING, Utf16z("y").left(2)), S_OK);
  ASSERT_EQ(e.Editor->Flush(), S_OK);
  EXPECT_NE(ReadAll(path), original);
  EXPECT_EQ(e.Name(static_cast<WORD>(e.Count() - 1)), "WM/New");  // the editor goes on with the new file
}

TEST(WMFEditor, PlacementAndStoredTypeCodes) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Plain, "types.wma");
  TEditor e(path);
  ASSERT_EQ(e.Opened, S_OK);
  const QByteArray one = LEBytes(1, 4);
  ASSERT_EQ(e.Add("WM/Flag", WMT_TYPE_BOOL, one), S_OK);        // Extended Content: 4 bytes
  ASSERT_EQ(e.Add("WM/Flag", WMT_TYPE_BOOL, one), S_OK);        // duplicate: Library, 2 bytes
  ASSERT_EQ(e.Add("WM/Fr", WMT_TYPE_STRING, Utf16z("oui").left(6), 2), S_OK);  // language 2: Library
  ASSERT_EQ(e.Add("WM/Id", WMT_TYPE_GUID, QByteArray(16, '\x42')), S_OK);        // GUID: Library
  ASSERT_EQ(e.Add("WM/Dw", WMT_TYPE_DWORD, LEBytes(0xA1B2C3D4, 4)), S_OK);
  // A DWORD needs 4 bytes and gets 2 here. The next line fails for a similar reason: 3 bytes
  // cannot be whole UTF-16 units.
  EXPECT_EQ(e.Add("WM/Dw", WMT_TYPE_DWORD, LEBytes(1, 2)), E_INVALIDARG);  // width checked
  EXPECT_EQ(e.Add("WM/Odd", WMT_TYPE_STRING, QByteArray("abc")), E_INVALIDARG);
  EXPECT_EQ(e.Add("WM/Picture", WMT_TYPE_BINARY, QByteArray(16, '\0')), E_INVALIDARG);  // not a picture
  WORD count = 0;
  ASSERT_EQ(e.Info->GetAttributeIndices(0, u"WM/Flag", nullptr, nullptr, &count), S_OK);
  // One count covers both places, the Extended Content entry and the Library duplicate.
  EXPECT_EQ(count, 2);
  const WORD language = 2;
  ASSERT_EQ(e.Info->GetAttributeIndices(0, u"WM/Fr", &language, nullptr, &count), S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(e.Editor->Flush(), S_OK);

  const QByteArray header = Header(ReadAll(path));
  const QByteArray name = Utf16z("WM/Flag");
  // Extended Content descriptor: name length, name, type 2, length 4, value.
  EXPECT_TRUE(header.contains(LEBytes(name.size(), 2) + name + LEBytes(2, 2) + LEBytes(4, 2) + one));
  // Library record: language, stream, name length, type 2, length 2, name, value.
  EXPECT_TRUE(header.contains(LEBytes(0, 4) + LEBytes(name.size(), 2) + LEBytes(2, 2) + LEBytes(2, 4) + name + LEBytes(1, 2)));
  // Only the start of the record is looked for: language 2, stream 0, name length (5 + 1) * 2 = 12
  // and type 0 for a string.
  EXPECT_TRUE(header.contains(LEBytes(2, 2) + LEBytes(0, 2) + LEBytes(Utf16z("WM/Fr").size(), 2) + LEBytes(0, 2)));

  int flags = 0;
  // Mutagen reads the file independently, so a mistake shared by the editor's own reading and
  // writing would still show.
  for (const QJsonValue& v : MutagenAttributes(path)) {
    const QJsonObject o = v.toObject();
    const QString n = o.value("name").toString();
    if (n == "WM/Flag") {
      ++flags;
      EXPECT_EQ(o.value("type").toString(), "ASFBoolAttribute");
      EXPECT_EQ(o.value("value").toInt(), 1);
    }
    if (n == "WM/Fr") {
      EXPECT_EQ(o.value("lang").toInt(), 2);
    } else if (n == "WM/Id") {
      EXPECT_EQ(o.value("value").toString(), QString(QByteArray(16, '\x42').toHex()));
    } else if (n == "WM/Dw") {
      // The value is 2712847316, above the largest signed 32-bit number, so it is read with
      // toInteger, which returns 64 bits.
      EXPECT_EQ(o.value("value").toInteger(), 0xA1B2C3D4);
    }
  }
  EXPECT_EQ(flags, 2);
  // Read back, both BOOLs are 4 bytes again.
  TEditor back(path);
  ASSERT_EQ(back.Info->GetAttributeIndices(0, u"WM/Flag", nullptr, nullptr, &count), S_OK);
  std::vector<WORD> indices(count);
  ASSERT_EQ(back.Info->GetAttributeIndices(0, u"WM/Flag", nullptr, indices.data(), &count), S_OK);
  for (WORD i : indices) {
    WORD nameLength = 0;
    DWORD valueLength = 0;
    back.Info->GetAttributeByIndexEx(0, i, nullptr, &nameLength, nullptr, nullptr, nullptr, &valueLength);
    // The Library copy takes 2 bytes on disk and must be widened, so callers see one width
    // wherever the flag is stored.
    EXPECT_EQ(valueLength, 4u);
  }
}

TEST(WMFEditor, RecordsItDoesNotEditAreKeptByteForByte) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Full, "keep.wma");
  // A picture mutagen stores without checking, which the editor cannot decode.
  ASSERT_EQ(Python(R"PY(
import sys
from mutagen.asf import ASF, ASFByteArrayAttribute
f = ASF(sys.argv[1])
f.tags.append(("WM/Picture", ASFByteArrayAttribute(b"\x03\xff\xff\x00\x00broken")))
f.save()
)PY", {path}).ExitCode, 0);
  const QByteArray before = ReadAll(path);
  const QByteArray stream1 = Utf16z("WM/PerStream");
  const qsizetype at = Header(before).indexOf(stream1);
  // The record's fixed fields fill the 12 bytes before its name: language, stream, name length and
  // type with 2 each, value length with 4. The check also catches the -1 of a name that was not
  // found.
  ASSERT_GT(at, 12);
  const QByteArray record = before.mid(at - 12, 12 + stream1.size() + Utf16z("stream one").size());
  // The literal is split because "\x00b" would read the b as another hex digit. The length, 5 + 6
  // = 11, is given because the bytes contain zeros.
  const QByteArray broken = QByteArray("\x03\xff\xff\x00\x00" "broken", 11);
  ASSERT_TRUE(Header(before).contains(broken));
  {
    TEditor e(path);
    ASSERT_EQ(e.Opened, S_OK);
    for (int i = e.Count() - 1; i >= 0; --i) e.Info->DeleteAttribute(0, static_cast<WORD>(i));
    ASSERT_EQ(e.Add("Title", WMT_TYPE_STRING, Utf16z("only").left(8)), S_OK);
    ASSERT_EQ(e.Editor->Flush(), S_OK);
  }
  const QByteArray after = ReadAll(path);
  EXPECT_TRUE(Header(after).contains(record));
  EXPECT_TRUE(Header(after).contains(broken));
  // Each file is cut at its own header size, since the edits may change the header's length;
  // everything behind it must be the same.
  EXPECT_EQ(after.mid(Header(after).size()), before.mid(Header(before).size()));
}

TEST(WMFEditor, FlushRefusesAFileChangedOrLockedByOthers) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Plain, "other.wma");
  {
    TEditor e(path);
    ASSERT_EQ(e.Add("WM/X", WMT_TYPE_STRING, Utf16z("x").left(2)), S_OK);
    // Another program rewrites the header meanwhile.
    QByteArray changed = ReadAll(path);
    // Flipping bits in one byte leaves the file size as it was, so a comparison of sizes alone
    // could not notice the change.
    changed[200] = static_cast<char>(changed[200] ^ 0x55);
    ASSERT_TRUE(WriteAll(path, changed));
    EXPECT_EQ(e.Editor->Flush(), E_FAIL);
    // The refused Flush must leave the other program's bytes in place.
    EXPECT_EQ(ReadAll(path), changed);
  }
  // Starts again from an unchanged file, so that the next refusal can only come from the second
  // editor.
  ASSERT_TRUE(CopyFile(F().Plain, path));
  TEditor e(path);
  ASSERT_EQ(e.Add("WM/X", WMT_TYPE_STRING, Utf16z("x").left(2)), S_OK);
  TEditor reader(path);  // a second editor of ours holds the file open
  EXPECT_EQ(e.Editor->Flush(), E_ACCESSDENIED);
  // The reader's destructor closes again later, so Close has to bear a second call. The same
  // editor then flushes with success: a refusal is not final.
  reader.Editor->Close();
  EXPECT_EQ(e.Editor->Flush(), S_OK);
}

TEST(WMFHeader, BuildParsesBackAndRespectsWordLimits) {
  TAsfHeader h;
  const QByteArray file = ReadAll(F().Full);
  ASSERT_TRUE(h.Parse(Header(file), file.size()));
  const int n = h.Count();
  // 70000 bytes do not fit the 16-bit value length of an Extended Content descriptor (65535 at
  // most), so the attribute must go to the Library, whose length field has 32 bits.
  ASSERT_EQ(h.Add("WM/Big", WMT_TYPE_BINARY, 0, QByteArray(70000, 'b'), nullptr), S_OK);
  TAsfHeader back;
  const QByteArray built = h.Build();
  ASSERT_TRUE(back.Parse(built, h.NewFileSize(built)));
  ASSERT_EQ(back.Count(), n + 1);
  // This derived value must give the size of the file with the rebuilt header, not the size that
  // was parsed; the loop below skips it for that reason.
  EXPECT_EQ(static_cast<int64_t>(LE(back.At(2)->Value, 0, 8)), h.NewFileSize(built));  // "FileSize"
  for (int i = 0; i < back.Count(); ++i) {
    EXPECT_EQ(back.At(i)->Name, h.At(i)->Name);
    if (back.At(i)->Name == "FileSize") continue;
    EXPECT_EQ(back.At(i)->Value, h.At(i)->Value) << back.At(i)->Name.toStdString();
  }
  EXPECT_EQ(back.At(n)->Place, TAsfPlace::MetadataLibrary);
  // 40000 characters take 80000 bytes, more than a 16-bit name length can hold, and the Library
  // has no wider field for names.
  EXPECT_EQ(h.Add(QString(40000, 'n'), WMT_TYPE_STRING, 0, QByteArray(2, '\0'), nullptr), E_INVALIDARG);
  EXPECT_EQ(h.Add("", WMT_TYPE_STRING, 0, QByteArray(2, '\0'), nullptr), E_INVALIDARG);
  EXPECT_EQ(h.Add("WM/T", WMT_TYPE_UNKNOWN, 0, QByteArray(2, '\0'), nullptr), E_INVALIDARG);
  // With its last byte gone, the header is shorter than the size it declares and must be refused.
  EXPECT_FALSE(back.Parse(built.left(built.size() - 1), file.size()));
}
