# MP4 tag library: items, reading, saving, the fuzz targets.
set(mp4_test_dir ${CMAKE_CURRENT_LIST_DIR})

vv_add_test(test_mp4_items
  SOURCES ${mp4_test_dir}/test_mp4_items.cpp
  LIBS vv_containers_mp4
  LABELS asan)
