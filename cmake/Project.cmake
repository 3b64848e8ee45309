# Shared build settings: warnings, sanitizers, dependencies.

set(WARN_FLAGS -Wall -Wextra -Werror)

# 64-bit file offsets and inode numbers on 32-bit builds too: without them
# readdir fails with EOVERFLOW on host file systems with 64-bit cookies.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# A fuzzing build is an ASan+UBSan build with coverage everywhere; only the
# fuzz targets themselves link libFuzzer (-fsanitize=fuzzer).
if(FUZZ)
  if(SANITIZE STREQUAL "")
    set(SANITIZE address)
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "SANITIZE must be empty, address or thread")
endif()

if(FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "FUZZ=ON needs clang (CXX=clang++)")
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)

# Android's liblog, libcutils and libutils as Debian packages them: headers in
# /usr/include/android, libraries in a private directory (hence the rpath).
set(ANDROID_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
foreach(lib log cutils utils)
  add_library(android::${lib} SHARED IMPORTED)
  set_target_properties(android::${lib} PROPERTIES
    IMPORTED_LOCATION ${ANDROID_LIBDIR}/lib${lib}.so
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES /usr/include/android
    INTERFACE_INCLUDE_DIRECTORIES /usr/include/android)
endforeach()
set(CMAKE_BUILD_RPATH ${ANDROID_LIBDIR})
set(CMAKE_INSTALL_RPATH ${ANDROID_LIBDIR})

# project_library(NAME [SHARED] SOURCES...) : a module library with our
# warning flags. Public headers live in the module folder itself.
function(project_library name)
  cmake_parse_arguments(ARG "SHARED" "" "" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
  endif()
  target_compile_options(${name} PRIVATE ${WARN_FLAGS})
endfunction()

function(project_program name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${WARN_FLAGS})
endfunction()

# project_test(NAME SOURCES... LIBS ...) : one GoogleTest binary, each test a
# CTest case. Tests that touch abstract socket names take the "abstract_ns"
# lock unless they run in their own network namespace.
function(project_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${WARN_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The device trees tests make name the model libraries (sim/CMakeLists.txt).
  if(TARGET sim_models)
    add_dependencies(${name} sim_models)
  endif()
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # Programs the tests start must run through the emulator too.
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " wrapper)
    list(APPEND props ENVIRONMENT "SIM_EXEC_WRAPPER=${wrapper}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()
include(GoogleTest)

# project_fuzz_target(NAME SOURCE fuzz.cpp LIBS ... [REPLAY replay.cpp]): the
# fuzz target's saved inputs (fuzz_corpus beside the calling CMakeLists.txt)
# are replayed by NAME_fuzz_replay in every test run, without a fuzzing
# engine; NAME_fuzz, the libFuzzer binary, is built in FUZZ builds only.
function(project_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;REPLAY" "LIBS" ${ARGN})
  if(NOT ARG_REPLAY)
    set(ARG_REPLAY ${CMAKE_SOURCE_DIR}/tests/common/fuzz_replay.cpp)
  endif()
  project_program(${name}_fuzz_replay ${ARG_REPLAY} ${ARG_SOURCE})
  target_link_libraries(${name}_fuzz_replay PRIVATE ${ARG_LIBS})
  add_test(NAME ${name}_fuzz_replay
    COMMAND ${name}_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus)
  if(FUZZ)
    add_executable(${name}_fuzz ${ARG_SOURCE})
    target_compile_options(${name}_fuzz PRIVATE ${WARN_FLAGS} -fsanitize=fuzzer)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_LIBS})
  endif()
endfunction()

# add_subdirectories_with_cmakelists(): every sub-folder of the current
# folder that has a CMakeLists.txt joins the build (folders join by existing).
function(add_subdirectories_with_cmakelists)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
