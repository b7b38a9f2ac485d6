# Cross build for 8-bit AVR microcontrollers with Debian's gcc-avr, binutils-avr and avr-libc.
# The firmware preset uses it; the other presets build the firmware through it as an external
# project (see firmware/external.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)

find_program(BUSFLASH_AVR_GCC avr-gcc REQUIRED)
find_program(BUSFLASH_AVR_GXX avr-g++ REQUIRED)
find_program(BUSFLASH_AVR_OBJCOPY avr-objcopy REQUIRED)
find_program(BUSFLASH_AVR_SIZE avr-size REQUIRED)
set(CMAKE_C_COMPILER ${BUSFLASH_AVR_GCC})
set(CMAKE_CXX_COMPILER ${BUSFLASH_AVR_GXX})

# Nothing of the host may be found for the target, and a test program cannot run on it.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
