#pragma once
// Unicode lower case of one code point, independent of the user's locale settings.

namespace tessaweave::platform {

// The simple (one-to-one) lower case of `c`; `c` itself when it has none.
char32_t lower_case(char32_t c);

}  // namespace tessaweave::platform
