# Fails unless the executable EXE imports only DLLs that every Windows installation has, so that
# it runs without the MinGW runtime (libstdc++, libgcc, winpthread) beside it.
# Run: cmake -DOBJDUMP=<objdump> -DEXE=<file.exe> -P check_system_dlls.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls
    kernel32 msvcrt ucrtbase ntdll user32 advapi32 winmm setupapi cfgmgr32 shell32 ole32
    ws2_32 bcrypt)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${EXE} lists no imported DLL; is it a PE executable?")
endif()

set(foreign)
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  if(NOT name IN_LIST system_dlls AND NOT name MATCHES "^api-ms-win-")
    list(APPEND foreign ${dll})
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(foreign)
  message(FATAL_ERROR "${EXE} needs DLLs a stock Windows lacks: ${foreign}")
endif()
