# Install-time script: writes taveloproxy.service with ExecStart naming the installed
# program and installs it where systemd looks for units of that prefix (/lib/systemd/system
# for /usr, as Debian has it; <prefix>/lib/systemd/system otherwise, e.g. /usr/local).
# TAVELO_UNIT_SOURCE and TAVELO_UNIT_WORK are set by the install code before it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir /lib/systemd/system)
else()
  set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
file(READ ${TAVELO_UNIT_SOURCE} unit)
string(REPLACE "ExecStart=/usr/bin/taveloproxy" "ExecStart=${CMAKE_INSTALL_PREFIX}/bin/taveloproxy" unit "${unit}")
file(MAKE_DIRECTORY ${TAVELO_UNIT_WORK})
file(WRITE ${TAVELO_UNIT_WORK}/taveloproxy.service "${unit}")
file(INSTALL DESTINATION ${unit_dir} TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES ${TAVELO_UNIT_WORK}/taveloproxy.service)
