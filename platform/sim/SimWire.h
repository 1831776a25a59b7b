#pragma once
// Line protocol between the device simulator's daemon and its clients (the
// simulated libusb, the simulated device services and the command-line tool).
//
// A message is one line: an operation word followed by key=value fields,
// separated by single spaces. Values are percent-encoded, so they may hold any
// byte; keys may repeat (lists). Binary data travels as lower-case hex.
// An answer's operation word is "ok" or "err"; "err" carries "error".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::simwire {

struct Message {
    std::string op;
    std::vector<std::pair<std::string, std::string>> fields;

    Message() = default;
    explicit Message(std::string o) : op(std::move(o)) {}

    Message& Add(std::string key, std::string value);
    Message& Add(std::string key, long long value);
    bool Has(std::string_view key) const;
    // First value of the key, or the fallback.
    std::string Get(std::string_view key, std::string_view fallback = {}) const;
    long long GetInt(std::string_view key, long long fallback = 0) const;
    std::vector<std::string> All(std::string_view key) const;
    bool Ok() const { return op == "ok"; }
};

std::string Encode(const Message& message);  // without the line break
std::optional<Message> Decode(std::string_view line);

std::string Hex(const std::uint8_t* data, std::size_t size);
std::string Hex(const std::vector<std::uint8_t>& data);
// Empty optional for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> Unhex(std::string_view text);

std::string PercentEncode(std::string_view raw);
std::string PercentDecode(std::string_view text);

}  // namespace platform::simwire
