# The firmware preset's behavioural test: the MCU scenario table (tests/e2e/mcu_scenarios.txt)
# against the firmware this build just made. busflash, busflash-sim (with simavr) and the
# end-to-end driver are built natively for it in host/ of this build, as an external project.
# Without simavr the table is left out, and the release and asan presets run it instead.
option(BUSFLASH_FIRMWARE_BEHAVIOUR_TESTS
       "Firmware preset: run the MCU scenarios against this firmware (builds the host tools)" ON)
if(NOT BUSFLASH_FIRMWARE_BEHAVIOUR_TESTS)
  return()
endif()
# The host's headers, which this cross build does not search on its own; libsimavr-dev ships the
# library with them.
find_path(BUSFLASH_HOST_SIMAVR_INCLUDE sim_avr.h PATHS /usr/include /usr/local/include
          PATH_SUFFIXES simavr NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT BUSFLASH_HOST_SIMAVR_INCLUDE)
  message(STATUS "No simavr (libsimavr-dev): the firmware's MCU scenarios run in the release and "
                 "asan presets only")
  return()
endif()

include(ExternalProject)
set(host ${CMAKE_BINARY_DIR}/host)
ExternalProject_Add(busflash_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${host}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUSFLASH_WERROR=${BUSFLASH_WERROR}
             -DBUSFLASH_ENTRY_SEQUENCE=${BUSFLASH_ENTRY_SEQUENCE}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${host} --target busflash busflash-sim busflash-e2e
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${host}/busflash ${host}/busflash-sim ${host}/busflash-e2e)
# Part of the default build, so that ctest finds the tools built.
set_target_properties(busflash_host_tools PROPERTIES EXCLUDE_FROM_ALL OFF)

set(table ${PROJECT_SOURCE_DIR}/tests/e2e/mcu_scenarios.txt)
busflash_scenario_names(names ${table})
foreach(name IN LISTS names)
  add_test(NAME e2e.${name}
           COMMAND ${host}/busflash-e2e --table ${table} --sim ${host}/busflash-sim
                   --root ${PROJECT_SOURCE_DIR} --firmware ${CMAKE_BINARY_DIR} --scenario ${name}
                   -- ${host}/busflash)
  # Each simulated MCU is a thread that must keep up with real time: alone, they do on 2 cores.
  set_tests_properties(e2e.${name} PROPERTIES TIMEOUT 120 LABELS "e2e;mcu" RUN_SERIAL ON)
endforeach()
