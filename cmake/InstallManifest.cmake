# Run by `cmake --install` after every other rule: lists what this install
# put in the prefix, relative to it, in share/varnoth/install-manifest. A
# copy of the installed tree (installing for one user, updating with
# bundleswap) copies these files and nothing else of a shared prefix.
set(varnoth_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(varnoth_manifest "${varnoth_prefix}/share/varnoth/install-manifest")
set(varnoth_lines "")
foreach(varnoth_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(RELATIVE_PATH varnoth_relative "${varnoth_prefix}" "${varnoth_file}")
  if(NOT varnoth_relative MATCHES "^\\.\\./" AND NOT IS_ABSOLUTE "${varnoth_relative}")
    string(APPEND varnoth_lines "${varnoth_relative}\n")
  endif()
endforeach()
string(APPEND varnoth_lines "share/varnoth/install-manifest\n")
message(STATUS "Installing: ${varnoth_manifest}")
file(WRITE "${varnoth_manifest}" "${varnoth_lines}")
