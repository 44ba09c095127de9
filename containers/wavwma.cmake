# WAV/RF64 (INFO, bext, cart) and WMA attribute libraries.
vv_add_library(vv_wav_tags
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WAVTagLibrary.cpp ${CMAKE_CURRENT_LIST_DIR}/WAVTagLibraryRecords.cpp
          ${CMAKE_CURRENT_LIST_DIR}/WavAudioNumbers.cpp
  LIBS vv_metadata_tags vv_core Qt6::Core)
vv_add_library(vv_wma_tags
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WMATagLibrary.cpp
  LIBS vv_wmf vv_core Qt6::Core)
