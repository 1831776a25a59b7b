#pragma once
// Device names as the system gives them (a disk's device object, the device
// behind a drive letter): the system compares them without case.

#include <algorithm>
#include <cctype>
#include <string_view>

inline bool SameDeviceName(std::string_view a, std::string_view b)
{
    const auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}
