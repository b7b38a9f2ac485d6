# The entry sequence must be four bytes, none of them a byte the line gives another meaning:
# the count request, page and finish commands, the reset byte or the acknowledgement
# (wire/bus_wire.h). The bootloader matches it in the bytes after a quiet line, and a device
# in a run takes those bytes as the messages they are. Usable alone as well:
# cmake -DSEQUENCE=0x1B,0x42,0x46,0x4C -P check_entry_sequence.cmake
function(busflash_check_entry_sequence sequence what)
  string(REPLACE "," ";" bytes "${sequence}")
  list(LENGTH bytes count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "${what}: four bytes expected, as 0x12,0x34,0x56,0x78, not ${sequence}")
  endif()
  set(forbidden 0x6E "the count request" 0x70 "the page command" 0x72 "the finish command"
                0xF8 "the reset byte" 0x6F "the acknowledgement")
  foreach(byte IN LISTS bytes)
    string(STRIP "${byte}" byte)
    if(NOT byte MATCHES "^(0[xX][0-9A-Fa-f]+|0|[1-9][0-9]*)$")
      message(FATAL_ERROR "${what}: ${byte} is not a byte, in ${sequence}")
    endif()
    math(EXPR value "${byte}")
    if(value GREATER 255)
      message(FATAL_ERROR "${what}: ${byte} is not a byte, in ${sequence}")
    endif()
    set(i 0)
    while(i LESS 10)
      list(GET forbidden ${i} command)
      math(EXPR command_value "${command}")
      if(value EQUAL command_value)
        math(EXPR next "${i} + 1")
        list(GET forbidden ${next} meaning)
        message(FATAL_ERROR "${what} ${sequence} holds ${command}, ${meaning}: the devices "
                            "would take it for that, so no entry byte may be one")
      endif()
      math(EXPR i "${i} + 2")
    endwhile()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  busflash_check_entry_sequence("${SEQUENCE}" "the entry sequence")
endif()
