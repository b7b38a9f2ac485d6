# The entry sequence in the one notation busflash --entry-sequence and busflash-sim --entry read:
# four bytes in hex, each with or without 0x, apart by commas (1B,42,46,4C). None of them may be
# a byte the line gives another meaning: the rows of BUSFLASH_LINE_BYTES in wire/bus_wire.h (the
# count request, page and finish commands, the reset byte, the acknowledgement). The bootloader
# matches it in the bytes after a quiet line, and a device in a run takes those bytes as the
# messages they are. Usable alone as well:
#   cmake -DSEQUENCE=1B,42,46,4C -P check_entry_sequence.cmake
include(${CMAKE_CURRENT_LIST_DIR}/line_bytes.cmake)

# Checks sequence, refusing it with the reason, and sets out_var to it as C initialisers
# (0x1B,0x42,0x46,0x4C) for BUSFLASH_ENTRY_SEQUENCE.
function(busflash_check_entry_sequence sequence what out_var)
  set(form "four bytes in hex apart by commas, as 1B,42,46,4C (each with or without 0x)")
  # A CMake list would pass a split at commas and then break the compile.
  if(sequence MATCHES ";")
    message(FATAL_ERROR "${what} takes ${form}, not \"${sequence}\": a CMake list, apart by "
                        "semicolons, is not taken")
  endif()
  string(REPLACE "," ";" bytes "${sequence}")
  list(LENGTH bytes count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "${what} takes ${form}, not \"${sequence}\"")
  endif()
  busflash_line_bytes(line_bytes kinds roles)
  set(initialisers "")
  foreach(byte IN LISTS bytes)
    # Hex, as busflash reads it: 10 is 0x10, never ten.
    if(NOT byte MATCHES "^(0[xX])?([0-9A-Fa-f][0-9A-Fa-f]?)$")
      message(FATAL_ERROR "${what} takes ${form}, not \"${sequence}\"")
    endif()
    string(TOUPPER "${CMAKE_MATCH_2}" digits)
    math(EXPR value "0x${digits}")
    math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
    foreach(line_byte meaning IN ZIP_LISTS line_bytes roles)
      math(EXPR line_value "${line_byte}")
      if(value EQUAL line_value)
        message(FATAL_ERROR "${what} ${sequence} holds ${line_byte}, ${meaning}: the devices "
                            "would take it for that, so no entry byte may be one")
      endif()
    endforeach()
    list(APPEND initialisers "${hex}")
  endforeach()
  list(JOIN initialisers "," initialisers)
  set(${out_var} "${initialisers}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  busflash_check_entry_sequence("${SEQUENCE}" "the entry sequence" checked)
  message(STATUS "the entry sequence ${SEQUENCE} is taken, as ${checked}")
endif()
