#pragma once
// Finds the cover of the playing file: an embedded picture or a picture
// file beside the music, resized for the cover box.

#include <QString>

class TArtworkReader {
 public:
  QString DefaultPicture;  // shown when the file has no cover
  QString DataFolder;      // where resized covers are kept
};
