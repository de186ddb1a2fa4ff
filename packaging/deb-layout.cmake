# Install step of the Debian package only (cmake/Packaging.cmake runs it with
# NETSETUP_DEB_LAYOUT set inside cpack): turns the plain install tree into the
# layout Debian's policy and lintian expect. A plain `cmake --install` skips it.
if(NOT NETSETUP_DEB_LAYOUT)
  return()
endif()

# file(INSTALL) puts DESTDIR in front of its destination itself; the other
# file operations get the whole path.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(root "$ENV{DESTDIR}${prefix}")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

function(gzip_in_place file)
  # -n: no name or time stamp in the header, so the package is reproducible.
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${rc}")
  endif()
endfunction()

# Stripped as dh_strip strips: no symbols, no .comment and .note sections.
file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${NETSETUP_DEB_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${program}: ${rc}")
  endif()
endforeach()

# udev reads its rules from /usr/lib/udev/rules.d whatever the package prefix.
# The rule is the one of the build's link, as CMakeLists.txt chose it for the
# plain install.
file(INSTALL "${NETSETUP_UDEV_RULE}" DESTINATION "${prefix}/lib/udev/rules.d" PERMISSIONS ${readable})
# The clock service and its timer, for systemd; shipped, not enabled. The
# service is the one of the build's link, under the one name the timer starts.
file(INSTALL "${NETSETUP_DEB_SERVICE}" DESTINATION "${prefix}/lib/systemd/system" RENAME netsetup-set-clock.service
     PERMISSIONS ${readable})
file(INSTALL "${CMAKE_CURRENT_LIST_DIR}/netsetup-set-clock.timer" DESTINATION "${prefix}/lib/systemd/system"
     PERMISSIONS ${readable})

# Completion of the options for bash: one file, the other programs' names
# linked to it, since bash-completion loads a completion by the command's name.
set(completions "${prefix}/share/bash-completion/completions")
file(INSTALL "${CMAKE_CURRENT_LIST_DIR}/netsetup.bash-completion" DESTINATION "${completions}" RENAME netsetup
     PERMISSIONS ${readable})
foreach(program netsetup-short netsetup-demo netsetup-inspect)
  file(CREATE_LINK netsetup "$ENV{DESTDIR}${completions}/${program}" SYMBOLIC)
endforeach()

# The documentation folder is named after the binary package.
set(docdir "share/doc/${NETSETUP_DEB_NAME}")
if(NOT NETSETUP_DEB_DOCDIR STREQUAL docdir)
  file(RENAME "${root}/${NETSETUP_DEB_DOCDIR}" "${root}/${docdir}")
endif()
file(INSTALL "${NETSETUP_DEB_COPYRIGHT}" "${NETSETUP_DEB_CHANGELOG}" DESTINATION "${prefix}/${docdir}"
     PERMISSIONS ${readable})
gzip_in_place("${root}/${docdir}/changelog")

# Tags that are kept on purpose, each with its reason, for lintian.
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${NETSETUP_DEB_OVERRIDES}" "${root}/share/lintian/overrides/${NETSETUP_DEB_NAME}")
file(CHMOD "${root}/share/lintian/overrides/${NETSETUP_DEB_NAME}" PERMISSIONS ${readable})

# Manual pages are compressed; a page that is only a `.so` redirect becomes a
# symbolic link to the compressed page it names, as dh_installman makes it.
file(GLOB pages "${root}/${NETSETUP_DEB_MANDIR}/man*/*.[1-9]")
foreach(page IN LISTS pages)
  file(READ "${page}" text)
  if(text MATCHES "^\\.so man[1-9]/([^ \n]+)\n?$")
    file(REMOVE "${page}")
    file(CREATE_LINK "${CMAKE_MATCH_1}.gz" "${page}.gz" SYMBOLIC)
  else()
    gzip_in_place("${page}")
  endif()
endforeach()
