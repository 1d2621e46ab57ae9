# Installation and packages. The Linux build installs bin/om_undo and the
# manual page (gzip-compressed, as Debian wants it) and packs them into a
# .deb; the Windows build packs om_undo.exe and a README.txt into a zip.
# Both packages come from `cpack` in the build folder.
include(GNUInstallDirs)

if(WIN32)
  # The zip holds the program and its README.txt side by side, nothing else.
  install(TARGETS om_undo RUNTIME DESTINATION .)
  # Notepad and friends want CR LF.
  configure_file(${PROJECT_SOURCE_DIR}/doc/windows-readme.txt.in
                 ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
else()
  install(TARGETS om_undo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The page as installed carries the project's version in its .TH line.
  configure_file(${PROJECT_SOURCE_DIR}/doc/om_undo.1.in ${PROJECT_BINARY_DIR}/man/om_undo.1
                 @ONLY)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man/gz)

  find_program(OM_UNDO_GZIP gzip)
  if(OM_UNDO_GZIP)
    # -n: no name or time stamp inside, so equal pages give equal bytes.
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/man/gz/om_undo.1.gz
      COMMAND ${CMAKE_COMMAND} -E copy ../om_undo.1 om_undo.1
      COMMAND ${OM_UNDO_GZIP} -9 -n -f om_undo.1
      DEPENDS ${PROJECT_BINARY_DIR}/man/om_undo.1
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man/gz
      COMMENT "Compressing the manual page"
      VERBATIM)
    add_custom_target(om_undo_manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/man/gz/om_undo.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/gz/om_undo.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "gzip not found: the manual page is installed uncompressed")
    install(FILES ${PROJECT_BINARY_DIR}/man/om_undo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(OM_UNDO_MAINTAINER "om_undo maintainers <maintainers@example.org>"
    CACHE STRING "Maintainer named in the packages, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME om_undo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${OM_UNDO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "puts back the files a virus scanner moved or renamed")
set(CPACK_PACKAGE_DESCRIPTION "\
A virus scanner on a file server moves infected files into a quarantine
folder, or renames them, and logs every action. After a false alarm,
om_undo reads that log (action.log, or the id list virus.id) in the
current folder, asks about each file, puts back the ones chosen and
rewrites the log with the entries that remain.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  # Debian package names allow no underscore.
  set(CPACK_DEBIAN_PACKAGE_NAME om-undo)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OM_UNDO_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the libraries the binary links (dpkg-shlibdeps); the
  # architecture is left to dpkg --print-architecture.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
