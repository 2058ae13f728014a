# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on
# (hardening=+all: FORTIFY_SOURCE, the strong stack protector, format checks, full RELRO
# with BIND_NOW), for every program of the tree: what a developer runs and measures is what
# the package ships.
#
# Only the hardening words are taken: the optimisation and debug flags stay the build type's,
# and the prefix map (which names this checkout) stays out. FORTIFY_SOURCE needs the
# optimiser, so the compile flags apply to the optimised build types only; a Debug build
# would warn in every file. The sanitizer trees are never hardened: the fortified library
# calls bypass the sanitizers' interceptors (option TAVELO_HARDENING is off there).

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags (dpkg-dev) is missing: the programs are built without Debian's "
                  "hardening flags (scripts/setup-deps installs it)")
  return()
endif()

function(tavelo_hardening_flags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (exit status ${status})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-g[0-9]*$|^-O.*|-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

tavelo_hardening_flags(CPPFLAGS hardening_cppflags)
tavelo_hardening_flags(CXXFLAGS hardening_cxxflags)
tavelo_hardening_flags(LDFLAGS hardening_ldflags)

set(optimised_config "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
foreach(flag ${hardening_cppflags} ${hardening_cxxflags})
  add_compile_options("$<${optimised_config}:${flag}>")
endforeach()
add_link_options(${hardening_ldflags})
list(JOIN hardening_cppflags " " shown_cppflags)
list(JOIN hardening_cxxflags " " shown_cxxflags)
list(JOIN hardening_ldflags " " shown_ldflags)
message(STATUS "Hardening flags (optimised builds): ${shown_cppflags} ${shown_cxxflags}; linker: ${shown_ldflags}")
