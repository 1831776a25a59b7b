#pragma once
// Name and version of the application, as the operator sees them.

inline constexpr const char* AppTitle = "Tesrin 8-Port Docking Station";
inline constexpr const char* AppVersion = "0.0.4";
