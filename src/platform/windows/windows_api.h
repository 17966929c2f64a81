#pragma once
// <windows.h> without its min/max macros and rarely used parts; only for files in this
// folder. The C++ library may have set the same switches already. The socket header
// must come before <windows.h> when a file needs it, so it always does.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
// then the rest of the API
#include <windows.h>
