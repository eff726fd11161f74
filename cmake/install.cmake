# What `make install` (cmake --install) lays out under the prefix: the command in bin/, the module
# in lib/zantok/ (where the command looks for it when it is not beside it), the demo board in
# share/zantok/demo-bbs/ (where init looks for it), and the man pages in share/man/man1.
# The places are fixed below the prefix, whatever the system's own library directory is called,
# since the command finds them from its own place.
install(TARGETS zantok_cli RUNTIME DESTINATION bin)
install(TARGETS zantok LIBRARY DESTINATION lib/zantok)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo-bbs/ DESTINATION share/zantok/demo-bbs)

# The man pages, made again whenever the command is: zantok.1 by help2man (Debian package
# help2man, installed by scripts/bootstrap) from zantok --help, and one page for each verb,
# zantok-VERB.1, by scripts/man_page (Perl) from the verb's help; each page's man/*.h2m adds what
# help cannot say, and man/board-files.h2m the files of a board.
find_program(HELP2MAN help2man)
find_program(PERL perl)
set(ZANTOK_MAN_DIR ${CMAKE_BINARY_DIR}/share/man/man1)
if(HELP2MAN AND PERL)
  file(GLOB ZANTOK_MAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/zantok*.h2m)
  set(ZANTOK_MAN_PAGES)
  foreach(source ${ZANTOK_MAN_SOURCES})
    get_filename_component(page ${source} NAME_WE)
    if(page STREQUAL "zantok")
      set(verb "-")
    else()
      string(REGEX REPLACE "^zantok-" "" verb ${page})
    endif()
    add_custom_command(
      OUTPUT ${ZANTOK_MAN_DIR}/${page}.1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZANTOK_MAN_DIR}
      COMMAND ${PERL} ${CMAKE_SOURCE_DIR}/scripts/man_page $<TARGET_FILE:zantok_cli> ${verb}
              ${source} ${CMAKE_SOURCE_DIR}/man/board-files.h2m ${ZANTOK_MAN_DIR}/${page}.1
      DEPENDS zantok_cli zantok ${source} ${CMAKE_SOURCE_DIR}/man/board-files.h2m
              ${CMAKE_SOURCE_DIR}/scripts/man_page
      COMMENT "Making the man page ${page}.1"
      VERBATIM)
    list(APPEND ZANTOK_MAN_PAGES ${ZANTOK_MAN_DIR}/${page}.1)
  endforeach()
  add_custom_target(zantok_man_page ALL DEPENDS ${ZANTOK_MAN_PAGES})
  install(FILES ${ZANTOK_MAN_PAGES} DESTINATION share/man/man1)
  if(TARGET cli_tests)
    # The install test installs this build and reads the pages; the man page test renders them.
    add_dependencies(cli_tests zantok_man_page)
    target_compile_definitions(cli_tests PRIVATE ZANTOK_MAN_DIR="${ZANTOK_MAN_DIR}")
  endif()
else()
  message(WARNING "help2man or perl not found (scripts/bootstrap installs them): cmake --install "
                  "lays out no man page")
endif()

if(TARGET cli_tests)
  target_compile_definitions(cli_tests PRIVATE ZANTOK_BUILD_DIR="${CMAKE_BINARY_DIR}"
                             ZANTOK_CMAKE_COMMAND="${CMAKE_COMMAND}")
endif()
