#pragma once
// <windows.h> for the Windows backend, without the macros that would rename
// the platform layer's own members (DeviceServices::GetDriveType).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef GetDriveType
