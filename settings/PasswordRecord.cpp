/*
 * Makes and checks salted password hashes in text form. MakePasswordRecord and
 * VerifyPasswordRecord both go through Hash, so the same password, salt and count give the same
 * digest. Stored text passes through ParseRecord first, which refuses anything malformed before
 * time is spent on hashing. Failures come back as an empty string, an empty optional or false, so
 * callers must test the result.
 */
#include "settings/PasswordRecord.h"

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <wx/base64.h>

namespace {

constexpr char kTag[] = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
// Limit for salts read from a record; new records use kSaltBytes, and other lengths from 1 to 64
// still verify.
constexpr size_t kMaxSaltBytes = 64;
constexpr size_t kDigestBytes = 32;

using Digest = std::array<unsigned char, kDigestBytes>;

struct Record {
    int iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> digest;
};

bool Hash(const wxString& password, const unsigned char* salt, size_t salt_length,
          int iterations, Digest& digest)
{
    const wxScopedCharBuffer utf8 = password.utf8_str();
    // OpenSSL takes the length as an int, so a longer byte count must be refused before the cast.
    if (utf8.length() > INT_MAX)
        return false;
    return PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.length()), salt,
                             static_cast<int>(salt_length), iterations, EVP_sha256(),
                             static_cast<int>(digest.size()), digest.data()) == 1;
}

// Strict Base64 of a non-empty byte string.
std::optional<std::vector<unsigned char>> DecodeField(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    // The size is an upper bound that ignores padding: 24 characters reserve 18 bytes, and a
    // 16-byte salt fills 16 of them. The resize below drops the rest.
    std::vector<unsigned char> bytes(wxBase64DecodedSize(text.size()));
    const size_t n = wxBase64Decode(bytes.data(), bytes.size(), text.data(), text.size(),
                                    wxBase64DecodeMode_Strict);
    if (n == wxCONV_FAILED)
        return std::nullopt;
    bytes.resize(n);
    return bytes;
}

// Decimal count without sign or leading zero, 1 to kMaxPasswordHashIterations.
std::optional<int> ParseIterations(const std::string& text)
{
    // Nine digits give at most 999999999, which fits even a 32-bit long, so the loop cannot
    // overflow. The range check then accepts 10000000 and refuses 10000001.
    if (text.empty() || text.size() > 9 || text[0] == '0')
        return std::nullopt;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > kMaxPasswordHashIterations)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<Record> ParseRecord(const wxString& value)
{
    if (!value.IsAscii())
        return std::nullopt;
    const std::string text = value.utf8_string();

    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('$', start);
        // For the last field end is npos, and substr cuts the oversized length to what is left. A
        // trailing "$" therefore adds an empty fifth field, and the record is refused.
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (fields.size() != 4 || fields[0] != kTag)
        return std::nullopt;

    const auto iterations = ParseIterations(fields[1]);
    auto salt = DecodeField(fields[2]);
    auto digest = DecodeField(fields[3]);
    // The exact digest length matters later: VerifyPasswordRecord compares 32 bytes without
    // checking the size again.
    if (!iterations || !salt || !digest || salt->size() > kMaxSaltBytes ||
        digest->size() != kDigestBytes)
        return std::nullopt;
    return Record{*iterations, std::move(*salt), std::move(*digest)};
}

}  // namespace

wxString MakePasswordRecord(const wxString& password, int iterations)
{
    if (iterations < 1 || iterations > kMaxPasswordHashIterations)
        return wxString();
    std::array<unsigned char, kSaltBytes> salt;
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return wxString();
    Digest digest;
    if (!Hash(password, salt.data(), salt.size(), iterations, digest))
        return wxString();
    // With the default count this gives 90 characters: 13 for the tag, 6 for the count, 24 and 44
    // for the Base64 fields, and 3 separators.
    return wxString::Format("%s$%d$%s$%s", kTag, iterations,
                            wxBase64Encode(salt.data(), salt.size()),
                            wxBase64Encode(digest.data(), digest.size()));
}

bool IsPasswordRecord(const wxString& value)
{
    return ParseRecord(value).has_value();
}

bool VerifyPasswordRecord(const wxString& password, const wxString& record)
{
    const auto parsed = ParseRecord(record);
    if (!parsed)
        return false;
    Digest digest;
    if (!Hash(password, parsed->salt.data(), parsed->salt.size(), parsed->iterations, digest))
        return false;
    return CRYPTO_memcmp(digest.data(), parsed->digest.data(), digest.size()) == 0;
}
