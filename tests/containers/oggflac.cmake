# Ogg page layer, Ogg comment tags and FLAC tags.
set(OGGFLAC_FIXTURES test_oggflac_fixtures.cpp)

vv_add_test(test_ogg
  SOURCES test_oggstream.cpp test_oggtags.cpp test_oggwrite.cpp ${OGGFLAC_FIXTURES}
  LIBS vv_containers_oggflac Qt6::Core
  LABELS asan)

vv_add_test(test_flac
  SOURCES test_flac.cpp test_flacwrite.cpp ${OGGFLAC_FIXTURES}
  LIBS vv_containers_oggflac Qt6::Core
  LABELS asan)
