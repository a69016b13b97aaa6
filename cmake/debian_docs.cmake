# The documentation of a Unix install, laid out as Debian asks of a package:
# the manual page and the changelog compressed with gzip -9n (no name, no
# time stamp, so that two builds give the same bytes), and the licence in a
# machine-readable copyright file instead of a LICENSE of its own (which a
# plain install puts down instead: the component licence in CMakeLists.txt).
# Everything is made when CMake configures, so that `cmake --install` works
# after a build of the program alone.
#
# The copyright file, the changelog and the lintian override are Debian's
# business: they go into the component "debian", which a plain
# `cmake --install` leaves out (EXCLUDE_FROM_ALL) and only the Debian package
# installs (CPACK_INSTALL_CMAKE_PROJECTS in CMakeLists.txt). The manual page
# goes everywhere.

find_program(ROWGEN_GZIP gzip)
set(rowgen_doc ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${rowgen_doc})

# Installs ${rowgen_doc}/NAME to DESTINATION as NAME.gz, or as it stands
# where there is no gzip; further arguments go to install(), such as a
# COMPONENT.
function(rowgen_install_gzipped name destination)
  if(ROWGEN_GZIP)
    execute_process(COMMAND ${ROWGEN_GZIP} -9nc ${rowgen_doc}/${name}
                    OUTPUT_FILE ${rowgen_doc}/${name}.gz RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip could not compress ${rowgen_doc}/${name}")
    endif()
    install(FILES ${rowgen_doc}/${name}.gz DESTINATION ${destination} ${ARGN})
  else()
    message(STATUS "gzip not found: ${name} is installed uncompressed")
    install(FILES ${rowgen_doc}/${name} DESTINATION ${destination} ${ARGN})
  endif()
endfunction()

rowgen_install_gzipped(rowgen.1 ${CMAKE_INSTALL_MANDIR}/man1)

# copyright: the licence from LICENSE, as Debian's machine-readable format
# wants it, so that LICENSE stays the one copy of it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE rowgen_licence)
if(NOT rowgen_licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission is hereby granted.*)$")
  message(FATAL_ERROR "LICENSE is no longer the MIT licence this build expects")
endif()
set(rowgen_holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" rowgen_terms)
string(REPLACE "\n\n" "\n.\n" rowgen_terms "${rowgen_terms}")
string(REPLACE "\n" "\n " rowgen_terms "${rowgen_terms}")
file(WRITE ${rowgen_doc}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: rowgen\n"
  "Upstream-Contact: ${ROWGEN_MAINTAINER}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${rowgen_holders}\n"
  "License: Expat\n"
  " ${rowgen_terms}\n")
install(FILES ${rowgen_doc}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian
        EXCLUDE_FROM_ALL)

# changelog: one entry in Debian's format for the version being built, with
# what CHANGELOG.md lists under "## VERSION", or under "## Unreleased" while
# the version has no section yet. Dated SOURCE_DATE_EPOCH when that is set
# (CMake's TIMESTAMP reads it), else now.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md rowgen_changes_md)
set(rowgen_section "")
foreach(heading "${PROJECT_VERSION}" "Unreleased")
  set(inside FALSE)
  foreach(line IN LISTS rowgen_changes_md)
    if(line MATCHES "^## ")
      string(REGEX MATCH "^## ([^ ]+)" unused "${line}")
      if(CMAKE_MATCH_1 STREQUAL heading)
        set(inside TRUE)
      else()
        set(inside FALSE)
      endif()
    elseif(inside AND line MATCHES "^- (.*)")
      string(APPEND rowgen_section "  * ${CMAKE_MATCH_1}\n")
    elseif(inside AND line MATCHES "^  +(.*)")
      string(APPEND rowgen_section "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(rowgen_section)
    break()
  endif()
endforeach()
if(NOT rowgen_section)
  set(rowgen_section "  * rowgen ${PROJECT_VERSION}.\n")
endif()
string(TIMESTAMP rowgen_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${rowgen_doc}/changelog
  "rowgen (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "${rowgen_section}\n"
  " -- ${ROWGEN_MAINTAINER}  ${rowgen_date}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                                                               ${PROJECT_SOURCE_DIR}/LICENSE)
rowgen_install_gzipped(changelog ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

# What lintian reports wrongly about this package, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME rowgen
        COMPONENT debian EXCLUDE_FROM_ALL)
