# Image I/O (Magick++), the OpenCV filters, ImageProcessor and the image subcommands
# of tessaweave-cli.
pkg_check_modules(FONTCONFIG QUIET IMPORTED_TARGET fontconfig)

tw_add_library(tw_image
  SOURCES
    src/utils/image_io.cpp
    src/utils/magick_wrapper.cpp
    src/utils/opencv_filters.cpp
    src/utils/font_locator.cpp
    src/utils/image_processor.cpp
  DEPS tw_base PkgConfig::MAGICKPP tw_opencv fmt::fmt nlohmann_json::nlohmann_json)
if(FONTCONFIG_FOUND)
  target_link_libraries(tw_image PRIVATE PkgConfig::FONTCONFIG)
  target_compile_definitions(tw_image PRIVATE TW_HAVE_FONTCONFIG)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/cli/cmd_image.cpp)
  tw_add_cli_sources(tools/cli/cmd_image.cpp)
  tw_add_cli_deps(tw_image)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/utils/image_io_test.cpp)
  tw_add_test(test_image_io SOURCES tests/utils/image_io_test.cpp DEPS tw_image)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/utils/image_processor_test.cpp)
  tw_add_test(test_image_processor SOURCES tests/utils/image_processor_test.cpp DEPS tw_image tw_opencv)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/utils/image_cli_test.cpp)
  tw_add_test(test_image_cli SOURCES tests/utils/image_cli_test.cpp DEPS tw_image)
  if(TARGET tessaweave-cli)
    add_dependencies(test_image_cli tessaweave-cli)
  endif()
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/image_bench.cpp)
  tw_add_bench(image_bench SOURCES bench/image_bench.cpp DEPS tw_image)
endif()
if(TARGET image_bench)
  target_compile_definitions(image_bench PRIVATE TW_IMAGE_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/bench/image_peers.sh")
endif()
tw_add_fuzz(fuzz_image_header SOURCES fuzz/image_header_fuzz.cpp DEPS tw_image)
