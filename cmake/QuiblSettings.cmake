# Product build-time settings, compiled into one generated constants header.
#
# The two scrambling keys only keep stored files (".enc1" reports, scrambled trace files and
# quarantine containers) from reading as plain text; they are not secrets. Changing one makes
# files written by another build unreadable.
set(QUIBL_PRODUCT_VERSION "24.0.3.0" CACHE STRING "Product version text")
set(QUIBL_LINK_SERVICE "https://links.velmarund.invalid/redirect" CACHE STRING
    "Web address of the maker's link-redirection service that the product's link templates use")
set(QUIBL_PARTNER_LINK_HOST "partner.velmarund.invalid" CACHE STRING
    "Host of the maker's redirect service that the partner browser offer opens over https")
set(QUIBL_ENC1_KEY "0x5a" CACHE STRING
    "One-byte scrambling key of .enc1 files and scrambled trace files")
set(QUIBL_QUARANTINE_KEY "0x3d,0xa7,0x19,0xc2,0x5e,0x81,0xf4,0x6b" CACHE STRING
    "Eight-byte scrambling key table of quarantine containers (comma-separated bytes)")

list(LENGTH QUIBL_QUARANTINE_KEY _qk_len)
string(REPLACE "," ";" _qk_list "${QUIBL_QUARANTINE_KEY}")
list(LENGTH _qk_list _qk_len)
if(NOT _qk_len EQUAL 8)
  message(FATAL_ERROR "QUIBL_QUARANTINE_KEY must hold exactly 8 bytes, it holds ${_qk_len}")
endif()
if(QUIBL_TEST_BUILD)
  set(QUIBL_TEST_BUILD_VALUE 1)
else()
  set(QUIBL_TEST_BUILD_VALUE 0)
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/constants.h.in
               ${PROJECT_BINARY_DIR}/generated/quibl/constants.h @ONLY)
add_library(quibl_constants INTERFACE)
target_include_directories(quibl_constants INTERFACE ${PROJECT_BINARY_DIR}/generated)
