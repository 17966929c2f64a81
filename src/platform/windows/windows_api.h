#pragma once
// <windows.h> without its min/max macros and rarely used parts; only for files in this
// folder. The C++ library may have set the same switches already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
