# Installation and packages. The Linux build installs bin/om_undo, the
# manual page, the copyright and the changelog (compressed where Debian wants
# it) and packs them into a .deb; the Windows build packs om_undo.exe, a
# README.txt and the licence (LICENSE.txt) into a zip.
# Both packages come from `cpack` in the build folder.
include(GNUInstallDirs)

# Debian package names allow no underscore.
set(OM_UNDO_DEBIAN_NAME om-undo)

if(WIN32)
  # The zip holds the program, its README.txt and its licence side by side,
  # nothing else.
  install(TARGETS om_undo RUNTIME DESTINATION .)
  # Notepad and friends want CR LF.
  configure_file(${PROJECT_SOURCE_DIR}/doc/windows-readme.txt.in
                 ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  install(TARGETS om_undo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped program as Debian ships it: strip leaves the compilers'
  # .comment notes in, which carry nothing the program needs.
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
          COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/om_undo\"
          RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"objcopy could not remove .comment from om_undo\")
        endif()
      endif()")
  endif()

  # Hardened as Debian builds the programs it ships: glibc's checked buffer
  # functions wherever the compiler optimises (without optimisation it has
  # none to offer, and says so), and the relocations made read-only before
  # the program starts. -U first: some compilers define it themselves.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(target om_undo_core om_undo)
      target_compile_options(${target} PRIVATE
        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endforeach()
    target_link_options(om_undo PRIVATE LINKER:-z,relro LINKER:-z,now)
  endif()

  # The page as installed carries the project's version in its .TH line.
  configure_file(${PROJECT_SOURCE_DIR}/doc/om_undo.1.in ${PROJECT_BINARY_DIR}/man/om_undo.1
                 @ONLY)

  # Beside the program and its page, what Debian wants of every package: the
  # copyright and the changelog, in a documentation folder named after the
  # package.
  set(_om_undo_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${OM_UNDO_DEBIAN_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${_om_undo_docdir})

  find_program(OM_UNDO_GZIP gzip)
  if(OM_UNDO_GZIP)
    # The page and the changelog compressed, as Debian wants them; -n: no
    # name or time stamp inside, so equal texts give equal bytes.
    set(_om_undo_gz)
    foreach(file ${PROJECT_BINARY_DIR}/man/om_undo.1 ${PROJECT_SOURCE_DIR}/doc/changelog)
      get_filename_component(name ${file} NAME)
      add_custom_command(
        OUTPUT ${PROJECT_BINARY_DIR}/gz/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${file} ${name}
        COMMAND ${OM_UNDO_GZIP} -9 -n -f ${name}
        DEPENDS ${file}
        WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/gz
        COMMENT "Compressing ${name}"
        VERBATIM)
      list(APPEND _om_undo_gz ${PROJECT_BINARY_DIR}/gz/${name}.gz)
    endforeach()
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/gz)
    add_custom_target(om_undo_compressed_docs ALL DEPENDS ${_om_undo_gz})
    install(FILES ${PROJECT_BINARY_DIR}/gz/om_undo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_BINARY_DIR}/gz/changelog.gz DESTINATION ${_om_undo_docdir})
  else()
    message(STATUS "gzip not found: the manual page and the changelog are installed uncompressed")
    install(FILES ${PROJECT_BINARY_DIR}/man/om_undo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/doc/changelog DESTINATION ${_om_undo_docdir})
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
  set(CPACK_DEBIAN_PACKAGE_NAME ${OM_UNDO_DEBIAN_NAME})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OM_UNDO_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the libraries the binary links (dpkg-shlibdeps); the
  # architecture is left to dpkg --print-architecture.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
