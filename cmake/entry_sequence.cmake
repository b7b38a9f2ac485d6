# The entry sequence's default stands in wire/bus_wire.h; this only carries an override
# into the targets that read that header, once it has been checked.
set(BUSFLASH_ENTRY_SEQUENCE "" CACHE STRING
    "The four entry bytes, as 0x12,0x34,0x56,0x78; empty: the default of wire/bus_wire.h")

include(${CMAKE_CURRENT_LIST_DIR}/check_entry_sequence.cmake)
if(BUSFLASH_ENTRY_SEQUENCE)
  busflash_check_entry_sequence("${BUSFLASH_ENTRY_SEQUENCE}" "BUSFLASH_ENTRY_SEQUENCE")
endif()

# TARGET reads wire/bus_wire.h with the build's entry sequence, or with the one given after
# scope (a firmware variant built for another sequence, checked as the build's is).
function(busflash_use_entry_sequence target scope)
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/wire)
  set(sequence "${BUSFLASH_ENTRY_SEQUENCE}")
  if(ARGC GREATER 2)
    set(sequence "${ARGV2}")
    busflash_check_entry_sequence("${sequence}" "the entry sequence of ${target}")
  endif()
  if(sequence)
    target_compile_definitions(${target} ${scope} "BUSFLASH_ENTRY_SEQUENCE=${sequence}"
                               BUSFLASH_ENTRY_SEQUENCE_OVERRIDDEN)
  endif()
endfunction()
