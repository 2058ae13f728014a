# Installing the station (cmake --install) and its Debian package (cpack -G DEB, or
# scripts/package): the six programs, a manual page for each made from its --help, the
# systemd unit and the service's sysusers.d entry, the .desktop file and the icons, and in
# the documentation folder the copyright, the changelog and a sample IDInfo.ini; the
# Wireshark dissector in the Lua plugin folder of the prefix's Wireshark.
#
# Included last by the top-level CMakeLists.txt, once every program's target exists.

include(GNUInstallDirs)

set(TAVELO_PROGRAMS taveloproxy tavelo-sim error-monitor router-send router-tap proxy-status)
set(tavelo_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/taveloproxy)

# --- manual pages ----------------------------------------------------------------------
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(tavelo_man_dir ${CMAKE_BINARY_DIR}/man)
set(taveloproxy_man_name "bridge between the Message Router and the Tavelo simulation server")
set(tavelo-sim_man_name "a stand-in for the Tavelo simulation server, for tests and demonstrations")
set(error-monitor_man_name "the Error Monitor as a program: prints its members' report lines")
set(router-send_man_name "send one message into the Message Router")
set(router-tap_man_name "print every Message Router message on the bus")
set(proxy-status_man_name "print the status of the TaveloProxy instances on the bus")
# Sections that --help has no room for: the program's environment, files, exit status and
# signals; the bus settings of each tool that joins the bus.
set(taveloproxy_man_include ${CMAKE_SOURCE_DIR}/res/man/taveloproxy.h2m)
foreach(tool error-monitor router-send router-tap proxy-status)
  set(${tool}_man_include ${CMAKE_SOURCE_DIR}/res/man/bus_settings.h2m)
endforeach()
set(tavelo_man_pages)
foreach(program ${TAVELO_PROGRAMS})
  set(page ${tavelo_man_dir}/${program}.1)
  set(include_args)
  set(include_files)
  if(DEFINED ${program}_man_include)
    set(include_args --include=${${program}_man_include})
    set(include_files ${${program}_man_include})
  endif()
  # The version is given, so the page does not depend on each tool's --version; gzip -n
  # leaves the time stamp out, so the page is the same at every build.
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tavelo_man_dir}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-discard-stderr --no-info --section=1
            --version-string=${PROJECT_VERSION} --name=${${program}_man_name} ${include_args}
            --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${program} ${include_files}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND tavelo_man_pages ${page}.gz)
endforeach()
add_custom_target(taveloproxy_man ALL DEPENDS ${tavelo_man_pages})

# The package's changelog, compressed as Debian wants it.
set(tavelo_changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_custom_command(
  OUTPUT ${tavelo_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
  COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/res/debian/changelog > ${tavelo_changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/debian/changelog
  VERBATIM)
add_custom_target(taveloproxy_changelog ALL DEPENDS ${tavelo_changelog})

# --- install ---------------------------------------------------------------------------
# An install after a partial build (scripts/demo builds the programs alone) first builds
# what it installs; after a full build this finds nothing to do. Every install rule of the
# tree is here, after this step: a rule in a folder of its own would run before it.
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\"
                          --target ${TAVELO_PROGRAMS} taveloproxy_icons taveloproxy_man taveloproxy_changelog
                                   tavelo_dissector
                  RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR \"building what the install needs failed (exit status \${built})\")
  endif()")

install(TARGETS ${TAVELO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tavelo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/res/taveloproxy.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_BINARY_DIR}/res/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/res/taveloproxy.sysusers DESTINATION lib/sysusers.d RENAME taveloproxy.conf)
install(FILES ${CMAKE_SOURCE_DIR}/res/debian/copyright ${tavelo_changelog} DESTINATION ${tavelo_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/res/IDInfo.ini DESTINATION ${tavelo_doc_dir}/examples)
# The unit names the installed program, so it is written at install time, when the prefix
# is known (cpack installs under /usr, cmake --install under /usr/local by default).
install(CODE "set(TAVELO_UNIT_SOURCE \"${CMAKE_SOURCE_DIR}/res/taveloproxy.service\")
              set(TAVELO_UNIT_WORK \"${CMAKE_BINARY_DIR}/package/unit\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_unit.cmake)
# The dissector's folder, too, follows the prefix: that of the Wireshark under it.
install(CODE "set(TAVELO_DISSECTOR_FILE \"${TAVELO_DISSECTOR}\")
              set(TAVELO_LIBRARY_ARCHITECTURE \"${CMAKE_LIBRARY_ARCHITECTURE}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_dissector.cmake)

# --- the Debian package ----------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME taveloproxy)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TaveloProxy developers")
set(CPACK_PACKAGE_CONTACT "TaveloProxy maintainers <maintainers@taveloproxy.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between a training system's Message Router and Tavelo")
set(CPACK_PACKAGE_DESCRIPTION
    "TaveloProxy is one station process of a distributed training simulator.
It passes the router messages it subscribes to on to the Tavelo simulation
server over TCP, and Tavelo's messages into the Message Router (a NATS bus).
It runs as a systemd service (taveloproxy.service) or with its operator
window. The package also holds the tools tavelo-sim, error-monitor,
router-send, router-tap and proxy-status, and a Wireshark dissector of the
Tavelo link.")
# Installed under /usr, with the unit under /lib/systemd/system: an absolute path, which
# needs the staging folder as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # taveloproxy_1.0.0.1_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The service's user comes from systemd-sysusers, or from adduser where systemd is not.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS nats-server)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/res/debian/postinst
    ${CMAKE_SOURCE_DIR}/res/debian/prerm
    ${CMAKE_SOURCE_DIR}/res/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package built, checked, unpacked and run (tests/package). Not in the sanitizer
# trees: a package of instrumented programs is none a station would install.
if(NOT TAVELO_ASAN AND NOT TAVELO_TSAN)
  add_test(NAME package_deb COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_BINARY_DIR})
  # The run from the unpacked tree uses the proxy's fixed ports.
  set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 300 RESOURCE_LOCK fixed_ports)
  # cmake --install under /usr, /usr/local and /opt into staging folders, and tshark finding
  # the installed dissector.
  add_test(NAME install_prefixes COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_prefixes PROPERTIES LABELS package TIMEOUT 300)
endif()
