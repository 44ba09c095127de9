# Build settings and helpers shared by every folder.

set(CMAKE_AUTOMOC ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# The address-sanitizer build holds the whole project, like the normal one.
if((VV_SANITIZE STREQUAL "" OR VV_SANITIZE STREQUAL "address") AND NOT VV_FUZZ)
  set(VV_FULL_BUILD ON)
else()
  set(VV_FULL_BUILD OFF)
endif()

add_compile_options(-Wall -Wextra)

# lld links the many test programs several times faster than ld.bfd.
find_program(VV_LLD NAMES ld.lld)
if(VV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(VV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VV_SANITIZE must be address, thread or empty")
endif()

if(VV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VV_FUZZ needs clang (CXX=clang++)")
  endif()
  # Every report ends the run, so that a fuzz run that found one fails.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VV_FULL_BUILD)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
endif()
# The cover resizer is built in the sanitizer builds too.
find_package(JPEG REQUIRED)
if(NOT VV_FUZZ)
  find_package(GTest REQUIRED)
endif()

# vv_add_library(NAME SOURCES... [LIBS ...])
function(vv_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# vv_add_test(NAME SOURCES... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest program, one CTest test.  The address-sanitizer build runs
# every test; the label "tsan" runs it in the thread-sanitizer build too
# ("asan" marks the tests of the libraries without windows).
function(vv_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(VV_FUZZ)
    return()
  endif()
  if(NOT VV_SANITIZE STREQUAL "")
    set(wanted OFF)
    if(VV_SANITIZE STREQUAL "address")
      set(wanted ON)
    endif()
    if(VV_SANITIZE STREQUAL "thread" AND "tsan" IN_LIST A_LABELS)
      set(wanted ON)
    endif()
    if(NOT wanted)
      return()
    endif()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  vv_test_code(${name})
  set_property(GLOBAL APPEND PROPERTY VV_TESTS_PROGRAMS ${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT VV_SANITIZE STREQUAL "")
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")  # the sanitizers slow every test down
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${A_TIMEOUT}
    LABELS "${A_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELVANNE_AUDIO_DEVICE=null;VELVANNE_LYRIC_SERVER=http://127.0.0.1:9;VV_SOURCE_DIR=${CMAKE_SOURCE_DIR};VV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VV_BUILD_DIR=${CMAKE_BINARY_DIR};TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# vv_test_code(TARGET): test sources build without optimisation and with
# line tables only.  Nearly all of the suite's build time went to the test
# sources themselves; the code they exercise is built as shipped.
# (Precompiled headers of GoogleTest and Qt were measured: at 170 MB, loading
# one costs as much as the parse it saves.)
function(vv_test_code target)
  target_compile_options(${target} PRIVATE -O0 -g1)
endfunction()

# vv_add_test_library(NAME SOURCES... [LIBS ...]): fixtures that several test
# programs share, built once.
function(vv_add_test_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(VV_FUZZ)
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PUBLIC ${A_LIBS} GTest::gtest Threads::Threads)
  vv_test_code(${name})
endfunction()

# vv_add_fuzzer(NAME SOURCES... [LIBS ...] [SEEDS script])
# A libFuzzer program; SEEDS is a script that writes a seed corpus into the
# folder given as its first argument.  Built only with VV_FUZZ.
set(VV_FUZZERS "" CACHE INTERNAL "")
function(vv_add_fuzzer name)
  if(NOT VV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY VV_FUZZERS_PROGRAMS ${name})
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${A_SEEDS}")
endfunction()

# vv_add_bench(NAME SOURCES... [LIBS ...]): a benchmark program in build/bench,
# not part of the default build (`cmake --build build --target NAME`, or
# `--target benchmarks` for all of them).
function(vv_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  add_dependencies(benchmarks ${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
