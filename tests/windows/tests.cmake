# The Windows build's tests, run under wine64 through tests/windows/wine-run:
# the core's unit and dialog suite cross-built, the Windows platform layer's
# own cases, the virtual ftd2xx.dll path and netsetup-demo.exe in a terminal.
# Included from tests/CMakeLists.txt when WIN32.

# GoogleTest from Debian's sources, built with the same toolchain.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(ns_test_compat ${NETSETUP_POSIX_COMPAT})
file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
add_library(ns_testsupport OBJECT ${support_sources})
target_include_directories(ns_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/compat)
target_compile_options(ns_testsupport PRIVATE ${NETSETUP_WARNINGS} ${ns_test_compat})
target_link_libraries(ns_testsupport PUBLIC GTest::gtest ns_posix_compat)

# The file layer as the tests build it: the files a session holds stay
# readable by the test (ReadFile, the byte-for-byte checks), as on Linux.
add_library(ns_files_readable OBJECT ${CMAKE_SOURCE_DIR}/${NETSETUP_WINDOWS_PLATFORM_DIR}/files.cpp)
target_include_directories(ns_files_readable PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(ns_files_readable PRIVATE NETSETUP_FILES_READABLE_FOR_TESTS)
target_compile_options(ns_files_readable PRIVATE ${NETSETUP_WARNINGS})

# The core suite. Left out, as they stand on Linux itself: the ftdi_sio
# backend (tty_backend_test); the tests that fork a child to kill it or to
# bound its file size (crash_test, scenario_menu_test, readable_files_test,
# which also runs the inspector on Linux paths); the long run with its
# resource limits (longrun_test); the count of heap allocations, which
# replaces glibc's own malloc (allocation_test); the C library's fsync stood
# in for (durability_test); the inspector's live view on inotify
# (inspect_demo_test); the variants of the short settle delay (*_short_test),
# which the Linux build covers; the programs that fork and wait for children
# or pipes: the seeded session simulation (session_sim_test), the graph and
# git diff tests of the inspector, which run Graphviz and git
# (graph_network_test, inspect_textconv_test), and the inspector's set-up
# text run beside the demo as built (inspect_setup_text_test); the set-up
# text's own tests (apply_text_test, apply_dialog_test) run here.
file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
list(FILTER test_sources EXCLUDE REGEX
  "/(tty_backend|crash|scenario_menu|readable_files|longrun|allocation|durability|inspect_demo|session_sim|graph_network|inspect_textconv|inspect_setup_text)_test\\.cpp$|_short_test\\.cpp$")
# Cases about the Linux terminal: the stream it receives (escape sequences,
# one write a screen, the message while start-up waits, the start-up messages
# printed again on the normal screen once the terminal is given back: a
# Windows console window closes with its text) and the typed UTF-8
# the Linux layer turns into code-page bytes. A Windows console draws itself
# and converts typed characters itself. And one case whose byte field holds
# 0x07: the Windows console's processed output rings BEL instead of storing
# it, as it acts on BS and TAB, where the Linux grid keeps the byte. And the
# second instance that a lock stands in for: on Windows a plain opener is
# another program, which the file layer names as such (windows.platform
# holds both texts).
set(ns_linux_only_cases
  StartUp.ASecondInstanceInTheSameFolderIsRefused
  TerminalSafety.*
  ReadLine.TypedUtf8BecomesCodePageBytes
  StartUp.PipedInputShowsTheConsoleModeMessageWhileStartUpWaits
  Frontend/StartUpEnds.PrintsTheMessagesByteForByteAfterTheTerminalIsGivenBack/*
  ControlBlockInterfaceTest.TargetChoiceNumbersScenariosAfterTheDevices)
list(JOIN ns_linux_only_cases ":" ns_linux_only_filter)
foreach(src ${test_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} $<TARGET_OBJECTS:ns_settle_long> $<TARGET_OBJECTS:ns_files_readable>)
  target_compile_options(${name} PRIVATE ${NETSETUP_WARNINGS} ${ns_test_compat})
  target_link_libraries(${name} PRIVATE ns_testsupport ns_hubsim ns_core GTest::gtest_main)
  netsetup_gtest_ends_its_run(${name})
  add_test(NAME windows.${name} COMMAND ${name} --gtest_filter=-${ns_linux_only_filter} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows.${name} PROPERTIES TIMEOUT 300 LABELS windows)
endforeach()

# The Windows platform layer against a real console and real files.
add_executable(windows_platform_test windows/platform_test.cpp)
target_compile_options(windows_platform_test PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(windows_platform_test PRIVATE ns_platform GTest::gtest_main)
netsetup_gtest_ends_its_run(windows_platform_test)
add_test(NAME windows.platform COMMAND windows_platform_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(windows.platform PROPERTIES TIMEOUT 120 LABELS windows)

# The console layer on the console it was started in (a test build).
add_executable(console-probe windows/console_probe.cpp $<TARGET_OBJECTS:ns_console_kept>)
target_compile_options(console-probe PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(console-probe PRIVATE ns_platform)

# The console layer's code pages on the console it was started in.
add_executable(code-page-probe windows/code_page_probe.cpp $<TARGET_OBJECTS:ns_console_kept>)
target_compile_options(code-page-probe PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(code-page-probe PRIVATE ns_platform)

# An ftd2xx.dll with FT_Open alone, in a folder of its own.
add_library(ftd2xx-incomplete SHARED windows/incomplete_d2xx.cpp)
target_compile_options(ftd2xx-incomplete PRIVATE ${NETSETUP_WARNINGS})
set_target_properties(ftd2xx-incomplete PROPERTIES PREFIX "" OUTPUT_NAME ftd2xx
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/incomplete-d2xx)

# The real programs under Wine, in tmux: the D2XX loading path with the
# virtual ftd2xx.dll, and netsetup-demo.exe as a person uses it.
file(GLOB wine_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.sh)
list(FILTER wine_scripts EXCLUDE REGEX "/lib\\.sh$")
foreach(script ${wine_scripts})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME windows.terminal.${name} COMMAND bash ${script} ${CMAKE_BINARY_DIR})
  set_tests_properties(windows.terminal.${name} PROPERTIES TIMEOUT 240 LABELS "windows;terminal")
endforeach()

# Whole sessions with the console's scripted input, where a read that
# Ctrl+C cuts short is scripted too: Wine's console cannot show it.
add_executable(windows_interrupted_read_test windows/interrupted_read_test.cpp $<TARGET_OBJECTS:ns_settle_long>
  $<TARGET_OBJECTS:ns_files_readable>)
target_compile_options(windows_interrupted_read_test PRIVATE ${NETSETUP_WARNINGS} ${ns_test_compat})
target_link_libraries(windows_interrupted_read_test PRIVATE ns_testsupport ns_hubsim ns_core GTest::gtest_main)
netsetup_gtest_ends_its_run(windows_interrupted_read_test)
add_test(NAME windows.interrupted_read COMMAND windows_interrupted_read_test --gtest_brief=1
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(windows.interrupted_read PROPERTIES TIMEOUT 300 LABELS windows)

# The console's control handler driven with each event.
add_executable(windows_control_handler_test windows/control_handler_test.cpp)
target_compile_options(windows_control_handler_test PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(windows_control_handler_test PRIVATE ns_platform GTest::gtest_main)
netsetup_gtest_ends_its_run(windows_control_handler_test)
add_test(NAME windows.control_handler COMMAND windows_control_handler_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(windows.control_handler PROPERTIES TIMEOUT 120 LABELS windows)

# Whole sessions on the shipped file layer, which shares nothing: the files
# are read once each session has let them go.
add_executable(windows_held_files_test windows/held_files_test.cpp $<TARGET_OBJECTS:ns_settle_long>)
target_compile_options(windows_held_files_test PRIVATE ${NETSETUP_WARNINGS} ${ns_test_compat})
target_link_libraries(windows_held_files_test PRIVATE ns_testsupport ns_hubsim ns_core GTest::gtest_main)
netsetup_gtest_ends_its_run(windows_held_files_test)
add_test(NAME windows.held_files COMMAND windows_held_files_test --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(windows.held_files PROPERTIES TIMEOUT 300 LABELS windows)

# The D2XX backend with the virtual ftd2xx.dll beside it: built into the
# library's own folder, where the backend loads it from.
add_executable(windows_d2xx_backend_test windows/d2xx_backend_test.cpp $<TARGET_OBJECTS:ns_usb_d2xx>
  $<TARGET_OBJECTS:ns_settle_long>)
target_compile_options(windows_d2xx_backend_test PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(windows_d2xx_backend_test PRIVATE ns_platform GTest::gtest_main)
netsetup_gtest_ends_its_run(windows_d2xx_backend_test)
set_target_properties(windows_d2xx_backend_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/virtual-d2xx)
add_dependencies(windows_d2xx_backend_test ftd2xx)
add_test(NAME windows.d2xx_backend COMMAND windows_d2xx_backend_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/virtual-d2xx)
set_tests_properties(windows.d2xx_backend PROPERTIES TIMEOUT 120 LABELS windows)
# The D2XX backend with the scripted ftd2xx.dll beside it, in a folder of
# their own.
add_library(ftd2xx-scripted SHARED windows/scripted_d2xx.cpp)
target_compile_options(ftd2xx-scripted PRIVATE ${NETSETUP_WARNINGS})
set_target_properties(ftd2xx-scripted PROPERTIES PREFIX "" OUTPUT_NAME ftd2xx
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/scripted-d2xx ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/scripted-d2xx)
add_executable(windows_d2xx_scripted_test windows/d2xx_scripted_test.cpp $<TARGET_OBJECTS:ns_usb_d2xx>
  $<TARGET_OBJECTS:ns_settle_long>)
target_compile_options(windows_d2xx_scripted_test PRIVATE ${NETSETUP_WARNINGS})
target_link_libraries(windows_d2xx_scripted_test PRIVATE ns_platform GTest::gtest_main)
netsetup_gtest_ends_its_run(windows_d2xx_scripted_test)
set_target_properties(windows_d2xx_scripted_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/scripted-d2xx)
add_dependencies(windows_d2xx_scripted_test ftd2xx-scripted)
add_test(NAME windows.d2xx_scripted COMMAND windows_d2xx_scripted_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/scripted-d2xx)
set_tests_properties(windows.d2xx_scripted PROPERTIES TIMEOUT 120 LABELS windows)

# The hidden window that takes logoff and shutdown needs a display under
# Wine: the same case under xvfb-run (Debian's xvfb), in a Wine prefix of its
# own, whose desktop process has the display.
find_program(NETSETUP_XVFB_RUN xvfb-run)
if(NETSETUP_XVFB_RUN)
  add_test(NAME windows.d2xx_session
           COMMAND ${NETSETUP_XVFB_RUN} -a env WINE_RUN_DISPLAY=1 sh ${NETSETUP_GTEST_RUN} --wine
                   ${CMAKE_SOURCE_DIR}/tests/windows/wine-run ${CMAKE_BINARY_DIR}/wine-display
                   $<TARGET_FILE:windows_d2xx_backend_test> --gtest_filter=D2xxSession.*
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/virtual-d2xx)
  # A skip (no window made) is no pass here.
  set_tests_properties(windows.d2xx_session PROPERTIES TIMEOUT 180 LABELS windows FAIL_REGULAR_EXPRESSION "SKIPPED \\]")
endif()

# Each program above must reach GoogleTest's own end of run (gtest-run).
netsetup_gtest_end_checks(windows.)
