# What `make install` and `make package` put on a machine: the three programs, their
# manual pages (made by help2man from the programs' own --help and --version), the bash
# completion of kwxtool, the demo application and the starter application that
# `kwxtool new` writes, under share/kwx.
include(GNUInstallDirs)

install(TARGETS kwx kwxtool banner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The SQLite extension: ".load /usr/lib/kwx/kwxsql" in the sqlite3 shell.
if(TARGET kwxsql)
  install(TARGETS kwxsql LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kwx)
endif()

find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(KWX_MAN_PAGES)
  foreach(prog kwx kwxtool banner)
    if(prog STREQUAL "kwx")
      set(what "run kwx applications in the terminal")
    elseif(prog STREQUAL "kwxtool")
      set(what "build and look after kwx applications from the command line")
    else()
      set(what "show the kwx title screen")
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${prog}.1)
    set(include ${PROJECT_BINARY_DIR}/man/${prog}.h2m)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:${prog}> -DOUT=${include}
              -P ${PROJECT_SOURCE_DIR}/cmake/man_include.cmake
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${what} --include=${include}
              --output=${page} $<TARGET_FILE:${prog}>
      DEPENDS ${prog} ${PROJECT_SOURCE_DIR}/cmake/man_include.cmake
      COMMENT "Manual page ${prog}(1)"
      VERBATIM)
    list(APPEND KWX_MAN_PAGES ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${KWX_MAN_PAGES})
  install(FILES ${KWX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found (scripts/setup-deps installs it): no manual pages")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/scripts/kwxtool-completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kwxtool)

# The demo's sources, data generator and settings, and the script that prepares and runs it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/apps/demo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kwx/demo
        PATTERN "__pycache__" EXCLUDE)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/demo DESTINATION ${CMAKE_INSTALL_DATADIR}/kwx RENAME kwx-demo)

# The starter application as `kwxtool new` writes it, so that it can be read without running it.
set(KWX_STARTER ${PROJECT_BINARY_DIR}/starter)
add_custom_command(OUTPUT ${KWX_STARTER}/schema.txt
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KWX_STARTER}
  COMMAND $<TARGET_FILE:kwxtool> new ${KWX_STARTER} 2> ${CMAKE_CURRENT_BINARY_DIR}/starter.log
  DEPENDS kwxtool
  COMMENT "The starter application of kwxtool new"
  VERBATIM)
add_custom_target(starter ALL DEPENDS ${KWX_STARTER}/schema.txt)
install(DIRECTORY ${KWX_STARTER}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kwx/starter)

# make package: a Debian package of the same files under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kwx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kwx maintainers <kwx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "character-mode business database applications: run-time, compiler, tools")
set(CPACK_PACKAGE_DESCRIPTION
    "kwx runs business applications written in its own statement language on an 80 x 25\n"
    "text screen, with data in indexed files that several users share through record locks.\n"
    "kwxtool compiles programs, loads the dictionary, checks, reindexes, backs up and\n"
    "restores data files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6, libsqlite3-0")
# The demo's sample data is written by a Python script.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3")
set(CPACK_STRIP_FILES ON)
include(CPack)
