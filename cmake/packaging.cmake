# Install and packages: the manual page with the version, the install
# rules and CPack's settings, a Debian package on Linux, a zip on Windows.
configure_file(docs/kavro.1 kavro.1 @ONLY)

# Install and packages. On POSIX: the program in bin/, the page
# gzip-compressed as Debian policy wants, the licence and the upstream
# changelog in the doc folder. On Windows, the layout of a Windows zip: the
# program, its licence, the README and the manual as text side by side.
include(GNUInstallDirs)
find_program(KAVRO_GZIP gzip)
if(WIN32)
  set(kavro_bin_dir .)
else()
  set(kavro_bin_dir ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS kavro RUNTIME DESTINATION ${kavro_bin_dir})
# A release install strips the program wherever there is a strip tool, as
# `cmake --install --strip` would, and on ELF also drops the compilers'
# .comment and .note sections, as Debian's packaging does.
if(CMAKE_STRIP)
  if(WIN32)
    set(kavro_strip_args "")
  else()
    set(kavro_strip_args "--remove-section=.comment;--remove-section=.note")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_CONFIG_NAME MATCHES \"^(Release|MinSizeRel)$\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${kavro_strip_args}
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kavro_bin_dir}/$<TARGET_FILE_NAME:kavro>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()

if(WIN32)
  # The manual as plain text with CR LF, from groff where the build host has it.
  find_program(KAVRO_GROFF groff)
  if(KAVRO_GROFF)
    add_custom_command(OUTPUT kavro.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${KAVRO_GROFF} -DIN=${CMAKE_CURRENT_BINARY_DIR}/kavro.1
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/kavro.txt -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/man-text.cmake
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/kavro.1 cmake/man-text.cmake
      COMMENT "Writing the manual page as text")
    add_custom_target(kavro_man ALL DEPENDS kavro.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kavro.txt DESTINATION .)
  else()
    message(STATUS "groff not found: the Windows package is left without the manual")
  endif()
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES README.md DESTINATION .)
else()
  foreach(doc kavro.1 CHANGELOG.md)
    add_custom_command(OUTPUT ${doc}.gz
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_BINARY_DIR}/${doc}
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz -DGZIP=${KAVRO_GZIP}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${doc} cmake/gzip.cmake
      COMMENT "Compressing ${doc}")
  endforeach()
  configure_file(CHANGELOG.md CHANGELOG.md COPYONLY)
  # The Debian changelog and lintian's overrides, for the package alone
  # (component debian).
  configure_file(cmake/changelog.Debian.in changelog.Debian @ONLY)
  add_custom_command(OUTPUT changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz -DGZIP=${KAVRO_GZIP}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian cmake/gzip.cmake
    COMMENT "Compressing changelog.Debian")
  add_custom_target(kavro_man ALL DEPENDS kavro.1.gz CHANGELOG.md.gz changelog.Debian.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kavro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian looks for the licence and the upstream changelog under these names.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/CHANGELOG.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME kavro COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# `cpack` in the build folder: a Debian package on Linux, a zip on Windows.
# The version comes from project() alone.
set(CPACK_PACKAGE_NAME kavro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KAVRO developers <kavro-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the text strings inside a binary file")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME kavro-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
endif()
# Debian's form: CPack puts the synopsis first; lines within 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kavro reads a binary file once, as raw bytes, and writes every run of
bytes that looks like text as one line of a list file, in the order the
runs stand in the file. Control bytes inside a string are written as an
escape byte and two hex digits, so that the list stays plain, editable
text. A large file is scanned on every CPU, with the same list as from one.")
# The package holds the files of a plain install and the Debian changelog.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian's name for the target's architecture; CPack would ask the host's dpkg.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()
# dpkg-shlibdeps (dpkg-dev, and CPack needs `file` for it) works out the exact
# C library version from the host's packages. A cross build has no such
# packages for its target, and shlibdeps would fail: there the dependency is
# stated by hand. With the C++ runtime linked in, the C library is all the
# program needs, and its newest symbol on i386 and arm64 is from glibc 2.36
# (arc4random, for std::random_device); .ci/run checks that bound.
find_program(KAVRO_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KAVRO_FILE file)
if(KAVRO_DPKG_SHLIBDEPS AND KAVRO_FILE AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
include(CPack)
