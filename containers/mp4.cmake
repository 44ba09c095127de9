# MP4/M4A item lists: reading, the items, saving.
vv_add_library(vv_containers_mp4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MP4TagLibrary.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MP4TagLibraryItems.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MP4TagLibraryWriter.cpp
  LIBS vv_core Qt6::Core)
