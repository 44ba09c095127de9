# WAV/RF64 and WMA tag libraries: fixtures come from ffmpeg, sox and mutagen.
vv_add_test(test_wav
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wav.cpp ${CMAKE_CURRENT_LIST_DIR}/test_wav_records.cpp
  LIBS vv_wav_tags vv_core Qt6::Core
  LABELS asan)
vv_add_test(test_wma
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wma.cpp
  LIBS vv_wma_tags vv_wmf vv_core Qt6::Core
  LABELS asan)
vv_add_test(test_wma_noruntime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wma_noruntime.cpp
  LIBS vv_wma_tags vv_wmf vv_core Qt6::Core
  LABELS asan)
vv_add_fuzzer(fuzz_wav_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wav_load.cpp
  LIBS vv_wav_tags vv_core Qt6::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_wav_seeds.sh)
vv_add_fuzzer(fuzz_wavaudio
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wavaudio.cpp
  LIBS vv_wav_tags vv_core Qt6::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_wavaudio_seeds.sh)
vv_add_fuzzer(fuzz_wav_save
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wav_save.cpp
  LIBS vv_wav_tags vv_core Qt6::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_wav_seeds.sh)
vv_add_fuzzer(fuzz_wma_loadsave
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wma_loadsave.cpp
  LIBS vv_wma_tags vv_wmf vv_core Qt6::Core
  SEEDS ${CMAKE_SOURCE_DIR}/tests/platform/wmf/fuzz_asf_seeds.sh)
vv_add_test(test_wavwma_tagreader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wavwma_tagreader.cpp
  LIBS vv_metadata vv_wma_tags vv_wav_tags Qt6::Core
  LABELS asan)
