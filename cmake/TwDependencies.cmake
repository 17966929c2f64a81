# Third-party libraries, found once for the whole build. Each is looked up through its
# CMake package first (vcpkg provides one for every library on Windows); pkg-config is the
# Linux fallback for the Debian packages that ship none. Whatever found it, each library
# is then one target, tw::NAME.
find_package(Threads REQUIRED)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
endif()

# tw_find_dependency(NAME [PACKAGE pkg [COMPONENTS c...]] [TARGETS t...] [PKG_CONFIG module]
#                    [PKG_CONFIG_ONLY_ON_LINUX])
# TARGETS: the package's targets to link, each as alternatives "a|b" (a shared and a static
# build name their targets differently); the first that exists is used.
function(tw_find_dependency name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "PKG_CONFIG_ONLY_ON_LINUX" "PACKAGE;PKG_CONFIG" "TARGETS;COMPONENTS")
  add_library(tw::${name} INTERFACE IMPORTED GLOBAL)
  set(use_package TRUE)
  if(ARG_PKG_CONFIG_ONLY_ON_LINUX AND NOT WIN32)
    set(use_package FALSE)
  endif()
  if(use_package AND ARG_PACKAGE)
    if(ARG_COMPONENTS)
      find_package(${ARG_PACKAGE} QUIET COMPONENTS ${ARG_COMPONENTS})
    else()
      find_package(${ARG_PACKAGE} QUIET)
    endif()
    set(chosen "")
    foreach(alternatives IN LISTS ARG_TARGETS)
      string(REPLACE "|" ";" alternatives "${alternatives}")
      foreach(target IN LISTS alternatives)
        if(TARGET ${target})
          list(APPEND chosen ${target})
          break()
        endif()
      endforeach()
    endforeach()
    list(LENGTH chosen found_count)
    list(LENGTH ARG_TARGETS wanted_count)
    if(${ARG_PACKAGE}_FOUND AND found_count EQUAL wanted_count)
      target_link_libraries(tw::${name} INTERFACE ${chosen})
      return()
    endif()
  endif()
  if(ARG_PKG_CONFIG AND NOT WIN32)
    pkg_check_modules(TW_PC_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARG_PKG_CONFIG})
    target_link_libraries(tw::${name} INTERFACE PkgConfig::TW_PC_${name})
    return()
  endif()
  message(FATAL_ERROR "${name}: no CMake package ${ARG_PACKAGE} with ${ARG_TARGETS}"
                      " (on Windows: configure with vcpkg's toolchain, see CMakePresets.json)")
endfunction()

# Qt's D-Bus serves the Linux desktop: notifications, and the file manager's "show in folder".
set(TW_QT_COMPONENTS Core Gui Widgets Network Test)
if(NOT WIN32)
  list(APPEND TW_QT_COMPONENTS DBus)
endif()
find_package(Qt6 REQUIRED COMPONENTS ${TW_QT_COMPONENTS})
# QCoro serves only the awaitable REST client (api/async_api_client.h), which no program
# uses. The Windows library recipe builds it when Debian's mirror still serves its source;
# without it the Windows build leaves that client and its test out.
if(WIN32)
  find_package(QCoro6 QUIET COMPONENTS Core Network)
else()
  find_package(QCoro6 REQUIRED COMPONENTS Core Network)
endif()
set(TW_HAVE_QCORO ${QCoro6_FOUND})
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
# The Windows prefix holds OpenSSL as static archives only; asking for them makes the
# imported targets carry ws2_32 and crypt32 after libcrypto, where the linker needs them.
if(WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

# The image codecs, the libraries Pillow builds on.
tw_find_dependency(turbojpeg PACKAGE libjpeg-turbo TARGETS "libjpeg-turbo::turbojpeg|libjpeg-turbo::turbojpeg-static"
                   PKG_CONFIG libturbojpeg)
tw_find_dependency(jpeg PACKAGE libjpeg-turbo TARGETS "libjpeg-turbo::jpeg|libjpeg-turbo::jpeg-static"
                   PKG_CONFIG libjpeg)
tw_find_dependency(png PACKAGE PNG TARGETS PNG::PNG PKG_CONFIG libpng)
tw_find_dependency(webp PACKAGE WebP TARGETS WebP::webp PKG_CONFIG libwebp)
# The first frame of an animated WebP, drawn on its canvas.
tw_find_dependency(webpdemux PACKAGE WebP TARGETS WebP::webpdemux PKG_CONFIG libwebpdemux)
tw_find_dependency(gif PACKAGE GIF TARGETS GIF::GIF)
# TIFF for the image utilities' filters, which read and write what OpenCV's codecs do.
tw_find_dependency(tiff PACKAGE TIFF TARGETS TIFF::TIFF PKG_CONFIG libtiff-4)
tw_find_dependency(freetype PACKAGE Freetype TARGETS Freetype::Freetype PKG_CONFIG freetype2)
# Shaping for drawn text (joined and right-to-left scripts such as Arabic).
tw_find_dependency(harfbuzz PACKAGE harfbuzz TARGETS harfbuzz::harfbuzz PKG_CONFIG harfbuzz)
if(NOT WIN32)
  tw_find_dependency(fontconfig PACKAGE Fontconfig TARGETS Fontconfig::Fontconfig PKG_CONFIG fontconfig)
endif()
# Debian's 0.27 names its target exiv2lib; 0.28 (vcpkg) Exiv2::exiv2lib.
tw_find_dependency(exiv2 PACKAGE exiv2 TARGETS "Exiv2::exiv2lib|exiv2lib" PKG_CONFIG exiv2)
# Debian's libzip package file refuses to load without the separate tools package.
tw_find_dependency(libzip PACKAGE libzip TARGETS libzip::zip PKG_CONFIG libzip PKG_CONFIG_ONLY_ON_LINUX)
tw_find_dependency(curl PACKAGE CURL TARGETS CURL::libcurl PKG_CONFIG libcurl)
tw_find_dependency(httplib PACKAGE httplib TARGETS httplib::httplib PKG_CONFIG cpp-httplib)

# OpenCV core and imgproc only: imgcodecs would load some 139 more shared libraries at every
# start. Debian's split OpenCV packages ship no CMake or pkg-config files: the headers'
# folder and the two libraries by name then.
add_library(tw_opencv INTERFACE)
find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND AND TARGET opencv_core AND TARGET opencv_imgproc)
  target_link_libraries(tw_opencv INTERFACE opencv_imgproc opencv_core)
else()
  find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  target_include_directories(tw_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
  target_link_libraries(tw_opencv INTERFACE opencv_imgproc opencv_core)
endif()

if(TW_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TW_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  find_package(spdlog REQUIRED)
endif()
