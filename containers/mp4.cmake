# MP4/M4A item lists: reading, the items, saving; the audio track's values.
vv_add_library(vv_containers_mp4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MP4TagLibrary.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MP4TagLibraryItems.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MP4TagLibraryWriter.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Mp4AudioValues.cpp
  LIBS vv_core Qt6::Core)
