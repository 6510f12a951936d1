# Shared settings for skyloop's own targets: warnings, optional sanitizers and fuzzing.
#
# SKYLOOP_WERROR makes warnings errors. CI turns it on (scripts/test.sh); it is off by default, so that
# a newer or older compiler's new warnings do not stop someone from building the program.
#
# SKYLOOP_SANITIZE is a list for -fsanitize= ("address,undefined" in CI). It applies to every target,
# so that the libraries and the tests around them are instrumented alike. Undefined behaviour aborts at
# the first report (no recovery), so that a test with a report fails instead of printing and passing.
#
# SKYLOOP_BUILD_FUZZ (clang only) adds libFuzzer's coverage instrumentation to every target and builds
# the targets in fuzz/.
option(SKYLOOP_WERROR "Treat compiler warnings as errors on skyloop's own targets (CI)" OFF)

function(skyloop_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter
                                           -Wno-missing-field-initializers)
  if(SKYLOOP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(SKYLOOP_SANITIZE)
  # Executables of a sanitizer build: run-time-loaded libraries kept loaded, suppressions (see the file).
  set(SKYLOOP_SANITIZE_EXTRA_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sanitizer_support.cpp)
  add_compile_options(-fsanitize=${SKYLOOP_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SKYLOOP_SANITIZE})
  if(SKYLOOP_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(SKYLOOP_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SKYLOOP_BUILD_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
