/*
 * Turns the world's basic values into text and back. Parsers that meet text they cannot read as a
 * number throw, and PathFrom passes each part of a path through ToInt, so a bad part fails the
 * whole path. Printable and Unescape are a pair: what the first escapes, the second restores. The
 * functions share no state.
 */
#include "sim/Values.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace sim {

Ms NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Bytes BytesFromHex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &v) != 1)
            throw std::runtime_error("bad hex: " + text);
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

int ToInt(const Json& j)
{
    if (j.is_number_integer() || j.is_number_unsigned())
        return j.get<int>();
    if (j.is_boolean())
        return j.get<bool>() ? -1 : 0;
    if (j.is_string())
        return static_cast<int>(std::stol(j.get<std::string>(), nullptr, 0));
    throw std::runtime_error("not a number: " + j.dump());
}

int ToInt(const std::string& s)
{
    // stol stops at the first character it cannot use, so the count is compared with the length:
    // "12x" uses 2 of 3 and is refused. Empty text already throws inside stol.
    std::size_t used = 0;
    long v = std::stol(s, &used, 0);
    if (used != s.size())
        throw std::runtime_error("not a number: " + s);
    return static_cast<int>(v);
}

std::string PathText(const std::vector<int>& path)
{
    std::string s;
    for (std::size_t i = 0; i < path.size(); ++i)
        s += (i ? "." : "") + std::to_string(path[i]);
    return s;
}

std::vector<int> PathFrom(const Json& j)
{
    // JSON that is neither an array nor a string gives an empty path.
    std::vector<int> path;
    if (j.is_array()) {
        for (const auto& v : j)
            path.push_back(ToInt(v));
    } else if (j.is_string()) {
        std::string s = j.get<std::string>();
        std::size_t pos = 0;
        while (pos < s.size()) {
            std::size_t dot = s.find('.', pos);
            // The last part has no dot; taking the end of the text instead moves pos past it and
            // ends the loop. An empty part, as in "1..2", throws in ToInt.
            if (dot == std::string::npos)
                dot = s.size();
            path.push_back(ToInt(s.substr(pos, dot - pos)));
            pos = dot + 1;
        }
    }
    return path;
}

bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    // The parameter is unsigned because isalnum is undefined for negative char values.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
}

std::string Printable(const std::string& raw)
{
    std::string s;
    char buf[8];
    for (unsigned char c : raw) {
        // The backslash itself is escaped, as \x5c, so that a literal backslash in the raw text
        // cannot be mistaken for an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof(buf), "\\x%02x", c);
            s += buf;
        }
    }
    return s;
}

std::string ZeroTerminated(const std::uint8_t* p, std::size_t max)
{
    std::size_t n = 0;
    // The bound is tested first, so a field without a zero is never read past max.
    while (n < max && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the x. "\x41" becomes "A": three are skipped here and the
        // fourth by the loop. An escape that is not recognised is kept as plain text.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            unsigned v = 0;
            if (std::sscanf(text.c_str() + i + 2, "%2x", &v) == 1) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
            continue;
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
            out.push_back('\r');
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string TimeText(Ms ms)
{
    // The time is split in UTC, hence the Z: 1500 gives 1970-01-01T00:00:01.500Z.
    std::time_t t = ms / 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

}  // namespace sim
