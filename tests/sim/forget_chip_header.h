// Forgets what a firmware chip header (firmware/chips/) defined, so that a test can read the
// next one. Included once after each, hence no include guard.
#undef CHIP_FLASH_SIZE
#undef CHIP_BOOT_START
#undef CHIP_BOOT_SIZE
#undef CHIP_SPM_PAGE_SIZE
#undef CHIP_FUSE_EXTENDED
#undef CHIP_FUSE_HIGH
#undef CHIP_FUSE_LOW
#undef CHIP_LOCK_BITS
#undef CHIP_UART_RX_vect
#undef CHIP_SPM_READY_vect
