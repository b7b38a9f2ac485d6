# The Windows zip, made by CPack (`cpack` in build/windows): in its one folder busflash.exe, a
# README of its own, the manual as text, CHANGELOG.md and LICENSE, and firmware/ with the
# bootloaders' and demo applications' HEX files and their README, so that every link of the
# README resolves inside the zip. The firmware is cross-built with avr-gcc into firmware/ of
# this build, as the firmware preset builds it.
install(TARGETS busflash RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows-readme.md DESTINATION . RENAME README.md)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# The man page as plain text: no bold or underline by overstriking, which Notepad would show.
find_program(BUSFLASH_GROFF groff REQUIRED)
set(manual ${CMAKE_BINARY_DIR}/busflash.txt)
add_custom_command(OUTPUT ${manual}
  COMMAND ${BUSFLASH_GROFF} -man -Tascii -P-cbou -ww ${PROJECT_SOURCE_DIR}/docs/busflash.1
          > ${manual}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/busflash.1 VERBATIM)
add_custom_target(busflash_manual_text ALL DEPENDS ${manual})
install(FILES ${manual} DESTINATION .)

include(${CMAKE_CURRENT_LIST_DIR}/firmware_files.cmake)
find_program(BUSFLASH_ZIP_AVR_GCC avr-gcc)
if(BUSFLASH_ZIP_AVR_GCC)
  set(firmware ${CMAKE_BINARY_DIR}/firmware)
  busflash_shipped_firmware(hex_files HEX)
  list(TRANSFORM hex_files PREPEND ${firmware}/)
  include(${CMAKE_CURRENT_LIST_DIR}/firmware_build.cmake)
  busflash_firmware_build(busflash_zip_firmware BYPRODUCTS ${hex_files})
  install(FILES ${hex_files} DESTINATION firmware)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/firmware-files.md DESTINATION firmware
          RENAME README.md)
else()
  message(WARNING "No avr-gcc (gcc-avr): the Windows zip will hold no firmware, and its "
                  "README's links to it will not resolve")
endif()

set(CPACK_PACKAGE_NAME busflash)
set(CPACK_PACKAGE_VENDOR "The busflash authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
