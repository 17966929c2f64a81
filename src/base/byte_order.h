#pragma once
// Unsigned integers stored in a file's bytes, least (le) or most (be) significant byte
// first, read from a span of bytes or from a string holding them. The caller checks that
// all of the value's bytes are there.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessaweave {

namespace byte_order_detail {

inline std::uint32_t byte_at(std::span<const std::uint8_t> bytes, std::size_t i) { return bytes[i]; }
inline std::uint32_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

}  // namespace byte_order_detail

template <typename Bytes>
std::uint16_t le16(const Bytes& b, std::size_t at) {
  using byte_order_detail::byte_at;
  return static_cast<std::uint16_t>(byte_at(b, at) | (byte_at(b, at + 1) << 8));
}

template <typename Bytes>
std::uint32_t le32(const Bytes& b, std::size_t at) {
  using byte_order_detail::byte_at;
  return byte_at(b, at) | (byte_at(b, at + 1) << 8) | (byte_at(b, at + 2) << 16) | (byte_at(b, at + 3) << 24);
}

template <typename Bytes>
std::uint16_t be16(const Bytes& b, std::size_t at) {
  using byte_order_detail::byte_at;
  return static_cast<std::uint16_t>((byte_at(b, at) << 8) | byte_at(b, at + 1));
}

template <typename Bytes>
std::uint32_t be32(const Bytes& b, std::size_t at) {
  using byte_order_detail::byte_at;
  return (byte_at(b, at) << 24) | (byte_at(b, at + 1) << 16) | (byte_at(b, at + 2) << 8) | byte_at(b, at + 3);
}

}  // namespace tessaweave
