# The chips, each described once by its header under firmware/chips/ and listed once in
# firmware/chip.h: BUSFLASH_CHIPS (in chip.h's order) and BUSFLASH_DEFAULT_CHIP for every
# CMakeLists.txt, and busflash_chip_fact for any fact of a header. A changed header or chip.h
# configures the build again. Scripts (cmake -P) may include it too.
include_guard(GLOBAL)
set(BUSFLASH_CHIP_DIR ${CMAKE_CURRENT_LIST_DIR}/../firmware)
cmake_path(NORMAL_PATH BUSFLASH_CHIP_DIR)

file(STRINGS ${BUSFLASH_CHIP_DIR}/chip.h lines REGEX "^#include \"chips/[a-z0-9]+\\.h\"")
set(BUSFLASH_CHIPS "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^#include \"chips/([a-z0-9]+)\\.h\".*" "\\1" chip "${line}")
  list(APPEND BUSFLASH_CHIPS ${chip})
endforeach()
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(headers ${BUSFLASH_CHIP_DIR}/chip.h)
  foreach(chip IN LISTS BUSFLASH_CHIPS)
    list(APPEND headers ${BUSFLASH_CHIP_DIR}/chips/${chip}.h)
  endforeach()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})
endif()
if(NOT BUSFLASH_CHIPS)
  message(FATAL_ERROR "firmware/chip.h includes no chip header")
endif()

file(STRINGS ${BUSFLASH_CHIP_DIR}/chip.h line REGEX "^#define BUSFLASH_DEFAULT_CHIP \"[a-z0-9]+\"")
if(NOT line MATCHES "\"([a-z0-9]+)\"" OR NOT CMAKE_MATCH_1 IN_LIST BUSFLASH_CHIPS)
  message(FATAL_ERROR "firmware/chip.h names no default chip of its list (BUSFLASH_DEFAULT_CHIP)")
endif()
set(BUSFLASH_DEFAULT_CHIP ${CMAKE_MATCH_1})

# The number NAME is defined as in CHIP's header, decimal or 0x-hexadecimal with any U and L
# suffix dropped: into VARIABLE.
function(busflash_chip_fact variable chip name)
  file(STRINGS ${BUSFLASH_CHIP_DIR}/chips/${chip}.h line REGEX "^#define ${name} ")
  if(NOT line MATCHES "^#define ${name} (0[xX][0-9A-Fa-f]+|[0-9]+)[UL]*( |$)")
    message(FATAL_ERROR "firmware/chips/${chip}.h defines no number ${name}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
