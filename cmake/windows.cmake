# The Windows-only targets: the virtual ftd2xx.dll, the test builds that keep
# the inherited console, the settle-delay measurement, the zip a Windows user
# unpacks and the MSI that installs the same programs. Included from the top-level CMakeLists.txt when WIN32.

# Each shipped program carries a version resource and an application manifest
# (packaging/windows/program.rc.in, netsetup.manifest), compiled by windres.
enable_language(RC)
if(PROJECT_VERSION_PATCH STREQUAL "")
  set(NETSETUP_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
else()
  set(NETSETUP_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
endif()
string(REPLACE "." "," NETSETUP_RC_VERSION ${NETSETUP_FILE_VERSION})
set(NETSETUP_SHIPPED_PROGRAMS netsetup netsetup-short netsetup-demo netsetup-inspect)
set(NETSETUP_DESCRIPTION_netsetup "netsetup, sets up the home-automation radio network through its hub")
set(NETSETUP_DESCRIPTION_netsetup-short "netsetup with the short settle delay")
set(NETSETUP_DESCRIPTION_netsetup-demo "netsetup with a virtual hub, to try it without the hardware")
set(NETSETUP_DESCRIPTION_netsetup-inspect "netsetup-inspect, reads config.xex and scenario.xex")
# Run once the whole project is read: netsetup-inspect is made in tools/.
function(netsetup_add_windows_resources)
  foreach(program ${NETSETUP_SHIPPED_PROGRAMS})
    set(NETSETUP_PROGRAM ${program})
    set(NETSETUP_PROGRAM_DESCRIPTION "${NETSETUP_DESCRIPTION_${program}}")
    set(NETSETUP_MANIFEST_FILE ${CMAKE_BINARY_DIR}/windows-resources/${program}.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/netsetup.manifest ${NETSETUP_MANIFEST_FILE} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in
                   ${CMAKE_BINARY_DIR}/windows-resources/${program}.rc @ONLY)
    target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/windows-resources/${program}.rc)
  endforeach()
endfunction()
cmake_language(DEFER CALL netsetup_add_windows_resources)

# The zip and the MSI ship the programs without their debug sections: copies
# stripped by the toolchain's strip, beside the build's own.
set(NETSETUP_STRIPPED_DIR ${CMAKE_BINARY_DIR}/windows-stripped)
set(NETSETUP_STRIPPED_PROGRAMS)
foreach(program ${NETSETUP_SHIPPED_PROGRAMS})
  set(stripped ${NETSETUP_STRIPPED_DIR}/${program}.exe)
  add_custom_command(OUTPUT ${stripped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NETSETUP_STRIPPED_DIR}
    COMMAND ${CMAKE_STRIP} --strip-all -o ${stripped} $<TARGET_FILE:${program}>
    DEPENDS ${program}
    COMMENT "Stripping ${program}.exe for the zip and the MSI"
    VERBATIM)
  list(APPEND NETSETUP_STRIPPED_PROGRAMS ${stripped})
endforeach()

# POSIX shims for the hub simulator and the tests (never in netsetup proper).
add_library(ns_posix_compat STATIC ${NETSETUP_WINDOWS_PLATFORM_DIR}/posix_compat.cpp)
target_include_directories(ns_posix_compat PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(ns_posix_compat PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(ns_hubsim PUBLIC ns_posix_compat)

# The virtual ftd2xx.dll: the virtual FT232 and hub behind the D2XX functions.
# It sits in a folder of its own, so that netsetup.exe in the build folder is
# not driven by it unless a test puts the two side by side.
add_library(ftd2xx SHARED src/hubsim/virtual_d2xx_dll.cpp)
target_compile_options(ftd2xx PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(ftd2xx PRIVATE ns_hubsim ns_posix_compat ns_platform)
set_target_properties(ftd2xx PROPERTIES PREFIX "" OUTPUT_NAME ftd2xx
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/virtual-d2xx)

# Test builds that keep the console they were started in instead of making a
# fresh one: under Wine without a display a fresh console is not the terminal
# the tests type into. Never shipped.
add_library(ns_console_kept OBJECT ${NETSETUP_WINDOWS_PLATFORM_DIR}/console.cpp)
target_include_directories(ns_console_kept PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(ns_console_kept PRIVATE NETSETUP_KEEP_INHERITED_CONSOLE)
target_compile_options(ns_console_kept PRIVATE ${NETSETUP_WARNINGS})
add_executable(netsetup-kept-console src/frontend/main.cpp $<TARGET_OBJECTS:ns_settle_long>
  $<TARGET_OBJECTS:ns_console_kept>)
target_compile_options(netsetup-kept-console PRIVATE ${NETSETUP_CORE_FLAGS})
target_link_libraries(netsetup-kept-console PRIVATE ns_usb_d2xx ns_core)
if(TARGET netsetup-demo)
  add_executable(netsetup-demo-kept-console src/hubsim/demo_main.cpp $<TARGET_OBJECTS:ns_settle_long>
    $<TARGET_OBJECTS:ns_console_kept>)
  target_compile_options(netsetup-demo-kept-console PRIVATE ${NETSETUP_WARNINGS})
  target_link_libraries(netsetup-demo-kept-console PRIVATE ns_hubsim ns_core)
endif()

# Settle-delay figures: length and processor share of both variants.
add_executable(settle-figures tests/windows/settle_figures.cpp)
target_compile_options(settle-figures PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(settle-figures PRIVATE ns_platform)

# The readme and the licence as Windows text, CR LF, for the zip and the MSI.
set(NETSETUP_WINDOWS_DOCS ${CMAKE_BINARY_DIR}/windows-docs)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${NETSETUP_WINDOWS_DOCS}/README.txt @ONLY
  NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${NETSETUP_WINDOWS_DOCS}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

# The zip: the four programs, a short readme and the licence, statically linked.
set(NETSETUP_ZIP_NAME netsetup-${PROJECT_VERSION}-windows-x64)
set(NETSETUP_ZIP_DIR ${CMAKE_BINARY_DIR}/${NETSETUP_ZIP_NAME})
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${NETSETUP_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NETSETUP_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${NETSETUP_STRIPPED_PROGRAMS} ${NETSETUP_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${NETSETUP_WINDOWS_DOCS}/README.txt ${NETSETUP_WINDOWS_DOCS}/LICENSE.txt
          ${NETSETUP_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${NETSETUP_ZIP_NAME}.zip --format=zip ${NETSETUP_ZIP_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS ${NETSETUP_STRIPPED_PROGRAMS} ${NETSETUP_WINDOWS_DOCS}/README.txt
  COMMENT "Packing ${NETSETUP_ZIP_NAME}.zip"
  VERBATIM)

# The MSI beside the zip (Debian's wixl and msitools): the four programs
# under Program Files\netsetup, that folder on the system PATH. Built with
# everything else where the two tools are there, so that its test under Wine
# never meets an MSI older than the programs.
set(NETSETUP_MSI ${CMAKE_BINARY_DIR}/netsetup-${PROJECT_VERSION}-windows-x64.msi)
find_program(NETSETUP_WIXL wixl)
find_program(NETSETUP_MSIBUILD msibuild)
add_custom_command(OUTPUT ${NETSETUP_MSI}
  COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/windows/make-msi.sh ${PROJECT_VERSION}.0 ${NETSETUP_MSI}
          ${NETSETUP_WINDOWS_DOCS} ${NETSETUP_STRIPPED_PROGRAMS}
  DEPENDS ${NETSETUP_STRIPPED_PROGRAMS} ${CMAKE_SOURCE_DIR}/packaging/windows/netsetup.wxs
          ${CMAKE_SOURCE_DIR}/packaging/windows/make-msi.sh ${NETSETUP_WINDOWS_DOCS}/README.txt
          ${NETSETUP_WINDOWS_DOCS}/LICENSE.txt
  COMMENT "Building netsetup-${PROJECT_VERSION}-windows-x64.msi"
  VERBATIM)
if(NETSETUP_WIXL AND NETSETUP_MSIBUILD)
  add_custom_target(windows-msi ALL DEPENDS ${NETSETUP_MSI})
else()
  add_custom_target(windows-msi DEPENDS ${NETSETUP_MSI})
endif()
