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

# SKYLOOP_ASSERTS says what a failed SKY_ASSERT does (platform/assert.h): "abort" (with its message),
# "log" (an error line, and the caller leaves safely), or "auto": abort in every configuration but
# Release and MinSizeRel, so that the tests of a developer or CI build stop at a programmer error and a
# release build carries on. It applies to every target, so that all of a program's files agree.
set(SKYLOOP_ASSERTS auto CACHE STRING "What a failed SKY_ASSERT does: abort, log or auto")
set_property(CACHE SKYLOOP_ASSERTS PROPERTY STRINGS auto abort log)
if(SKYLOOP_ASSERTS STREQUAL "abort")
  add_compile_definitions(SKYLOOP_ASSERTS_ABORT=1)
elseif(SKYLOOP_ASSERTS STREQUAL "log")
  add_compile_definitions(SKYLOOP_ASSERTS_ABORT=0)
elseif(SKYLOOP_ASSERTS STREQUAL "auto")
  add_compile_definitions($<IF:$<CONFIG:Release,MinSizeRel>,SKYLOOP_ASSERTS_ABORT=0,SKYLOOP_ASSERTS_ABORT=1>)
else()
  message(FATAL_ERROR "SKYLOOP_ASSERTS is abort, log or auto, not \"${SKYLOOP_ASSERTS}\"")
endif()

# Assertion messages name their source file relative to the checkout (or the build folder, for the
# include roots): a built program names no folder of the machine it was built on.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/= -fmacro-prefix-map=${CMAKE_BINARY_DIR}/=)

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

# skyloop_include_root(<root> <folder>...): the include root ${SKYLOOP_INCLUDE_ROOTS}/<root>, holding a
# link to each src/<folder>, so that a library with it on its path includes "<folder>/..." and nothing
# else of src/. Links, not copies: the compiler reads the sources themselves (edits need no configure,
# and messages name files a tool can open). Made at configure time, in the build tree only.
function(skyloop_include_root root)
  set(dir ${SKYLOOP_INCLUDE_ROOTS}/${root})
  file(MAKE_DIRECTORY ${dir})
  foreach(folder ${ARGN})
    set(link ${dir}/${folder})
    set(target ${PROJECT_SOURCE_DIR}/src/${folder})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} current)
      if(current STREQUAL target)
        continue()
      endif()
      file(REMOVE ${link})
    endif()
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
  endforeach()
endfunction()
