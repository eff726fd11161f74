# The Debian package, built by `cpack -G DEB` in a build directory: what `make install` lays out
# under /usr (the command, the module, the demo board, the man pages), and the systemd units of
# packaging/systemd: zantok@.service serving the board /var/lib/zantok/NAME, and
# zantok-nightly@.service with its timer for a board run from the night alone. The package's
# postinst makes the system user zantok who owns /var/lib/zantok.

# The units name the command by the prefix they are installed under, known only at install time
# (cpack installs under /usr, make install under PREFIX).
foreach(unit zantok@.service zantok-nightly@.service)
  install(CODE "
    set(ZANTOK_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/${unit}.in\"
                   \"${CMAKE_BINARY_DIR}/packaging/\${CMAKE_INSTALL_PREFIX}/${unit}\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/\${CMAKE_INSTALL_PREFIX}/${unit}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")")
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/zantok-nightly@.timer
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/zantok RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zantok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "the ZANTOK developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "warns BBS users whose account class is running out")
# What the package holds, below its summary (which CPack puts first).
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "The ZANTOK module and its embedded host: nightly letters to the users of a\n"
       "bulletin board whose days or credits run low, live warnings while they are\n"
       "on-line, and the board served to callers on telnet and SSH.\n"
       "zantok@NAME.service serves the board /var/lib/zantok/NAME as the user zantok,\n"
       "and zantok-nightly@NAME.timer runs the night of a board that is not served.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries' packages, found from what the command and the module link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package test builds the package from this build, unpacks it and runs it.
if(ZANTOK_TESTS)
  add_test(NAME package.deb
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/deb_test ${CMAKE_BINARY_DIR}
                   ${CMAKE_CPACK_COMMAND})
  set_tests_properties(package.deb PROPERTIES ENVIRONMENT "TMPDIR=${CMAKE_BINARY_DIR}/test-tmp")
endif()
