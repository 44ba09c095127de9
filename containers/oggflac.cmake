# Ogg page layer, Ogg comment tags (Opus, Vorbis, Theora) and FLAC tags.
vv_add_library(vv_containers_oggflac
  SOURCES
    OGGStream.cpp
    OggAudioValues.cpp
    FlacAudioValues.cpp
    OggVorbisAndOpusTagLibrary.cpp
    OggVorbisAndOpusTagLibraryWriter.cpp
    FlacTagLibrary.cpp
    FlacTagLibraryWriter.cpp
  LIBS vv_core vv_metadata_tags Qt6::Core)
