# The entry sequence's default stands in wire/bus_wire.h; this only carries an override
# into the targets that read that header, once it has been checked.
set(BUSFLASH_ENTRY_SEQUENCE "" CACHE STRING
    "The four entry bytes in hex, as busflash --entry-sequence takes them: 12,34,56,78 (each with \
or without 0x); empty: the default of wire/bus_wire.h")

include(${CMAKE_CURRENT_LIST_DIR}/check_entry_sequence.cmake)
if(BUSFLASH_ENTRY_SEQUENCE)
  busflash_check_entry_sequence("${BUSFLASH_ENTRY_SEQUENCE}" "BUSFLASH_ENTRY_SEQUENCE"
                                BUSFLASH_ENTRY_INITIALISERS)
endif()

# TARGET reads wire/bus_wire.h with the build's entry sequence, or with the one given after
# scope (a firmware variant built for another sequence, checked as the build's is).
function(busflash_use_entry_sequence target scope)
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/wire)
  set(initialisers "${BUSFLASH_ENTRY_INITIALISERS}")
  if(ARGC GREATER 2)
    busflash_check_entry_sequence("${ARGV2}" "the entry sequence of ${target}" initialisers)
  endif()
  if(initialisers)
    target_compile_definitions(${target} ${scope} "BUSFLASH_ENTRY_SEQUENCE=${initialisers}"
                               BUSFLASH_ENTRY_SEQUENCE_OVERRIDDEN)
  endif()
endfunction()
