# The chips, each described once by its header under firmware/chips/ over its family's header
# under firmware/families/, and listed once in firmware/chip.h: BUSFLASH_CHIPS (in chip.h's order)
# and BUSFLASH_DEFAULT_CHIP for every CMakeLists.txt, and busflash_chip_fact for any fact of a
# chip. A changed header or chip.h configures the build again. Scripts (cmake -P) may include it
# too.
include_guard(GLOBAL)
set(BUSFLASH_CHIP_DIR ${CMAKE_CURRENT_LIST_DIR}/../firmware)
cmake_path(NORMAL_PATH BUSFLASH_CHIP_DIR)

file(STRINGS ${BUSFLASH_CHIP_DIR}/chip.h lines REGEX "^#include \"chips/[a-z0-9]+\\.h\"")
set(BUSFLASH_CHIPS "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^#include \"chips/([a-z0-9]+)\\.h\".*" "\\1" chip "${line}")
  list(APPEND BUSFLASH_CHIPS ${chip})
endforeach()
if(NOT BUSFLASH_CHIPS)
  message(FATAL_ERROR "firmware/chip.h includes no chip header")
endif()

# The header of CHIP's family, as its header includes it (families/NAME.h), into VARIABLE: the
# path under firmware/.
function(busflash_chip_family variable chip)
  file(STRINGS ${BUSFLASH_CHIP_DIR}/chips/${chip}.h line
       REGEX "^#include \"families/[a-z0-9]+\\.h\"")
  if(NOT line MATCHES "\"(families/[a-z0-9]+\\.h)\"")
    message(FATAL_ERROR "firmware/chips/${chip}.h includes no family header (families/NAME.h)")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(headers ${BUSFLASH_CHIP_DIR}/chip.h)
  foreach(chip IN LISTS BUSFLASH_CHIPS)
    busflash_chip_family(family ${chip})
    list(APPEND headers ${BUSFLASH_CHIP_DIR}/chips/${chip}.h ${BUSFLASH_CHIP_DIR}/${family})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})
endif()

file(STRINGS ${BUSFLASH_CHIP_DIR}/chip.h line REGEX "^#define BUSFLASH_DEFAULT_CHIP \"[a-z0-9]+\"")
if(NOT line MATCHES "\"([a-z0-9]+)\"" OR NOT CMAKE_MATCH_1 IN_LIST BUSFLASH_CHIPS)
  message(FATAL_ERROR "firmware/chip.h names no default chip of its list (BUSFLASH_DEFAULT_CHIP)")
endif()
set(BUSFLASH_DEFAULT_CHIP ${CMAKE_MATCH_1})

# The number NAME is defined as for CHIP, in its header or in its family's (in one of them only),
# decimal or 0x-hexadecimal with any U and L suffix dropped: into VARIABLE.
function(busflash_chip_fact variable chip name)
  busflash_chip_family(family ${chip})
  set(found "")
  foreach(header chips/${chip}.h ${family})
    file(STRINGS ${BUSFLASH_CHIP_DIR}/${header} line REGEX "^#define ${name} ")
    if(NOT line)
      continue()
    endif()
    if(NOT line MATCHES "^#define ${name} (0[xX][0-9A-Fa-f]+|[0-9]+)[UL]*( |$)")
      message(FATAL_ERROR "firmware/${header} defines ${name} as no plain number")
    endif()
    if(found)
      message(FATAL_ERROR "${name} is defined in firmware/${found} and again in firmware/${header}")
    endif()
    set(found ${header})
    set(value ${CMAKE_MATCH_1})
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "neither firmware/chips/${chip}.h nor firmware/${family} defines ${name}")
  endif()
  set(${variable} ${value} PARENT_SCOPE)
endfunction()
