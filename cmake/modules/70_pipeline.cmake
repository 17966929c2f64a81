# The edit pipeline: new-image intake, edit job and the edit-endpoint client, and the
# reference edit service that speaks the same protocol on loopback.
tw_add_library(tw_pipeline
  SOURCES
    src/pipeline/edit_client.cpp
    src/pipeline/edit_job.cpp
    src/pipeline/image_intake.cpp
  DEPS tw_base tw_image tw_metadata PkgConfig::CURL nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)

# The service's core is a library of its own so that tests can run it in-process; it is
# not part of tessaweave_core.
add_library(tw_edit_service STATIC tools/edit-service/edit_service.cpp)
target_include_directories(tw_edit_service PUBLIC ${CMAKE_SOURCE_DIR}/tools/edit-service)
target_link_libraries(tw_edit_service PUBLIC tw_common tw_image tw_opencv PkgConfig::HTTPLIB
  nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)

add_executable(tessaweave-edit-service tools/edit-service/main.cpp)
target_link_libraries(tessaweave-edit-service PRIVATE tw_edit_service CLI11::CLI11)

tw_add_test(test_pipeline
  SOURCES
    tests/pipeline/pipeline_test_support.cpp
    tests/pipeline/edit_client_test.cpp
    tests/pipeline/edit_job_test.cpp
    tests/pipeline/image_intake_test.cpp
    tests/pipeline/edit_service_test.cpp
  DEPS tw_pipeline tw_edit_service PkgConfig::HTTPLIB
  LABELS pipeline
  TIMEOUT 600)

if(TARGET test_pipeline)
  # The program test runs the built service.
  add_dependencies(test_pipeline tessaweave-edit-service)
endif()

tw_add_bench(pipeline_bench SOURCES bench/pipeline_bench.cpp DEPS tw_pipeline PkgConfig::HTTPLIB)
