#pragma once
// The value types the simulated world is made of, and their text forms as
// scenarios, the state file, the status and the logs write them: hex, numbers,
// port paths, names and escaped text.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/SimWire.h"

namespace sim {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
using Ms = std::int64_t;  // milliseconds since the epoch

Ms NowMs();

// Lower-case hex, two digits a byte.
using platform::simwire::Hex;

// Exactly N bytes of hex; false otherwise.
template <std::size_t N>
bool FromHex(const std::string& text, std::array<std::uint8_t, N>& out)
{
    if (text.size() != 2 * N)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1)
            return false;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// Any number of bytes of hex; throws on a bad digit.
Bytes BytesFromHex(const std::string& text);

// A number given as a JSON number, a boolean (true = -1, "always") or text
// ("0x0102", "12"); throws when it is none.
int ToInt(const Json& j);
// The whole text as a number (decimal, 0x hex or 0 octal); throws otherwise.
int ToInt(const std::string& s);

// A port path as "1.2.3", and from a JSON array or such a text.
std::string PathText(const std::vector<int>& path);
std::vector<int> PathFrom(const Json& j);

// Names of hubs, devices and cameras: letters, digits, '-' and '_', so that
// they serve as folder names too.
bool ValidName(const std::string& name);

// Text that is shown or logged: printable ASCII kept, other bytes escaped.
std::string Printable(const std::string& raw);
// The bytes up to the first zero, at most max.
std::string ZeroTerminated(const std::uint8_t* p, std::size_t max);
// Parses "\xNN", "\n" and "\r" escapes as well as plain text.
std::string Unescape(const std::string& text);

// "2024-05-01T12:00:00.123Z".
std::string TimeText(Ms ms);

}  // namespace sim
