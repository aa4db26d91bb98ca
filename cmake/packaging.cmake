# `make package`: for Debian and its kin a .deb of the program and its manual page; for
# Windows a .zip of ruletwister.exe, a readme for players and the licence.
set(CPACK_PACKAGE_NAME ruletwister)
set(CPACK_PACKAGE_VENDOR ruletwister)
# The project has no mail of its own: an address in a domain reserved for examples.
set(CPACK_PACKAGE_CONTACT "ruletwister maintainers <ruletwister@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Gives your side advantages in the rule file of C&C Red Alert")
set(CPACK_PACKAGE_DESCRIPTION
  "ruletwister is started in the game's directory, asks a few one-key questions
and rewrites RULES.INI so that your side gets the advantages you choose: free,
armoured, very strong units, a million credits, two hidden buildings. Units
that both sides can build are never changed, so an opponent who plays with the
same rule file gains nothing. The rule file as it was before the run is kept
as RULES.BAK.")
set(CPACK_STRIP_FILES ON)

set(licence ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence})

if(WIN32)
  # Windows players read these in Notepad: CR LF line ends, whatever the checkout has.
  function(write_with_crlf source destination)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REPLACE "\r" "" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${destination} "${text}")
  endfunction()
  # The zip is unpacked into the game's folder, which has a README.TXT of its own: every
  # file in it is named after the program.
  write_with_crlf(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt
    ${PROJECT_BINARY_DIR}/ruletwister-readme.txt)
  write_with_crlf(${licence} ${PROJECT_BINARY_DIR}/ruletwister-license.txt)
  install(FILES ${PROJECT_BINARY_DIR}/ruletwister-readme.txt
    ${PROJECT_BINARY_DIR}/ruletwister-license.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  # The files at the zip's top, so that the program lands beside RULES.INI.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A tool that edits a game's file, not a game: so `utils` and /usr/bin, beside what
  # `make install` puts into bin/, and the manual page stays in section 1.
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # dpkg-shlibdeps names the libraries the program links, libtinfo6 among them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  # What Debian asks of a package beside the program: the licence in the machine-readable
  # copyright format, and the changelog and manual page compressed. Built into the .deb
  # alone; `make install` keeps the plain manual page.
  set(changelog ${PROJECT_SOURCE_DIR}/docs/changelog)
  file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^ruletwister \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "docs/changelog does not begin with version ${PROJECT_VERSION}: ${changelog_top}")
  endif()
  file(STRINGS ${licence} licence_lines)
  list(FILTER licence_lines INCLUDE REGEX "^Copyright")
  string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holders "${licence_lines}")
  file(READ ${licence} licence_text)
  string(REGEX REPLACE "^.*\n\n(Permission is hereby)" "\\1" licence_text "${licence_text}")
  string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
  string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
  string(REPLACE "\n" "\n " licence_text "${licence_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ruletwister

Files: *
Copyright: ${copyright_holders}
License: Expat
 ${licence_text}
")
  set(debian_gzipped)
  foreach(source docs/ruletwister.1 docs/changelog)
    get_filename_component(name ${source} NAME)
    set(gzipped ${PROJECT_BINARY_DIR}/debian/${name}.gz)
    add_custom_command(OUTPUT ${gzipped}
      COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${PROJECT_SOURCE_DIR}/${source} ${gzipped}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND debian_gzipped ${gzipped})
  endforeach()
  add_custom_target(debian_files ALL DEPENDS ${debian_gzipped})
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/ruletwister)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/debian/ruletwister.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  # What lintian takes for a fault and is none, with the reason.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ruletwister
    COMPONENT debian EXCLUDE_FROM_ALL)
  # The .deb: the program and the Debian files, not the plain manual page.
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};ruletwister;program;/"
    "${PROJECT_BINARY_DIR};ruletwister;debian;/")
endif()

include(CPack)
