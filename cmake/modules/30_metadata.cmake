# The image metadata reader: the instruction and the secret comment an image carries.
find_package(ZLIB QUIET)
set(TW_METADATA_ZLIB)
if(ZLIB_FOUND)
  set(TW_METADATA_ZLIB ZLIB::ZLIB)
else()
  # zlib comes with Magick++ and libzip; link it by name when no development files announce it.
  set(TW_METADATA_ZLIB z)
endif()

tw_add_library(tw_metadata
  SOURCES
    src/pipeline/metadata_text.cpp
    src/pipeline/image_metadata.cpp
    src/pipeline/exiv2_exif.cpp
    src/pipeline/metadata_reader.cpp
  DEPS tw_base PkgConfig::EXIV2 ${TW_METADATA_ZLIB} fmt::fmt)

tw_add_cli_sources(tools/cli/cmd_metadata.cpp)
tw_add_cli_deps(tw_metadata nlohmann_json::nlohmann_json)

tw_add_test(test_metadata
  SOURCES
    tests/pipeline/metadata_text_test.cpp
    tests/pipeline/metadata_reader_test.cpp
  DEPS tw_metadata ${TW_METADATA_ZLIB}
  LABELS metadata)

tw_add_bench(metadata_bench SOURCES bench/metadata_bench.cpp DEPS tw_metadata)
if(TARGET metadata_bench)
  target_compile_definitions(metadata_bench PRIVATE
    TW_METADATA_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/metadata")
endif()

tw_add_fuzz(fuzz_metadata SOURCES fuzz/metadata_fuzz.cpp DEPS tw_metadata)
