# The entry sequence must be four bytes, none of them a byte the line gives another meaning:
# the rows of BUSFLASH_LINE_BYTES in wire/bus_wire.h (the count request, page and finish
# commands, the reset byte, the acknowledgement). The bootloader matches it in the bytes after a
# quiet line, and a device in a run takes those bytes as the messages they are. Usable alone as
# well: cmake -DSEQUENCE=0x1B,0x42,0x46,0x4C -P check_entry_sequence.cmake
include(${CMAKE_CURRENT_LIST_DIR}/line_bytes.cmake)

function(busflash_check_entry_sequence sequence what)
  string(REPLACE "," ";" bytes "${sequence}")
  list(LENGTH bytes count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "${what}: four bytes expected, as 0x12,0x34,0x56,0x78, not ${sequence}")
  endif()
  busflash_line_bytes(line_bytes kinds roles)
  foreach(byte IN LISTS bytes)
    string(STRIP "${byte}" byte)
    if(NOT byte MATCHES "^(0[xX][0-9A-Fa-f]+|0|[1-9][0-9]*)$")
      message(FATAL_ERROR "${what}: ${byte} is not a byte, in ${sequence}")
    endif()
    math(EXPR value "${byte}")
    if(value GREATER 255)
      message(FATAL_ERROR "${what}: ${byte} is not a byte, in ${sequence}")
    endif()
    foreach(line_byte meaning IN ZIP_LISTS line_bytes roles)
      math(EXPR line_value "${line_byte}")
      if(value EQUAL line_value)
        message(FATAL_ERROR "${what} ${sequence} holds ${line_byte}, ${meaning}: the devices "
                            "would take it for that, so no entry byte may be one")
      endif()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  busflash_check_entry_sequence("${SEQUENCE}" "the entry sequence")
endif()
