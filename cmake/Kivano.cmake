# Shared build helpers: every target of ours gets the same warnings,
# and tests are one GoogleTest executable per folder.

# GCC 12 reports -Wrestrict on plain std::string concatenation at -O2 (a
# known false positive of its std::string inlining): kept as a warning only.
set(KIVANO_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers -Wno-error=restrict)
if(KIVANO_SANITIZE)
  set(KIVANO_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The instrumentation makes GCC report uninitialised reads inside the
  # standard library (std::regex, std::function) that are not there.
  set(KIVANO_SAN_WARNINGS -Wno-error=maybe-uninitialized)
endif()

function(kivano_flags target)
  target_compile_options(${target} PRIVATE ${KIVANO_WARNINGS} ${KIVANO_SAN_WARNINGS} ${KIVANO_SAN_FLAGS})
  if(KIVANO_SANITIZE)
    target_link_options(${target} PRIVATE ${KIVANO_SAN_FLAGS})
  endif()
endfunction()

# kivano_library(name SOURCES a.cpp b.cpp DEPS other_targets)
function(kivano_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  kivano_flags(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kivano_test(name SOURCES t1.cpp t2.cpp DEPS libs)
# One executable per subsystem; ctest runs it once with a generous time-out.
function(kivano_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kivano_flags(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "KIVANO_BUILD_DIR=${PROJECT_BINARY_DIR};KIVANO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# kivano_bench(name SOURCES b.cpp DEPS libs): prints figures, never asserts on time.
function(kivano_bench name)
  if(NOT KIVANO_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kivano_flags(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
endfunction()

# Adds every immediate sub-folder that carries a CMakeLists.txt.
function(kivano_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
