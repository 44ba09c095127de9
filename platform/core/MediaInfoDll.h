#pragma once
// MediaInfo, loaded at run time from libmediainfo.so.0 through its C
// interface.  Its strings are wchar_t, which is UTF-32 on Linux.

#include <QString>
#include <cstddef>
#include <cstdint>

enum MediaInfo_stream_C {
  MediaInfo_Stream_General = 0,
  MediaInfo_Stream_Video = 1,
  MediaInfo_Stream_Audio = 2,
  MediaInfo_Stream_Text = 3,
  MediaInfo_Stream_Other = 4,
  MediaInfo_Stream_Image = 5,
  MediaInfo_Stream_Menu = 6,
};

enum MediaInfo_info_C {
  MediaInfo_Info_Name = 0,
  MediaInfo_Info_Text = 1,
  MediaInfo_Info_Measure = 2,
  MediaInfo_Info_Options = 3,
  MediaInfo_Info_Name_Text = 4,
};

using MediaInfoHandle = void*;

// Loads the library once; later calls give the first answer.  The
// environment variable VELVANNE_MEDIAINFO_LIB names another file (tests use
// it to make the load fail).
bool MediaInfoDLL_Load();
bool MediaInfoDLL_Loaded();

// The entry points; each does nothing (or gives an empty text / null
// handle) while the library is not loaded.
MediaInfoHandle MediaInfo_New();
size_t MediaInfo_Open(MediaInfoHandle handle, const QString& fileName);
QString MediaInfo_Option(MediaInfoHandle handle, const QString& option, const QString& value);
QString MediaInfo_Inform(MediaInfoHandle handle, size_t reserved = 0);
QString MediaInfo_Get(MediaInfoHandle handle, MediaInfo_stream_C streamKind, size_t streamNumber,
                      const QString& parameter, MediaInfo_info_C infoKind = MediaInfo_Info_Text,
                      MediaInfo_info_C searchKind = MediaInfo_Info_Name);
void MediaInfo_Close(MediaInfoHandle handle);
// Feeding the data by hand (the buffer interface); false or 0 when the
// library lacks it.  GoTo_Get answers the offset MediaInfo wants next, or
// UINT64_MAX for none.
bool MediaInfo_HasBufferInterface();
size_t MediaInfo_Open_Buffer_Init(MediaInfoHandle handle, uint64_t fileSize, uint64_t fileOffset);
size_t MediaInfo_Open_Buffer_Continue(MediaInfoHandle handle, const uint8_t* buffer, size_t size);
uint64_t MediaInfo_Open_Buffer_Continue_GoTo_Get(MediaInfoHandle handle);
size_t MediaInfo_Open_Buffer_Finalize(MediaInfoHandle handle);
void MediaInfo_Delete(MediaInfoHandle handle);

// MediaInfo opens non-ASCII paths only under a UTF-8 LC_CTYPE: takes the
// user's locale, and C.UTF-8 when that is not UTF-8.  Both programs call it
// first thing.
void EnsureUtf8Locale();
