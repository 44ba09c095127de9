# Ogg page layer, Ogg comment tags and FLAC tags.
vv_add_test_library(vv_oggflac_test_fixtures SOURCES test_oggflac_fixtures.cpp LIBS vv_containers_oggflac Qt6::Core)

vv_add_test(test_ogg
  SOURCES test_oggstream.cpp test_oggtags.cpp test_oggwrite.cpp
  LIBS vv_oggflac_test_fixtures vv_containers_oggflac Qt6::Core
  LABELS asan)

vv_add_test(test_flac
  SOURCES test_flac.cpp test_flacwrite.cpp
  LIBS vv_oggflac_test_fixtures vv_containers_oggflac Qt6::Core
  LABELS asan)

set(OGGFLAC_SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/oggflac_fuzz_seeds.sh)
vv_add_fuzzer(fuzz_oggpages SOURCES fuzz_oggpages.cpp LIBS vv_containers_oggflac SEEDS ${OGGFLAC_SEEDS})
vv_add_fuzzer(fuzz_oggcomments SOURCES fuzz_oggcomments.cpp LIBS vv_containers_oggflac SEEDS ${OGGFLAC_SEEDS})
vv_add_fuzzer(fuzz_flac SOURCES fuzz_flac.cpp LIBS vv_containers_oggflac SEEDS ${OGGFLAC_SEEDS})
vv_add_fuzzer(fuzz_flacaudio SOURCES fuzz_flacaudio.cpp LIBS vv_containers_oggflac SEEDS ${OGGFLAC_SEEDS})
vv_add_fuzzer(fuzz_oggflacsave SOURCES fuzz_oggflacsave.cpp LIBS vv_containers_oggflac SEEDS ${OGGFLAC_SEEDS})

vv_add_test(test_oggflac_tagreader
  SOURCES test_oggflac_tagreader.cpp
  LIBS vv_oggflac_test_fixtures vv_metadata vv_containers_oggflac Qt6::Core
  LABELS asan)
