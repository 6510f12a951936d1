# The browser build (emscripten): the libraries that the native build finds with pkg-config, as
# imported targets of the same names over what scripts/web.sh built from Debian's sources into
# SKYLOOP_WEB_DEPS. Header-only libraries are copied from the host's packages into the build folder,
# so that the host's /usr/include (glibc's headers) never reaches the compiler.
set(SKYLOOP_WEB_DEPS "" CACHE PATH "Prefix of the C libraries built for the browser (scripts/web-deps.sh)")
set(SKYLOOP_WEB_SYNTH "" CACHE FILEPATH "libfluidsynth compiled to WebAssembly (a single-file emscripten module)")
if(NOT EXISTS "${SKYLOOP_WEB_DEPS}/lib/libSDL2.a")
  message(FATAL_ERROR "SKYLOOP_WEB_DEPS (${SKYLOOP_WEB_DEPS}) holds no libSDL2.a: build with scripts/web.sh")
endif()

set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(h nlohmann CLI fluidsynth fluidsynth.h readerwriterqueue)
  if(NOT EXISTS /usr/include/${h})
    message(FATAL_ERROR "/usr/include/${h} is missing: scripts/install-deps.sh installs it")
  endif()
  file(COPY /usr/include/${h} DESTINATION ${host_headers})
endforeach()

# Every target of the tree: the coroutine header shim, exceptions (CLI11 and nlohmann-json throw).
include_directories(BEFORE SYSTEM ${CMAKE_CURRENT_LIST_DIR}/web/include)
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

function(skyloop_web_lib name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ARGV1}" INTERFACE_LINK_LIBRARIES "${ARGV2}")
endfunction()
set(d ${SKYLOOP_WEB_DEPS})
skyloop_web_lib(PkgConfig::SDL2 "${d}/include;${d}/include/SDL2" "${d}/lib/libSDL2.a")
skyloop_web_lib(PkgConfig::FREETYPE "${d}/include/freetype2" "${d}/lib/libfreetype.a")
skyloop_web_lib(PkgConfig::PNG "${d}/include" "${d}/lib/libpng16.a;${d}/lib/libz.a")
skyloop_web_lib(PkgConfig::SNDFILE "${d}/include" "${d}/lib/libsndfile.a")
skyloop_web_lib(PkgConfig::SAMPLERATE "${d}/include" "${d}/lib/libsamplerate.a")
# GL is WebGL 2 through emscripten's GLES 3 headers; SVG rasterising is the browser's (see svg_cache_web).
skyloop_web_lib(PkgConfig::EPOXY "" "")
skyloop_web_lib(PkgConfig::RSVG "" "")
# FluidSynth runs as its own wasm module; the C functions the synth calls are a JS library over it.
skyloop_web_lib(PkgConfig::FLUIDSYNTH "${host_headers}" "")
target_link_options(PkgConfig::FLUIDSYNTH INTERFACE "SHELL:--js-library ${PROJECT_SOURCE_DIR}/web/fluid_bridge.js")
skyloop_web_lib(nlohmann_json::nlohmann_json "${host_headers}" "")
skyloop_web_lib(CLI11::CLI11 "${host_headers}" "")
skyloop_web_lib(Threads::Threads "" "")
