#pragma once
// Whether this Windows test program runs under Wine, for skips that name a gap of Wine's
// where Windows itself would pass. (Defined apart, so that its users need no <windows.h>.)

namespace tessaweave::test {

bool running_under_wine();

}  // namespace tessaweave::test
