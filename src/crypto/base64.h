#pragma once
// Base64 in its two alphabets (standard "+/" and URL-safe "-_"), always with "=" fill.
//
// Pure functions, safe on any thread. Decoding errors throw Base64Error with a message
// that never quotes the input, since the input may be a secret.
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaweave {

class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Base64Alphabet { Standard, UrlSafe };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard);

// Strict: only characters of the alphabet, length a multiple of four, "=" only as the
// final fill, and unused bits of the last character zero (one text per byte string).
std::string base64_decode_strict(std::string_view text, Base64Alphabet alphabet);

// Forgiving standard-alphabet decoding: characters outside the alphabet (line breaks,
// spaces, "-", "_", ...) are skipped; a fill that completes a group ends the data and
// anything after it is ignored; a final group of one, two or three characters without
// its fill is an error.
std::string base64_decode_lenient(std::string_view text);

}  // namespace tessaweave
