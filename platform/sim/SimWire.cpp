/*
 * Converts messages to and from the single text line that travels between daemon and clients.
 * Encode escapes the operation word, keys and values, which keeps the space and the equals sign
 * free as separators; Decode splits on those first and unescapes each piece afterwards. Field
 * order and repeated keys survive the round trip, and lookups by key scan from the front. Hex and
 * Unhex turn binary data into text that needs no escaping.
 */
#include "platform/sim/SimWire.h"

namespace platform::simwire {

namespace {

// Space, '=', '%' and line breaks must stay out of this set, since they structure the line or mark
// an escape.
bool PlainByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-' || c == '/' || c == ':' || c == ',' || c == '+' ||
           c == '@';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

Message& Message::Add(std::string key, std::string value)
{
    fields.emplace_back(std::move(key), std::move(value));
    // Returning the message itself lets calls be chained onto a temporary.
    return *this;
}

Message& Message::Add(std::string key, long long value)
{
    return Add(std::move(key), std::to_string(value));
}

bool Message::Has(std::string_view key) const
{
    for (const auto& [k, v] : fields)
        if (k == key)
            return true;
    return false;
}

std::string Message::Get(std::string_view key, std::string_view fallback) const
{
    for (const auto& [k, v] : fields)
        if (k == key)
            return v;
    return std::string(fallback);
}

long long Message::GetInt(std::string_view key, long long fallback) const
{
    for (const auto& [k, v] : fields) {
        if (k != key)
            continue;
        try {
            std::size_t used = 0;
            // Base 0 takes the base from the prefix: "0x1F" is 31 and "010" is 8. Text left over,
            // as in "12a", gives the fallback, as do an empty or an overflowing value. The first
            // field with the key decides; later ones are not tried.
            long long value = std::stoll(v, &used, 0);
            return used == v.size() ? value : fallback;
        } catch (...) {
            return fallback;
        }
    }
    return fallback;
}

std::vector<std::string> Message::All(std::string_view key) const
{
    std::vector<std::string> values;
    for (const auto& [k, v] : fields)
        if (k == key)
            values.push_back(v);
    return values;
}

std::string PercentEncode(std::string_view raw)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    // Unsigned bytes keep the digit indexes below within 0 to 15 for values of 0x80 and above. A
    // space, 0x20, becomes "%20".
    for (unsigned char c : raw) {
        if (PlainByte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign. An incomplete or non-hex one is
        // kept literally, so "a%2" stays "a%2" and decoding never fails.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string Encode(const Message& message)
{
    std::string line = PercentEncode(message.op);
    for (const auto& [k, v] : message.fields) {
        line.push_back(' ');
        line += PercentEncode(k);
        line.push_back('=');
        line += PercentEncode(v);
    }
    return line;
}

std::optional<Message> Decode(std::string_view line)
{
    // The line break is optional here, and a carriage return before it is dropped too.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    Message message;
    bool first = true;
    std::size_t pos = 0;
    while (pos <= line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos)
            end = line.size();
        std::string_view word = line.substr(pos, end - pos);
        // After the last word this moves past the line's size, which ends the loop.
        pos = end + 1;
        // Repeated, leading and trailing spaces yield empty words, which are skipped instead of
        // being taken as fields.
        if (word.empty()) {
            if (end == line.size())
                break;
            continue;
        }
        if (first) {
            message.op = PercentDecode(word);
            first = false;
            continue;
        }
        // The split comes before unescaping, because an equals sign inside a key travels as "%3D".
        // A word without a separator makes the whole message invalid.
        std::size_t eq = word.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        message.fields.emplace_back(PercentDecode(word.substr(0, eq)),
                                    PercentDecode(word.substr(eq + 1)));
    }
    // An empty line ends up here, as no word has set the operation.
    if (message.op.empty())
        return std::nullopt;
    return message;
}

std::string Hex(const std::uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& data)
{
    return Hex(data.data(), data.size());
}

std::optional<std::vector<std::uint8_t>> Unhex(std::string_view text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = HexValue(text[2 * i]);
        int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The first digit is the high half of the byte: "1f" gives 1 * 16 + 15 = 31.
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

}  // namespace platform::simwire
