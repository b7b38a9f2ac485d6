# The firmware cross-built with avr-gcc into firmware/ of a host build, as the firmware preset
# builds it and with the same entry sequence, its behavioural tests left to that preset:
# busflash_firmware_build(TARGET BYPRODUCTS FILE...), FILE being what the build is wanted for.
include_guard(GLOBAL)
include(ExternalProject)

function(busflash_firmware_build name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BYPRODUCTS")
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/firmware
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/avr-gcc.cmake
               -DCMAKE_BUILD_TYPE=MinSizeRel -DBUSFLASH_WERROR=${BUSFLASH_WERROR}
               -DBUSFLASH_ENTRY_SEQUENCE=${BUSFLASH_ENTRY_SEQUENCE}
               -DBUSFLASH_FIRMWARE_BEHAVIOUR_TESTS=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${arg_BYPRODUCTS})
endfunction()
