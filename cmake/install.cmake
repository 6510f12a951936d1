# What `cmake --install` puts in place, and the Debian package made of it (`cpack -G DEB` in the build
# folder). The layout is relocatable: bin/skyloop finds ../share/skyloop/content wherever the prefix is.
#
#   bin/skyloop                                         (games/skyloop in the Debian package)
#   share/skyloop/content/                              scenes, banks, shaders, sprites, sounds, phrase list
#   share/applications/skyloop.desktop                  the desktop menu entry
#   share/icons/hicolor/scalable/apps/skyloop.svg       its icon
#   share/doc/skyloop/                                  README and the formats a user writes or shares
#
# Packages are built with -DSKYLOOP_SOURCE_CONTENT=OFF, so that the program never reads the checkout.

# A Debian package is in the games section, whose programs live in games/ (../share/skyloop/content
# is still beside it). Its documentation holds the copyright file, the changelog and a man page.
if(SKYLOOP_DEBIAN_PACKAGE)
  install(TARGETS skyloop RUNTIME DESTINATION games)
  find_program(SKYLOOP_HELP2MAN help2man REQUIRED)
  find_program(SKYLOOP_GZIP gzip REQUIRED)
  set(pkgdoc ${CMAKE_BINARY_DIR}/packaging)
  add_custom_command(
    OUTPUT ${pkgdoc}/skyloop.6.gz ${pkgdoc}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkgdoc}
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:skyloop> -DOUT=${pkgdoc}/skyloop.6 -DVERSION=${PROJECT_VERSION}
            -DHELP2MAN=${SKYLOOP_HELP2MAN} -DGZIP=${SKYLOOP_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${pkgdoc}/changelog
    COMMAND ${SKYLOOP_GZIP} -9nf ${pkgdoc}/changelog
    DEPENDS skyloop ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    VERBATIM)
  add_custom_target(skyloop_package_docs ALL DEPENDS ${pkgdoc}/skyloop.6.gz ${pkgdoc}/changelog.gz)
  install(FILES ${pkgdoc}/skyloop.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${pkgdoc}/changelog.gz packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(TARGETS skyloop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# All of content/, the phrase list included: the replay content hash reads it, so an installed copy and
# a developer build of the same commit accept each other's replays.
install(DIRECTORY content/ DESTINATION ${SKYLOOP_INSTALL_CONTENT_DIR} PATTERN ".*" EXCLUDE)
install(FILES packaging/skyloop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/skyloop.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES README.md docs/replay-format.md docs/dump-format.md docs/scene-format.md docs/bank-format.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(SKYLOOP_PACKAGE_CONTACT "skyloop maintainers <maintainers@users.noreply.c-seed-ef80fd27.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skyloop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SKYLOOP_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "touch-screen music toy: a night city that plays music when you touch it")
# Lines of at most 80 characters, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION "skyloop is a night city whose objects are instruments. Tap one to switch
its musical layer on, tap again for its next variation and once more to switch
it off; everything on screen reacts to the music through a VHS-style filter.
It also runs headless to record pictures, sound and videos.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the executable links are found by dpkg-shlibdeps. What it opens only at run time is not
# linked, so it is named here: the General MIDI soundfont the instruments play (audio_system.h), the
# DejaVu fonts of the labels (text_renderer.h), and the OpenGL and EGL libraries libepoxy loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "timgm6mb-soundfont, fonts-dejavu-core, libgl1, libegl1")
# Videos (of a kept mix, or --video) are written through ffmpeg: a default install should make them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg")
include(CPack)
