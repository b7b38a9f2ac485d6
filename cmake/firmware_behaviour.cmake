# The firmware preset's behavioural test: the MCU scenario table (tests/e2e/mcu_scenarios.txt)
# against the firmware this build just made, on the virtual line. busflash-inprocess (the
# flasher's own code, with simavr MCUs) is built natively for it in host/ of this build, as an
# external project. Without simavr the table is left out, and the Linux presets run it instead.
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

include(${PROJECT_SOURCE_DIR}/cmake/host_tools.cmake)
busflash_host_tools(busflash-inprocess)
set(host ${CMAKE_BINARY_DIR}/host)

set(table ${PROJECT_SOURCE_DIR}/tests/e2e/mcu_scenarios.txt)
busflash_read_scenarios(${table})
foreach(name IN LISTS scenario_names)
  add_test(NAME inprocess_mcu.${name}
           COMMAND ${host}/busflash-inprocess --table ${table}
                   --root ${PROJECT_SOURCE_DIR} --firmware ${CMAKE_BINARY_DIR} --scenario ${name})
  set_tests_properties(inprocess_mcu.${name} PROPERTIES TIMEOUT 900 LABELS mcu)
endforeach()
