# What `make install` (cmake --install) lays out under the prefix: the command in bin/, the module
# in lib/zantok/ (where the command looks for it when it is not beside it), the demo board in
# share/zantok/demo-bbs/ (where init looks for it), and the man page made from zantok --help.
# The places are fixed below the prefix, whatever the system's own library directory is called,
# since the command finds them from its own place.
install(TARGETS zantok_cli RUNTIME DESTINATION bin)
install(TARGETS zantok LIBRARY DESTINATION lib/zantok)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo-bbs/ DESTINATION share/zantok/demo-bbs)

# help2man (Debian package help2man, installed by scripts/bootstrap) runs the built command for
# its --help and --version; the page is made again whenever the command is.
find_program(HELP2MAN help2man)
set(ZANTOK_MAN_PAGE ${CMAKE_BINARY_DIR}/share/man/man1/zantok.1)
if(HELP2MAN)
  add_custom_command(
    OUTPUT ${ZANTOK_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
    COMMAND ${HELP2MAN} --no-info --section 1
            --name "warns BBS users whose account class is running out"
            --output ${ZANTOK_MAN_PAGE} $<TARGET_FILE:zantok_cli>
    DEPENDS zantok_cli zantok
    COMMENT "Making the man page zantok.1 from zantok --help"
    VERBATIM)
  add_custom_target(zantok_man_page ALL DEPENDS ${ZANTOK_MAN_PAGE})
  install(FILES ${ZANTOK_MAN_PAGE} DESTINATION share/man/man1)
  if(TARGET cli_tests)
    # The install test installs this build and reads the page.
    add_dependencies(cli_tests zantok_man_page)
  endif()
else()
  message(WARNING "help2man not found (scripts/bootstrap installs it): cmake --install lays out "
                  "no man page")
endif()

if(TARGET cli_tests)
  target_compile_definitions(cli_tests PRIVATE ZANTOK_BUILD_DIR="${CMAKE_BINARY_DIR}"
                             ZANTOK_CMAKE_COMMAND="${CMAKE_COMMAND}")
endif()
