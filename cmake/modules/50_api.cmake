# The JSON REST client: blocking (libcurl), awaitable (Qt Network + QCoro), and the
# text-to-image example client.
tw_add_library(tw_api
  SOURCES
    src/api/api_client.cpp
    src/api/async_api_client.cpp
    src/api/image_generation_api.cpp
    src/api/detail/curl_session.cpp
    src/api/detail/request_support.cpp
  DEPS tw_base PkgConfig::CURL Qt6::Network QCoro6::Network QCoro6::Core
       nlohmann_json::nlohmann_json fmt::fmt
  QT)

tw_add_test(test_api
  SOURCES
    tests/api/http_test_server.cpp
    tests/api/api_client_test.cpp
    tests/api/async_api_client_test.cpp
    tests/api/image_generation_api_test.cpp
  DEPS tw_api PkgConfig::HTTPLIB
  TIMEOUT 180)
