# Imported targets for the third-party libraries:
#   deps::sodium deps::turbojpeg deps::headers (Boost, nlohmann/json, xxHash)
#   deps::crypto (OpenSSL on Linux, CNG on Windows) deps::x11 (Linux)
#   deps::gtest deps::system (Windows system libraries)
if(WIN32)
  set(LUMESDALE_WIN_DEPS_FILE "/var/cache/lumesdale-deps/windows-deps.cmake" CACHE FILEPATH
      "Written by the setup script: where the cross-built libraries are")
  if(NOT EXISTS ${LUMESDALE_WIN_DEPS_FILE})
    message(FATAL_ERROR "${LUMESDALE_WIN_DEPS_FILE} is missing: run ./x setup")
  endif()
  include(${LUMESDALE_WIN_DEPS_FILE})  # LUMESDALE_SODIUM_DIR, _TURBOJPEG_DIR, _GTEST_DIR, _HEADERS_DIR

  add_library(deps::sodium STATIC IMPORTED)
  set_target_properties(deps::sodium PROPERTIES
    IMPORTED_LOCATION ${LUMESDALE_SODIUM_DIR}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${LUMESDALE_SODIUM_DIR}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  add_library(deps::turbojpeg STATIC IMPORTED)
  set_target_properties(deps::turbojpeg PROPERTIES
    IMPORTED_LOCATION ${LUMESDALE_TURBOJPEG_DIR}/lib/libturbojpeg.a
    INTERFACE_INCLUDE_DIRECTORIES ${LUMESDALE_TURBOJPEG_DIR}/include)
  add_library(deps::headers INTERFACE IMPORTED)
  set_target_properties(deps::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${LUMESDALE_HEADERS_DIR}
    INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0A00;WINVER=0x0A00;UNICODE;_UNICODE;NOMINMAX;WIN32_LEAN_AND_MEAN;BOOST_ASIO_NO_DEPRECATED")
  add_library(deps::system INTERFACE IMPORTED)
  set_target_properties(deps::system PROPERTIES
    INTERFACE_LINK_LIBRARIES "winhttp;bcrypt;ws2_32;mswsock;iphlpapi;wtsapi32;userenv;advapi32;shell32;ole32;user32;gdi32;kernel32")
  add_library(deps::crypto INTERFACE IMPORTED)
  set_target_properties(deps::crypto PROPERTIES INTERFACE_LINK_LIBRARIES bcrypt)
  add_library(deps::gtest STATIC IMPORTED)
  set_target_properties(deps::gtest PROPERTIES
    IMPORTED_LOCATION ${LUMESDALE_GTEST_DIR}/lib/libgtest.a
    INTERFACE_INCLUDE_DIRECTORIES ${LUMESDALE_GTEST_DIR}/include)
  add_library(deps::gtest_main STATIC IMPORTED)
  set_target_properties(deps::gtest_main PROPERTIES
    IMPORTED_LOCATION ${LUMESDALE_GTEST_DIR}/lib/libgtest_main.a
    INTERFACE_LINK_LIBRARIES deps::gtest)
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xrandr xtst xfixes xdamage)
  find_package(OpenSSL 3 REQUIRED)
  find_package(Threads REQUIRED)
  add_library(deps::sodium ALIAS PkgConfig::SODIUM)
  add_library(deps::turbojpeg ALIAS PkgConfig::TURBOJPEG)
  add_library(deps::x11 ALIAS PkgConfig::X11LIBS)
  add_library(deps::headers INTERFACE IMPORTED)
  set_target_properties(deps::headers PROPERTIES INTERFACE_LINK_LIBRARIES Threads::Threads)
  add_library(deps::crypto INTERFACE IMPORTED)
  set_target_properties(deps::crypto PROPERTIES INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto")
  add_library(deps::system INTERFACE IMPORTED)
  set_target_properties(deps::system PROPERTIES INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")
  find_package(GTest REQUIRED)
  add_library(deps::gtest ALIAS GTest::gtest)
  add_library(deps::gtest_main ALIAS GTest::gtest_main)
endif()
