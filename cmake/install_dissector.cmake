# Install-time script: puts the generated dissector in the global Lua plugin folder of the
# Wireshark that belongs to the install prefix. Wireshark looks in <libdir>/wireshark/plugins
# of its own prefix; Debian's (under /usr) has the multiarch libdir, lib/<triplet>, while a
# Wireshark built under any other prefix (/usr/local, /opt/...) has lib, as GNUInstallDirs
# gives it there. The prefix is known only now (cpack installs under /usr, cmake --install
# under /usr/local by default), so the folder is chosen here.
# TAVELO_DISSECTOR_FILE and TAVELO_LIBRARY_ARCHITECTURE are set by the install code before it.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$" AND TAVELO_LIBRARY_ARCHITECTURE)
  set(plugin_dir ${CMAKE_INSTALL_PREFIX}/lib/${TAVELO_LIBRARY_ARCHITECTURE}/wireshark/plugins)
else()
  set(plugin_dir ${CMAKE_INSTALL_PREFIX}/lib/wireshark/plugins)
endif()
file(INSTALL DESTINATION ${plugin_dir} TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES ${TAVELO_DISSECTOR_FILE})
