#include "containers/WMATagLibrary.h"

#include "platform/core/SafeFile.h"
#include "test_fault_saves.h"
#include "platform/wmf/AsfHeader.h"
#include "test_wma_fixtures.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

using namespace wavwma;

namespace {

const TWmaFixtures& F() { return Checked(WmaFixtures()); }

const QStringList kDerived = {"Duration",  "Bitrate",  "FileSize", "Seekable",  "Broadcast",
                              "HasAudio",  "HasVideo", "HasImage", "HasScript", "HasFileTransferStream",
                              "HasArbitraryDataStream", "HasAttachedImages", "Is_Protected", "WM/ContainerFormat"};

QString MutagenType(WMT_ATTR_DATATYPE t) {
  switch (t) {
    case WMT_TYPE_STRING: return "ASFUnicodeAttribute";
    case WMT_TYPE_BINARY: return "ASFByteArrayAttribute";
    case WMT_TYPE_BOOL: return "ASFBoolAttribute";
    case WMT_TYPE_DWORD: return "ASFDWordAttribute";
    case WMT_TYPE_QWORD: return "ASFQWordAttribute";
    case WMT_TYPE_WORD: return "ASFWordAttribute";
    case WMT_TYPE_GUID: return "ASFGUIDAttribute";
    default: return "unknown";
  }
}

QJsonValue FrameValue(TWMATag& tag, int i) {
  const TWMATagFrame& f = *tag.Frames[static_cast<size_t>(i)];
  switch (f.Format) {
    case WMT_TYPE_STRING: return f.GetAsText();
    case WMT_TYPE_BOOL: return f.GetAsInteger() != 0 ? 1 : 0;
    case WMT_TYPE_DWORD:
    case WMT_TYPE_QWORD:
    case WMT_TYPE_WORD: return static_cast<qint64>(f.GetAsInteger());
    default: break;
  }
  if (f.IsCoverArt()) {
    TMemoryStream data;
    QString mime, desc;
    uint8_t type = 0;
    if (!tag.GetCoverArtFromFrame(i, data, mime, type, desc)) return "unreadable picture";
    return QJsonObject{{"ptype", type}, {"mime", mime}, {"desc", desc}, {"data", QString(data.Data().toHex())}};
  }
  return QString(f.Stream.Data().toHex());
}

QString Key(const QString& name, const QString& type, const QJsonValue& value) {
  return QString::fromUtf8(QJsonDocument(QJsonObject{{"n", name}, {"t", type}, {"v", value}}).toJson(QJsonDocument::Compact));
}

// Stored attributes of stream 0, as a sorted list (the order of objects differs between writers).
QStringList Ours(TWMATag& tag) {
  QStringList out;
  for (int i = 0; i < tag.Count(); ++i) {
    const TWMATagFrame& f = *tag.Frames[static_cast<size_t>(i)];
    if (!kDerived.contains(f.Name)) out << Key(f.Name, MutagenType(f.Format), FrameValue(tag, i));
  }
  out.sort();
  return out;
}

QStringList Mutagen(const QString& path) {
  QStringList out;
  for (const QJsonValue& v : MutagenAttributes(path)) {
    const QJsonObject o = v.toObject();
    if (o.value("stream").toInt() == 0) out << Key(o.value("name").toString(), o.value("type").toString(), o.value("value"));
  }
  out.sort();
  return out;
}

QString Copy(const QTemporaryDir& dir, const QString& from, const QString& name) {
  const QString to = dir.filePath(name);
  EXPECT_TRUE(CopyFile(from, to));
  return to;
}

qsizetype HeaderSize(const QByteArray& file) { return static_cast<qsizetype>(LE(file, 16, 8)); }


}  // namespace

// --------------------------------------------------------------- reading

TEST(WMARead, AttributesMatchMutagen) {
  for (const QString& path : {F().Plain, F().Full}) {
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0) << path.toStdString();
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.FileName, "");  // cleared by the load, as the tag reader expects nothing else
    const QStringList mutagen = Mutagen(path);
    ASSERT_GE(mutagen.size(), 5);
    EXPECT_EQ(Ours(tag), mutagen) << path.toStdString();
  }
}

TEST(WMARead, WhatTheTagReaderAsksFor) {
  TWMATag tag;
  ASSERT_EQ(tag.LoadFromFile(F().Full), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText("tItLe"), "Wma Title");
  EXPECT_EQ(tag.ReadFrameByNameAsText("Author"), "Main Author");  // the Content Description comes first
  EXPECT_EQ(tag.ReadFrameByNameAsText("WM/AlbumTitle"), "Wma Album");
  EXPECT_EQ(tag.ReadFrameByNameAsText("WM/TrackNumber"), "7");
  EXPECT_EQ(tag.ReadFrameByNameAsText("WM/Picture"), "0");
  EXPECT_EQ(tag.ReadFrameByNameAsText("WM/Nothing"), "");
  EXPECT_EQ(tag.CoverArtCount(), 2);
  EXPECT_EQ(tag.GetAttribIndex("Title"), -1);  // no editor held outside a load or a save

  struct {
    QByteArray Data;
    const char* Mime;
    uint8_t Type;
    const char* Description;
  } expected[] = {{F().SmallPicture, "image/png", 3, "front"}, {F().BigPicture, "image/jpeg", 4, "back cover"}};
  int n = 0;
  for (int i = 0; i < tag.Count(); ++i) {
    if (!tag.Frames[static_cast<size_t>(i)]->IsCoverArt()) continue;
    ASSERT_LT(n, 2);
    TMemoryStream data;
    data.WriteBuffer("prefix", 6);  // the picture goes at the stream's position
    QString mime, desc;
    uint8_t type = 0;
    ASSERT_TRUE(tag.GetCoverArtFromFrame(i, data, mime, type, desc));
    EXPECT_EQ(data.Position(), 0);
    EXPECT_EQ(data.Data(), "prefix" + expected[n].Data);
    EXPECT_EQ(mime, expected[n].Mime);
    EXPECT_EQ(type, expected[n].Type);
    EXPECT_EQ(desc, expected[n].Description);
    uint32_t size = 0;
    ASSERT_TRUE(tag.GetCoverArtInfo(i, mime, type, desc, size));
    EXPECT_EQ(size, static_cast<uint32_t>(expected[n].Data.size()));
    ++n;
  }
  EXPECT_EQ(n, 2);
}

TEST(WMARead, DerivedProperties) {
  TWMATag tag;
  ASSERT_EQ(tag.LoadFromFile(F().Full), 0);
  EXPECT_NEAR(tag.Duration() / 1e7, 1.0, 0.05);  // one second of sine; ffprobe adds the preroll
  // "FileSize" is the File Properties field, which mutagen leaves as ffmpeg wrote it.
  TWMATag plain;
  ASSERT_EQ(plain.LoadFromFile(F().Plain), 0);
  EXPECT_EQ(plain.FileSize(), QFileInfo(F().Plain).size());
  EXPECT_TRUE(tag.HasAudio());
  EXPECT_FALSE(tag.HasVideo());
  EXPECT_TRUE(tag.HasAttachedImages());
  EXPECT_TRUE(tag.Seekable());
  EXPECT_FALSE(tag.Broadcast());
  EXPECT_FALSE(tag.IsProtected());
  EXPECT_TRUE(tag.ContainerFormat());
  EXPECT_GT(tag.BitRate(), 0);
}

TEST(WMARead, FilesThatAreNotASF) {
  struct {
    QString Path;
    int Result;
  } cases[] = {{F().Wav, 5}, {F().Mp3, 5}, {F().Random, 5}, {F().Truncated, 5}, {"/nonexistent/a.wma", 1}};
  for (const auto& c : cases) {
    TWMATag tag;
    tag.AddFrame("stale");
    EXPECT_EQ(tag.LoadFromFile(c.Path), c.Result) << c.Path.toStdString();
    EXPECT_FALSE(tag.Loaded);
    if (c.Result == 5) {
      EXPECT_EQ(tag.Count(), 0);
    }
  }
}

// --------------------------------------------------------------- saving

TEST(WMASave, RoundTripThroughMutagenAndFfprobe) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Full, "song.wma");
  const QByteArray before = ReadAll(path);
  const QByteArray audio = DecodedAudioMd5(path);
  TWMATag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // ffmpeg wrote the title twice ("Title" and "title"); ffprobe shows the second.
  for (const auto& f : tag.Frames)
    if (f->Name.toUpper() == "TITLE") f->SetAsText("Nouveau titre");
  tag.SetTextFrameText("wm/albumtitle", "Альбом");
  tag.SetTextFrameText("Description", "");  // deletes it
  tag.SetAsInteger("WM/TrackNumber", 9, WMT_TYPE_DWORD);
  tag.SetAsInteger("WM/Flag", 1, WMT_TYPE_BOOL);
  tag.SetAsInteger("WM/Big", int64_t{1} << 50, WMT_TYPE_QWORD);
  tag.SetAsInteger("WM/Short", 65535, WMT_TYPE_WORD);
  tag.SetListFrameText("WM/List", {"k=v", "a=b"});
  TMemoryStream png(F().SmallPicture);
  ASSERT_GE(tag.AddCoverArtFrame(&png, "image/png", 0, "another"), 0);
  ASSERT_EQ(tag.SaveToFile(path), 0);
  const QStringList expected = Ours(tag);

  // mutagen reads back every stored attribute; the stream-1 attribute is untouched.
  EXPECT_EQ(Mutagen(path), expected);
  bool perStream = false;
  for (const QJsonValue& v : MutagenAttributes(path)) {
    const QJsonObject o = v.toObject();
    if (o.value("name") == "WM/PerStream")
      perStream = o.value("stream").toInt() == 1 && o.value("value").toString() == "stream one";
  }
  EXPECT_TRUE(perStream);
  const QJsonObject tags = FfprobeFormatTags(path);
  EXPECT_EQ(tags.value("title").toString(), "Nouveau titre");
  EXPECT_EQ(tags.value("album").toString(), "Альбом");
  EXPECT_EQ(tags.value("genre").toString(), "Ambient");
  const QJsonArray streams = FfprobeJson(path, "stream=codec_type:stream_disposition=attached_pic").value("streams").toArray();
  EXPECT_TRUE(std::any_of(streams.begin(), streams.end(), [](const QJsonValue& s) {
    return s.toObject().value("disposition").toObject().value("attached_pic").toInt() == 1;
  }));

  // The audio and every object we do not edit are byte for byte the same.
  const QByteArray after = ReadAll(path);
  EXPECT_EQ(after.mid(HeaderSize(after)), before.mid(HeaderSize(before)));
  EXPECT_EQ(DecodedAudioMd5(path), audio);
  const QList<QByteArray> edited = {AsfGuid::ContentDescription, AsfGuid::ExtendedContentDescription,
                                    AsfGuid::HeaderExtension, AsfGuid::Padding, AsfGuid::FileProperties};
  const auto objectsAfter = AsfObjects(after);
  for (const auto& [id, bytes] : AsfObjects(before)) {
    if (edited.contains(id)) continue;
    EXPECT_TRUE(std::any_of(objectsAfter.begin(), objectsAfter.end(), [&](const auto& o) { return o.second == bytes; }));
  }
  for (const auto& [id, bytes] : objectsAfter) {
    if (id == AsfGuid::FileProperties) {
      EXPECT_EQ(LE(bytes, 40, 8), static_cast<uint64_t>(after.size()));
    }
  }

  TWMATag back;
  ASSERT_EQ(back.LoadFromFile(path), 0);
  EXPECT_EQ(Ours(back), expected);
  QStringList list;
  ASSERT_TRUE(back.ReadFrameByNameAsList("WM/List", list));
  EXPECT_EQ(list, QStringList({"k=v", "a=b"}));
  EXPECT_EQ(Entries(dir.path()), QStringList({"song.wma"}));
}

TEST(WMASave, HeaderGrowsByRewriteAndShrinksIntoPadding) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Plain, "grow.wma");
  const QByteArray plain = ReadAll(path);
  TWMATag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  TMemoryStream big(F().BigPicture);
  ASSERT_GE(tag.AddCoverArtFrame(&big, "image/jpeg", 3, "big"), 0);
  ASSERT_EQ(tag.SaveToFile(path), 0);
  const QByteArray grown = ReadAll(path);
  EXPECT_GT(HeaderSize(grown), HeaderSize(plain) + F().BigPicture.size());
  EXPECT_EQ(grown.mid(HeaderSize(grown)), plain.mid(HeaderSize(plain)));
  // Too big for the Extended Content Description: the Library, created for it.
  EXPECT_FALSE(plain.left(HeaderSize(plain)).contains(AsfGuid::MetadataLibrary));
  EXPECT_TRUE(grown.left(HeaderSize(grown)).contains(AsfGuid::MetadataLibrary));
  QJsonObject picture;
  for (const QJsonValue& v : MutagenAttributes(path))
    if (v.toObject().value("name") == "WM/Picture") picture = v.toObject();
  EXPECT_EQ(picture.value("value").toObject().value("data").toString(), QString(F().BigPicture.toHex()));

  ASSERT_EQ(tag.LoadFromFile(path), 0);
  tag.DeleteAllCoverArts();
  ASSERT_EQ(tag.SaveToFile(path), 0);
  const QByteArray shrunk = ReadAll(path);
  EXPECT_EQ(shrunk.size(), grown.size());
  EXPECT_EQ(HeaderSize(shrunk), HeaderSize(grown));
  const auto objects = AsfObjects(shrunk);
  EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const auto& o) {
    return o.first == AsfGuid::Padding && o.second.size() > F().BigPicture.size();
  }));
  EXPECT_EQ(Mutagen(path), Mutagen(F().Plain));
  EXPECT_EQ(DecodedAudioMd5(path), DecodedAudioMd5(F().Plain));
}

TEST(WMASave, InjectedFailuresLeaveTheOriginal) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Full, "fault.wma");
  const QByteArray original = ReadAll(path);
  int faults = 0;
  for (auto op : kFaultOps) {
    for (int k = 1;; ++k) {
      TWMATag tag;
      ASSERT_EQ(tag.LoadFromFile(path), 0);
      tag.SetTextFrameText("Title", "changed");
      TMemoryStream big(F().BigPicture);
      tag.AddCoverArtFrame(&big, "image/jpeg", 3, "grow the header");
      const auto [result, fired] = SaveWithFault(op, k, [&] { return tag.SaveToFile(path); });
      if (!fired) {
        EXPECT_EQ(result, 0);
        ASSERT_TRUE(CopyFile(F().Full, path));
        break;
      }
      ++faults;
      EXPECT_EQ(result, 0xFFFF) << static_cast<int>(op) << " " << k;
      EXPECT_EQ(ReadAll(path), original);
      EXPECT_EQ(Entries(dir.path()), QStringList({"fault.wma"}));
    }
  }
  EXPECT_GE(faults, 3);
}

TEST(WMASave, RefusedAttributeFailsTheSaveAndBadPicturesAreSkipped) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Plain, "refuse.wma");
  const QByteArray original = ReadAll(path);
  TWMATag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  TWMATagFrame* bad = tag.AddFrame("WM/Bad");
  bad->Format = WMT_TYPE_DWORD;
  bad->Stream.Data() = "abc";  // three bytes are no DWORD
  EXPECT_EQ(tag.SaveToFile(path), 0xFFFF);
  EXPECT_EQ(ReadAll(path), original);

  // Pictures that cannot be read are left out; the rest is saved, derived
  // attributes such as "Duration" are refused as expected.
  bad->Delete();
  TWMATagFrame* garbage = tag.AddFrame("WM/Picture");
  garbage->Format = WMT_TYPE_BINARY;
  garbage->Stream.Data() = QByteArray("\0\0\0\0\x03\0\0\0\0\xFF\xFF\0\0", 13);
  tag.AddFrame("WM/Picture")->SetAsText("not binary");
  TMemoryStream png(F().SmallPicture);
  tag.AddCoverArtFrame(&png, "image/png", 3, "good");
  tag.AddFrame("WM/Empty");  // no type, no value: not written
  ASSERT_EQ(tag.SaveToFile(path), 0);
  int pictures = 0;
  for (const QJsonValue& v : MutagenAttributes(path)) {
    const QJsonObject o = v.toObject();
    if (o.value("name") == "WM/Picture") {
      ++pictures;
      EXPECT_EQ(o.value("value").toObject().value("desc").toString(), "good");
    }
    EXPECT_NE(o.value("name").toString(), "Duration");
    EXPECT_NE(o.value("name").toString(), "WM/Empty");
  }
  EXPECT_EQ(pictures, 1);
}

// --------------------------------------------------------------- frames

TEST(WMAFrames, PictureLayout) {
  TWMATag tag;
  TMemoryStream data(QByteArray("PICTURE"));
  const int i = tag.AddCoverArtFrame(&data, "image/jpeg", 3, "");  // ten characters, empty description
  ASSERT_EQ(i, 0);
  const QByteArray v = tag.Frames[0]->Stream.Data();
  EXPECT_EQ(v.size(), 41 + 7);
  EXPECT_EQ(LE(v, 0, 4), 17u);  // offsets within the value
  EXPECT_EQ(v[4], 3);
  EXPECT_EQ(LE(v, 5, 4), 39u);
  EXPECT_EQ(LE(v, 9, 4), 7u);
  EXPECT_EQ(LE(v, 13, 4), 41u);
  EXPECT_EQ(v.mid(17, 20), QByteArray("i\0m\0a\0g\0e\0/\0j\0p\0e\0g\0", 20));
  EXPECT_EQ(v.mid(37, 4), QByteArray(4, '\0'));  // MIME terminator, then the description's at 39
  EXPECT_EQ(v.mid(41), "PICTURE");
  uint8_t type = 0;
  const char *pData = nullptr, *pDesc = nullptr, *pMime = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(tag.GetCoverArtInfoPointer(0, type, pData, size, pDesc, pMime));
  EXPECT_EQ(pMime - v.constData(), 17);
  EXPECT_EQ(pDesc - v.constData(), 39);
  EXPECT_EQ(QByteArray(pData, size), "PICTURE");
  EXPECT_TRUE(tag.ValidatePictureFrame(0));
  EXPECT_FALSE(tag.ValidatePictureFrame(1));
  EXPECT_EQ(tag.AddCoverArtFrame(nullptr, "image/png", 0, "none"), 1);
  uint32_t empty = 99;
  QString mime, desc;
  ASSERT_TRUE(tag.GetCoverArtInfo(1, mime, type, desc, empty));
  EXPECT_EQ(empty, 0u);
}

TEST(WMAFrames, MalformedPicturesAreReadWithinTheirBytes) {
  const QByteArray good = [] {
    TWMATag t;
    TMemoryStream d(QByteArray("DATA"));
    t.AddCoverArtFrame(&d, "image/png", 3, "desc");
    return t.Frames[0]->Stream.Data();
  }();
  QByteArray longer = good;
  longer.replace(9, 4, QByteArray("\x05\0\0\0", 4));  // claims one byte more than it holds
  QByteArray huge = good;
  huge.replace(9, 4, QByteArray("\xFF\xFF\xFF\xFF", 4));
  const QByteArray cases[] = {good.left(16), good.left(30), good.left(good.size() - 5), longer, huge};
  for (const QByteArray& value : cases) {
    TWMATag tag;
    TWMATagFrame* f = tag.AddFrame("WM/Picture");
    f->Format = WMT_TYPE_BINARY;
    f->Stream.Data() = value;
    TMemoryStream out(QByteArray("keep"));
    QString mime = "x", desc = "y";
    uint8_t type = 0;
    EXPECT_FALSE(tag.GetCoverArtFromFrame(0, out, mime, type, desc)) << value.size();
    EXPECT_EQ(out.Data(), "keep");
    EXPECT_EQ(mime, "");
    EXPECT_FALSE(tag.ValidatePictureFrame(0));
  }
}

TEST(WMAFrames, TextIntegerAndListViews) {
  TWMATagFrame f;
  EXPECT_EQ(f.Format, WMT_TYPE_UNKNOWN);
  f.Format = WMT_TYPE_STRING;
  f.Stream.Data() = QByteArray("a\0b\0\0\0c\0\0\0", 10);  // a zero inside and the terminator
  EXPECT_EQ(f.GetAsText(), "abc");
  ASSERT_TRUE(f.SetAsText("Ünï"));
  EXPECT_EQ(f.Stream.Data(), QByteArray("\xDC\0n\0\xEF\0\0\0", 8));

  struct {
    WMT_ATTR_DATATYPE Type;
    int64_t Value;
    QByteArray Bytes;
    int64_t ReadBack;
  } ints[] = {
      {WMT_TYPE_DWORD, 0x1122334455LL, QByteArray("\x55\x44\x33\x22", 4), 0x22334455},
      {WMT_TYPE_BOOL, 1, QByteArray("\x01\0\0\0", 4), 1},
      {WMT_TYPE_QWORD, -2, QByteArray(8, '\xFE').replace(1, 7, QByteArray(7, '\xFF')), -2},
      {WMT_TYPE_WORD, 0x12345, QByteArray("\x45\x23", 2), 0x2345},
  };
  for (const auto& c : ints) {
    ASSERT_TRUE(f.SetAsInteger(c.Value, c.Type));
    EXPECT_EQ(f.Format, c.Type);
    EXPECT_EQ(f.Stream.Data(), c.Bytes);
    EXPECT_EQ(f.GetAsInteger(), c.ReadBack);
    EXPECT_EQ(f.GetAsText(), QString::number(c.ReadBack));
  }
  EXPECT_FALSE(f.SetAsInteger(5, WMT_TYPE_GUID));
  EXPECT_EQ(f.Format, WMT_TYPE_WORD);
  EXPECT_EQ(f.Stream.Size(), 0);

  QStringList list;
  ASSERT_TRUE(f.SetAsList({"a=1", "b=2", "c=  \t", "=x"}));
  EXPECT_EQ(f.Stream.Data().left(12), QByteArray("a\0\r\n1\0\r\nb\0\r\n", 12));
  EXPECT_FALSE(f.Stream.Data().contains(QByteArray(2, '\0')));
  ASSERT_TRUE(f.GetAsList(list));
  EXPECT_EQ(list, QStringList({"a=1", "b=2"}));  // blank names and values are dropped
  f.SetAsInteger(1, WMT_TYPE_DWORD);
  EXPECT_FALSE(f.GetAsList(list));
  EXPECT_TRUE(list.isEmpty());
}

TEST(WMAFrames, NameLookups) {
  TWMATag tag;
  tag.AddFrame("Straße")->SetAsText("street");
  tag.AddFrame("WM/Year")->SetAsInteger(1999, WMT_TYPE_DWORD);
  tag.AddFrame("wm/picture")->SetAsText("not a cover: the name must match exactly");
  EXPECT_EQ(tag.FrameExists("STRAßE"), 0);  // ASCII upper case only
  EXPECT_EQ(tag.FrameExists("STRASSE"), -1);
  EXPECT_EQ(tag.ReadFrameByNameAsText("STRASSE"), "street");  // full Unicode upper case
  EXPECT_EQ(tag.ReadFrameByNameAsText("wm/year"), "1999");
  EXPECT_EQ(tag.ReadAsInteger("WM/YEAR"), 1999);
  EXPECT_EQ(tag.CoverArtCount(), 0);
  EXPECT_FALSE(tag.Frames[2]->IsCoverArt());
  tag.SetTextFrameText("straße", "road");
  EXPECT_EQ(tag.Count(), 3);
  EXPECT_EQ(tag.Frames[0]->GetAsText(), "road");
  tag.SetTextFrameText("STRASSE", "");
  EXPECT_EQ(tag.Count(), 2);
  EXPECT_EQ(tag.Frames[0]->Index, 0);
  EXPECT_EQ(tag.Frames[0]->Name, "WM/Year");
  EXPECT_EQ(tag.CalculateTagSize(), (4 + 2 * 7 + 7) + (2 * 40 + 2 + 2 * 10 + 7));
  TWMATag copy;
  ASSERT_TRUE(copy.Assign(&tag));
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.ReadFrameByNameAsText("WM/Year"), "1999");
  EXPECT_TRUE(tag.DeleteFrameByName("wm/YEAR"));
  EXPECT_FALSE(tag.DeleteFrameByName("nothing"));

  // kbit/s of "Bitrate": divided by 1024, halves to even.
  for (auto [bits, kbit] : {std::pair{128000, 125}, {1536, 2}, {2560, 2}, {3584, 4}}) {
    TWMATag t;
    t.SetAsInteger("Bitrate", bits, WMT_TYPE_DWORD);
    EXPECT_EQ(t.BitRate(), kbit) << bits;
  }
}
