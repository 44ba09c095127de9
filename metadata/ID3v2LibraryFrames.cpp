// ID3v2 further frame accessors: URL, user-defined text and URL, time
// stamps, popularimeter, unique file identifier, list frames, the private
// bit-rate, frame-count and sample-cache frames, album colours, the play
// counter, the play time, unsynchronisation of all frames and copying a tag.
#include "metadata/ID3v2Library.h"

#include "metadata/TagBytes.h"

// ---------------------------------------------------------------- whole tag

bool TID3v2Tag::RemoveUnsynchronisationOnAllFrames() {
  if (MajorVersion != 3 && MajorVersion != 4) return true;
  if (MajorVersion == 3 && !Unsynchronised) return true;
  for (auto& f : Frames)
    if (MajorVersion == 3 || f->Unsynchronised) f->RemoveUnsynchronisation();
  Unsynchronised = false;
  return true;
}

bool TID3v2Tag::ApplyUnsynchronisationOnAllFrames() {
  if (MajorVersion != 3 && MajorVersion != 4) return true;
  for (auto& f : Frames)
    if (MajorVersion == 3 || !f->Unsynchronised) f->ApplyUnsynchronisation();
  Unsynchronised = true;
  return true;
}
