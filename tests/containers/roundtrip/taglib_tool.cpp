// Makes fixtures with TagLib and prints what TagLib reads from a file, one
// "key=value" line each, in TagLib's own order, pictures by size and CRC.
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include <cstring>
#include <iostream>
#include <string>

using namespace TagLib;

namespace {

// True asks for UTF-8; TagLib's default is Latin-1, which cannot hold every character.
std::string Str(const String& s) { return s.to8Bit(true); }

// Stands for binary data in the output as "size:checksum", so that two dumps can be compared as
// text.
std::string Bytes(const ByteVector& b) {
  return std::to_string(b.size()) + ":" + std::to_string(b.checksum());
}

// A key with several values gets one line for each, in the order of its list.
void DumpProperties(const std::string& prefix, const PropertyMap& map) {
  for (const auto& [key, values] : map)
    for (const auto& v : values) std::cout << prefix << Str(key) << "=" << Str(v) << "\n";
}

void DumpID3v2(ID3v2::Tag* tag) {
  if (!tag) return;
  std::cout << "id3v2.version=" << tag->header()->majorVersion() << "\n";
  for (const auto* frame : tag->frameList()) {
    // Pictures are taken out first, because the text form of the frame would not show the size or
    // checksum of the image.
    if (const auto* pic = dynamic_cast<const ID3v2::AttachedPictureFrame*>(frame)) {
      std::cout << "id3v2.APIC=" << pic->type() << "/" << Str(pic->mimeType()) << "/" << Str(pic->description())
                << "/" << Bytes(pic->picture()) << "\n";
    } else {
      // The frame ID is a byte vector, so its length is passed along instead of counting on a
      // closing zero.
      std::cout << "id3v2." << std::string(frame->frameID().data(), frame->frameID().size()) << "="
                << Str(frame->toString()) << "\n";
    }
  }
}

void DumpID3v1(ID3v1::Tag* tag) {
  if (!tag) return;
  std::cout << "id3v1.title=" << Str(tag->title()) << "\nid3v1.artist=" << Str(tag->artist())
            << "\nid3v1.album=" << Str(tag->album()) << "\nid3v1.comment=" << Str(tag->comment())
            << "\nid3v1.year=" << tag->year() << "\nid3v1.track=" << tag->track()
            << "\nid3v1.genre=" << Str(tag->genre()) << "\nid3v1.genrenumber=" << tag->genreNumber() << "\n";
}

// Prints the format-neutral properties first, then the native tags of the concrete file type. A
// type without a branch below gets the properties alone. Returns 2 when TagLib cannot open the
// file.
int Dump(const char* path) {
  FileRef ref(path);
  if (ref.isNull()) return 2;
  DumpProperties("", ref.file()->properties());
  if (auto* mpeg = dynamic_cast<MPEG::File*>(ref.file())) {
    // The has... tests matter: TagLib can hand out a tag object even when the file on disk has no
    // such tag, and that would print lines of empty values.
    DumpID3v2(mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr);
    DumpID3v1(mpeg->hasID3v1Tag() ? mpeg->ID3v1Tag() : nullptr);
  } else if (auto* wav = dynamic_cast<RIFF::WAV::File*>(ref.file())) {
    DumpID3v2(wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr);
    if (wav->hasInfoTag())
      for (const auto& [key, value] : wav->InfoTag()->fieldListMap())
        std::cout << "info." << std::string(key.data(), key.size()) << "=" << Str(value) << "\n";
  } else if (auto* asf = dynamic_cast<ASF::File*>(ref.file())) {
    for (const auto& [name, list] : asf->tag()->attributeListMap())
      for (const auto& a : list) {
        // The type is tested along with the name, so a WM/Picture attribute of another type falls
        // through to the branches below.
        if (a.type() == ASF::Attribute::BytesType && name == "WM/Picture") {
          const ASF::Picture p = a.toPicture();
          std::cout << "asf.WM/Picture=" << p.type() << "/" << Str(p.mimeType()) << "/" << Str(p.description()) << "/"
                    << Bytes(p.picture()) << "\n";
        } else if (a.type() == ASF::Attribute::UnicodeType) {
          std::cout << "asf." << Str(name) << "=" << Str(a.toString()) << "\n";
        } else {
          // Numbers are widened to eight bytes whatever their stored type, so their size part
          // reads 8, and the type number after "#" tells them apart.
          const ByteVector b = a.type() == ASF::Attribute::BytesType || a.type() == ASF::Attribute::GuidType
                                   ? a.toByteVector()
                                   : ByteVector::fromLongLong(static_cast<long long>(a.toULongLong()));
          std::cout << "asf." << Str(name) << "=#" << a.type() << ":" << Bytes(b) << "\n";
        }
      }
    // ASF keeps title and artist outside the attribute list, so the loop above does not meet them.
    std::cout << "asf.title=" << Str(asf->tag()->title()) << "\nasf.artist=" << Str(asf->tag()->artist()) << "\n";
  } else if (auto* flac = dynamic_cast<FLAC::File*>(ref.file())) {
    for (const auto* p : flac->pictureList())
      std::cout << "flac.picture=" << p->type() << "/" << Str(p->mimeType()) << "/" << Bytes(p->data()) << "\n";
  }
  return 0;
}

// Makes repeatable picture bytes. The i * 7 part repeats every 256 bytes, and i >> 9 shifts the
// pattern by one every 512, so blocks that are lost or swapped change the checksum. With seed 1,
// bytes 0, 1 and 512 are 1, 8 and 2.
ByteVector Filled(unsigned size, char seed) {
  ByteVector b(size, 0);
  for (unsigned i = 0; i < size; ++i) b[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return b;
}

// A TagLib WAV: its ID3v2 chunk ("ID3 ") and, unless id3Only, a LIST-INFO
// chunk.
int MakeWav(const char* path, bool id3Only) {
  // The path must already hold a WAV, since TagLib edits files and does not create them. The other
  // makers need an existing file in the same way.
  RIFF::WAV::File wav(path);
  if (!wav.isValid()) return 2;
  auto* id3 = wav.ID3v2Tag();
  id3->setTitle("TagLib title");
  id3->setArtist("TagLib artist");
  id3->setAlbum("TagLib album");
  id3->setComment("TagLib comment");
  auto* info = wav.InfoTag();
  info->setTitle("Info title");
  info->setArtist("Info artist");
  info->setComment("Info comment");
  // The INFO fields are set in both cases; the mask given here decides whether they are written.
  return wav.save(id3Only ? RIFF::WAV::File::ID3v2 : RIFF::WAV::File::AllTags) ? 0 : 3;
}

// ID3v1 only, genre left empty: TagLib stores 255.
int MakeID3v1(const char* path) {
  MPEG::File mp3(path);
  if (!mp3.isValid()) return 2;
  // True creates the tag when the file has none; without it the pointer could be null.
  auto* v1 = mp3.ID3v1Tag(true);
  v1->setTitle("Old v1 title");
  v1->setArtist("v1 artist");
  v1->setAlbum("v1 album");
  v1->setYear(1999);
  v1->setTrack(7);
  v1->setGenre("");
  // StripOthers also removes any ID3v2 or APE tag the file had, which leaves ID3v1 alone.
  return mp3.save(MPEG::File::ID3v1, File::StripOthers) ? 0 : 3;
}

// Two pictures, the first over 64 KB.
int MakeWmaPictures(const char* path) {
  ASF::File asf(path);
  if (!asf.isValid()) return 2;
  auto* tag = asf.tag();
  tag->setTitle("Old WMA title");
  tag->setArtist("WMA artist");
  tag->setAttribute("WM/AlbumTitle", String("WMA album"));
  ASF::Picture front;
  front.setType(ASF::Picture::FrontCover);
  front.setMimeType("image/jpeg");
  front.setDescription("front");
  // 90000 bytes exceed the 65535 that the 16-bit lengths of ASF's extended content description can
  // state, so this picture needs the metadata library object with its 32-bit lengths.
  front.setPicture(Filled(90000, 1));
  ASF::Picture back;
  back.setType(ASF::Picture::BackCover);
  back.setMimeType("image/png");
  back.setDescription("back");
  back.setPicture(Filled(3000, 5));
  ASF::AttributeList pictures;
  pictures.append(ASF::Attribute(front));
  pictures.append(ASF::Attribute(back));
  // Both go in as one list, because setting the name a second time would replace the first
  // picture.
  tag->setAttribute("WM/Picture", pictures);
  return asf.save() ? 0 : 3;
}

}  // namespace

// Takes a command and a file path. The exit status is 0 for success, 1 for wrong usage, 2 for a
// file that cannot be opened or is not valid, and 3 for a failed save.
int main(int argc, char** argv) {
  if (argc != 3) return 1;
  const std::string cmd = argv[1];
  if (cmd == "dump") return Dump(argv[2]);
  if (cmd == "make-wav") return MakeWav(argv[2], false);
  if (cmd == "make-wav-id3") return MakeWav(argv[2], true);
  if (cmd == "make-id3v1") return MakeID3v1(argv[2]);
  if (cmd == "make-wma-pictures") return MakeWmaPictures(argv[2]);
  return 1;
}
