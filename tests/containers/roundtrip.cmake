# Files made by TagLib, ffmpeg and mutagen, saved by our libraries and read
# back by all three.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAGLIB IMPORTED_TARGET taglib)
if(TAGLIB_FOUND AND NOT VV_FUZZ AND NOT VV_SANITIZE STREQUAL "thread")
  add_executable(taglib_tool ${CMAKE_CURRENT_LIST_DIR}/roundtrip/taglib_tool.cpp)
  target_link_libraries(taglib_tool PRIVATE PkgConfig::TAGLIB)
  vv_add_test(test_tag_roundtrips
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/roundtrip/test_tag_roundtrips.cpp
    LIBS vv_metadata_tags vv_wma_tags vv_wav_tags vv_wmf vv_containers_oggflac vv_containers_mp4 vv_core Qt6::Core
    TIMEOUT 600)
  add_dependencies(test_tag_roundtrips taglib_tool)
  target_compile_definitions(test_tag_roundtrips PRIVATE
    VV_TAGLIB_TOOL="$<TARGET_FILE:taglib_tool>"
    VV_MUTAGEN_TOOL="${CMAKE_CURRENT_LIST_DIR}/roundtrip/mutagen_tool.py")
endif()
