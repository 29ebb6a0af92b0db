# The outside libraries. packages.txt names the Debian packages that provide them.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ALSA REQUIRED)
pkg_check_modules(idn REQUIRED IMPORTED_TARGET libidn)
pkg_check_modules(protobuf_c REQUIRED IMPORTED_TARGET libprotobuf-c)

if(ZARKO_TESTS OR ZARKO_FUZZ) # the test bed's
  find_package(PNG REQUIRED)
  find_package(Freetype REQUIRED)
  pkg_check_modules(sdl2 REQUIRED IMPORTED_TARGET sdl2)
endif()
if(ZARKO_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
endif()
