# tw_common: the settings every target of ours shares (standard, warnings, sanitizers,
# build-time defaults, the include root).
add_library(tw_common INTERFACE)
if(MSVC)
  target_compile_options(tw_common INTERFACE /W4 /utf-8 /permissive- $<$<BOOL:${TW_WERROR}>:/WX>)
else()
  target_compile_options(tw_common INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -pedantic
    $<$<BOOL:${TW_WERROR}>:-Werror>)
endif()
if(WIN32)
  # Windows 10 and later: the wide-character calls used in platform/windows. Nothing of
  # ours draws through GDI or needs the min/max macros; without NOGDI and NOMINMAX a
  # <windows.h> that a socket header pulls in (cpp-httplib's, curl's) would define ERROR,
  # one of our log levels, and break std::min.
  target_compile_definitions(tw_common INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOGDI NOMINMAX)
endif()
target_compile_definitions(tw_common INTERFACE
  TW_DEFAULT_EDIT_URL="${TW_DEFAULT_EDIT_URL}"
  TW_DEFAULT_CHANNEL_LINK="${TW_DEFAULT_CHANNEL_LINK}"
  TW_DEFAULT_IMAGE_API_HOST="${TW_DEFAULT_IMAGE_API_HOST}"
  TW_VERSION="${PROJECT_VERSION}"
  QT_NO_KEYWORDS)
target_include_directories(tw_common INTERFACE ${PROJECT_SOURCE_DIR}/src)
# Programs load only the shared libraries they really use.
if(NOT MSVC)
  target_link_options(tw_common INTERFACE -Wl,--as-needed)
endif()
if(TW_BUILD_FUZZ)
  # Fuzzing needs the libraries under test instrumented too, not only the target's own file.
  target_compile_options(tw_common INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(tw_common INTERFACE -fsanitize=address,undefined)
endif()
if(TW_SANITIZE)
  set(TW_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(tw_common INTERFACE ${TW_SAN_FLAGS})
  target_link_options(tw_common INTERFACE ${TW_SAN_FLAGS})
endif()

