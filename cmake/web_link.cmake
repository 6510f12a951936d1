# The browser build's link (emscripten): skyloop.html (the page), skyloop.js and skyloop.wasm (the
# program), skyloop.data (the content, preloaded into the program's file system) and fluidsynth.js
# (the synth's own WebAssembly module, from the npm package pinned in web/synth/package-lock.json).
#
# The content is the checkout's, with every sprite rasterised by the native program at the sizes
# the scenes draw it (skyloop-sprite-rasters, SKYLOOP_SPRITE_RASTERS) instead of its SVG, which the
# browser cannot read. The soundfont is cut down to what the banks play (skyloop-soundfont-cut,
# SKYLOOP_SOUNDFONT_CUT: the presets they select, and of these only the zones, instruments and samples
# their notes reach, which play those notes as the whole soundfont does) and the two fonts to the
# scripts below; these are preloaded at the paths the whole files have natively. SDL's own JavaScript
# needs two runtime functions that emscripten's SDL port would ask for (web/library_funcs.json). The
# folder's files are also written compressed beside themselves (web/tools/precompress.js: FILE.br,
# FILE.gz) for servers that send them with their Content-Encoding.
set(SKYLOOP_SPRITE_RASTERS "" CACHE FILEPATH "The native skyloop-sprite-rasters (scripts/web.sh builds it)")
set(SKYLOOP_SOUNDFONT_CUT "" CACHE FILEPATH "The native skyloop-soundfont-cut (scripts/web.sh builds it)")
set(SKYLOOP_WEB_PYTHON "/usr/bin/python3" CACHE FILEPATH "A Python with fontTools (Debian's python3-fonttools)")
set(SKYLOOP_WEB_SOUNDFONT "/usr/share/sounds/sf2/TimGM6mb.sf2" CACHE FILEPATH "The soundfont the page preloads")
set(SKYLOOP_WEB_FONTS "/usr/share/fonts/truetype/dejavu" CACHE PATH "The fonts the page preloads (the text renderer's folder)")
foreach(v SKYLOOP_SPRITE_RASTERS SKYLOOP_SOUNDFONT_CUT SKYLOOP_WEB_SYNTH SKYLOOP_WEB_SOUNDFONT SKYLOOP_WEB_FONTS)
  if(NOT EXISTS "${${v}}")
    message(FATAL_ERROR "${v} (${${v}}) does not exist: build with scripts/web.sh")
  endif()
endforeach()

set(staged ${CMAKE_BINARY_DIR}/content)
file(GLOB_RECURSE content_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/content/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/content.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${staged}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/content ${staged}
  COMMAND ${SKYLOOP_SPRITE_RASTERS} ${PROJECT_SOURCE_DIR}/content ${staged}/sprites
  COMMAND ${CMAKE_COMMAND} -DDIR=${staged}/sprites -P ${PROJECT_SOURCE_DIR}/cmake/web/remove_svgs.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/content.stamp
  DEPENDS ${content_files} ${SKYLOOP_SPRITE_RASTERS}
  COMMENT "Staging the content, with the sprites rasterised by the native program"
  VERBATIM)
set(soundfont ${CMAKE_BINARY_DIR}/soundfont/soundfont.sf2)
file(GLOB bank_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/content/banks/*.json)
add_custom_command(
  OUTPUT ${soundfont}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/soundfont
  COMMAND ${SKYLOOP_SOUNDFONT_CUT} ${PROJECT_SOURCE_DIR}/content ${SKYLOOP_WEB_SOUNDFONT} ${soundfont}
  DEPENDS ${bank_files} ${SKYLOOP_WEB_SOUNDFONT} ${SKYLOOP_SOUNDFONT_CUT}
  COMMENT "Cutting the soundfont down to the presets the banks select"
  VERBATIM)
# The fonts, with the characters of the Latin, Greek and Cyrillic scripts, punctuation and the common
# symbols: less than half of them, drawn exactly as the whole fonts draw them (their hinting, kerning and
# layout tables kept). A character typed outside these draws as the fonts' missing-glyph box.
set(fonts ${CMAKE_BINARY_DIR}/fonts)
set(font_chars "U+0000-024F,U+0259,U+02B0-036F,U+0370-03FF,U+0400-052F,U+1E00-1EFF,U+2000-206F,U+20A0-20CF,\
U+2100-214F,U+2190-23FF,U+25A0-26FF,U+FFFD")
set(font_outputs "")
foreach(font DejaVuSans DejaVuSans-Bold)
  add_custom_command(
    OUTPUT ${fonts}/${font}.ttf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fonts}
    COMMAND ${SKYLOOP_WEB_PYTHON} -m fontTools.subset ${SKYLOOP_WEB_FONTS}/${font}.ttf --unicodes=${font_chars}
            --legacy-kern --layout-features=* --glyph-names --notdef-glyph --notdef-outline --name-IDs=*
            --name-languages=* --drop-tables+=FFTM --output-file=${fonts}/${font}.ttf
    DEPENDS ${SKYLOOP_WEB_FONTS}/${font}.ttf
    COMMENT "Cutting ${font}.ttf down to the Latin, Greek and Cyrillic scripts"
    VERBATIM)
  list(APPEND font_outputs ${fonts}/${font}.ttf)
endforeach()
add_custom_target(skyloop_web_content DEPENDS ${CMAKE_BINARY_DIR}/content.stamp ${soundfont} ${font_outputs})
add_dependencies(skyloop skyloop_web_content)

set(web ${PROJECT_SOURCE_DIR}/web)
set(page_js ${web}/fluid_loader.js ${web}/page.js)
set_target_properties(skyloop PROPERTIES SUFFIX ".html"
                      LINK_DEPENDS "${CMAKE_BINARY_DIR}/content.stamp;${soundfont};${font_outputs};${web}/shell.html;${page_js};${web}/fluid_bridge.js;${web}/library_funcs.json")
target_link_options(skyloop PRIVATE
  -sMINIFY_HTML=0 -sENVIRONMENT=web,node -sEXIT_RUNTIME=1
  -sUSE_WEBGL2=1 -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=128MB -sTOTAL_STACK=4MB
  -sFORCE_FILESYSTEM=1 -lidbfs.js -lnodefs.js
  "SHELL:--shell-file ${web}/shell.html"
  "SHELL:--pre-js ${web}/fluid_loader.js" "SHELL:--pre-js ${web}/page.js"
  "SHELL:--preload-file ${staged}@/content"
  "SHELL:--preload-file ${soundfont}@${SKYLOOP_WEB_SOUNDFONT}"
  "SHELL:--preload-file ${fonts}/DejaVuSans.ttf@${SKYLOOP_WEB_FONTS}/DejaVuSans.ttf"
  "SHELL:--preload-file ${fonts}/DejaVuSans-Bold.ttf@${SKYLOOP_WEB_FONTS}/DejaVuSans-Bold.ttf"
  -sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${web}/library_funcs.json)
# The whole folder: the program, and beside it the synth and the page under the name servers open.
add_custom_target(skyloop_web ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SKYLOOP_WEB_SYNTH} $<TARGET_FILE_DIR:skyloop>/fluidsynth.js
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:skyloop> $<TARGET_FILE_DIR:skyloop>/index.html
  COMMAND node ${web}/tools/precompress.js $<TARGET_FILE_DIR:skyloop>
  DEPENDS skyloop
  VERBATIM)
