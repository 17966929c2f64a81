#pragma once
// When a JSON value counts as on (true): unless it is false, null, zero, or an empty
// text, list or map. Configuration switches and the edit endpoint's `success` use it.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tessaweave {

template <typename Json>
bool json_value_is_on(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.template get<bool>();
    case Json::value_t::number_integer:
      return v.template get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.template get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.template get<double>() != 0.0;
    case Json::value_t::string:
      return !v.template get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

}  // namespace tessaweave
