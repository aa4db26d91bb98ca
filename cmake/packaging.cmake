# `make package`: for Debian and its kin a .deb of the program and its manual page; for
# Windows a .zip of ruletwister.exe and a README.txt for players.
set(CPACK_PACKAGE_NAME ruletwister)
set(CPACK_PACKAGE_VENDOR ruletwister)
set(CPACK_PACKAGE_CONTACT "ruletwister maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Gives your side advantages in the rule file of C&C Red Alert")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Windows players read it in Notepad: CR LF line ends, whatever the checkout has.
  set(windows_readme ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${windows_readme})
  file(READ ${windows_readme} readme_text)
  string(REPLACE "\r" "" readme_text "${readme_text}")
  string(REPLACE "\n" "\r\n" readme_text "${readme_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/README.txt "${readme_text}")
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  # dpkg-shlibdeps names the libraries the program links, libtinfo6 among them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
