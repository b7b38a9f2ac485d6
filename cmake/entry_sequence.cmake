# The entry sequence's default stands in flasher/bus_wire.h; this only carries an override
# into the targets that read that header.
set(BUSFLASH_ENTRY_SEQUENCE "" CACHE STRING
    "The four entry bytes, as 0x12,0x34,0x56,0x78; empty: the default of flasher/bus_wire.h")

function(busflash_use_entry_sequence target scope)
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/flasher)
  if(BUSFLASH_ENTRY_SEQUENCE)
    target_compile_definitions(${target} ${scope} "BUSFLASH_ENTRY_SEQUENCE=${BUSFLASH_ENTRY_SEQUENCE}"
                               BUSFLASH_ENTRY_SEQUENCE_OVERRIDDEN)
  endif()
endfunction()
