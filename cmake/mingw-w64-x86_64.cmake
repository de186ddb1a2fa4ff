# Cross-building the Windows programs on Debian with mingw-w64 (the posix
# thread model, g++-mingw-w64-x86-64-posix). Programs run under wine64 when a
# build step or a test needs to start one here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NETSETUP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NETSETUP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NETSETUP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NETSETUP_MINGW_PREFIX}-windres)
# Strips the copies of the programs that the zip and the MSI ship.
set(CMAKE_STRIP ${NETSETUP_MINGW_PREFIX}-strip)


set(CMAKE_FIND_ROOT_PATH /usr/${NETSETUP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Started through tests/windows/wine-run, which gives each program a Wine
# prefix of the build's own and a console.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run ${CMAKE_BINARY_DIR}/wine)
