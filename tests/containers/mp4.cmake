# MP4 tag library: items, reading, saving, the fuzz targets.
set(mp4_test_dir ${CMAKE_CURRENT_LIST_DIR})
vv_add_test_library(vv_mp4_test_fixtures SOURCES ${mp4_test_dir}/test_mp4_fixtures.cpp LIBS vv_containers_mp4 Qt6::Core)

vv_add_test(test_mp4_items
  SOURCES ${mp4_test_dir}/test_mp4_items.cpp
  LIBS vv_containers_mp4
  LABELS asan)

vv_add_test(test_mp4_reader
  SOURCES ${mp4_test_dir}/test_mp4_reader.cpp
  LIBS vv_mp4_test_fixtures
  LABELS asan
  TIMEOUT 120)

vv_add_test(test_mp4_writer
  SOURCES ${mp4_test_dir}/test_mp4_writer.cpp
  LIBS vv_mp4_test_fixtures
  LABELS asan
  TIMEOUT 240)

vv_add_fuzzer(fuzz_mp4_read
  SOURCES ${mp4_test_dir}/test_mp4_fuzz_read.cpp
  LIBS vv_containers_mp4
  SEEDS ${mp4_test_dir}/test_mp4_fuzz_seeds.sh)

vv_add_fuzzer(fuzz_mp4_save
  SOURCES ${mp4_test_dir}/test_mp4_fuzz_save.cpp
  LIBS vv_containers_mp4
  SEEDS ${mp4_test_dir}/test_mp4_fuzz_seeds.sh)

vv_add_test(test_mp4_tagreader
  SOURCES ${mp4_test_dir}/test_mp4_tagreader.cpp
  LIBS vv_metadata vv_mp4_test_fixtures
  LABELS asan
  TIMEOUT 120)

vv_add_fuzzer(fuzz_mp4audio
  SOURCES ${mp4_test_dir}/fuzz_mp4audio.cpp
  LIBS vv_containers_mp4
  SEEDS ${mp4_test_dir}/fuzz_mp4audio_seeds.sh)
