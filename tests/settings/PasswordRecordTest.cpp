/*
 * Pins down the password record, a text of four fields joined by '$': algorithm, iteration count,
 * Base64 salt and Base64 digest. The published vector ties the derivation to the standard, so
 * records are not only checked against the code that made them. The other tests make records or
 * spoil single fields, then ask IsPasswordRecord about the form and VerifyPasswordRecord about the
 * match. The two answers can differ, since a well-formed record may still not verify.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <wx/string.h>

#include "settings/PasswordRecord.h"

namespace {

// PBKDF2-HMAC-SHA-256 of "password" with the salt "salt" and 4096 iterations,
// the published test vector c5e478d5...aa98134a.
const wxString kVector = "pbkdf2-sha256$4096$c2FsdA==$xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o=";

TEST(PasswordRecord, VerifiesAgainstTheStandardTestVector)
{
    EXPECT_TRUE(IsPasswordRecord(kVector));
    EXPECT_TRUE(VerifyPasswordRecord("password", kVector));
    for (const char* wrong : {"Password", "passwor", "password ", ""})
        EXPECT_FALSE(VerifyPasswordRecord(wrong, kVector)) << wrong;
}

TEST(PasswordRecord, NewRecordsUseTheCurrentCountAndAFreshSalt)
{
    const wxString first = MakePasswordRecord("418350");
    const wxString second = MakePasswordRecord("418350");

    // 16-byte salt and 32-byte digest in padded Base64.
    const std::regex layout(R"(pbkdf2-sha256\$600000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=)");
    EXPECT_TRUE(std::regex_match(first.utf8_string(), layout)) << first;
    EXPECT_TRUE(std::regex_match(second.utf8_string(), layout)) << second;
    // BeforeLast cuts off the digest and leaves algorithm, count and salt. The layout check has
    // already fixed the first two, so a difference here can only come from the salt.
    EXPECT_NE(first.BeforeLast('$'), second.BeforeLast('$'));

    EXPECT_TRUE(VerifyPasswordRecord("418350", first));
    EXPECT_TRUE(VerifyPasswordRecord("418350", second));
}

TEST(PasswordRecord, CountComesFromTheRecord)
{
    const wxString record = MakePasswordRecord("abc123", 1000);
    ASSERT_TRUE(IsPasswordRecord(record)) << record;
    EXPECT_TRUE(VerifyPasswordRecord("abc123", record));

    // The altered record keeps its form, but 1001 rounds give another digest than the 1000 it was
    // made with, so even the right password no longer matches.
    wxString other_count = record;
    other_count.Replace("$1000$", "$1001$");
    EXPECT_TRUE(IsPasswordRecord(other_count));
    EXPECT_FALSE(VerifyPasswordRecord("abc123", other_count));

    // Zero and one above the maximum both give an empty string, not a record with an adjusted
    // count.
    EXPECT_TRUE(MakePasswordRecord("abc123", 0).empty());
    EXPECT_TRUE(MakePasswordRecord("abc123", kMaxPasswordHashIterations + 1).empty());
}

TEST(PasswordRecord, AnythingElseIsAPlainPasswordAndNeverVerifies)
{
    // Salt and digest are those of the test vector, and "password" is the right password for them.
    // A row built from both is therefore refused for its form, not for a wrong password.
    const wxString salt = "c2FsdA==";
    const wxString digest = "xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o=";
    const wxString cases[] = {
        "",
        "password",
        "418350",
        "pbkdf2-sha1$4096$" + salt + "$" + digest,          // other algorithm
        "pbkdf2-sha256$4096$" + salt + "$" + digest + "$",  // extra field
        "pbkdf2-sha256$4096$" + salt,                       // missing digest
        "pbkdf2-sha256$$" + salt + "$" + digest,            // no count
        "pbkdf2-sha256$0$" + salt + "$" + digest,
        "pbkdf2-sha256$04096$" + salt + "$" + digest,
        "pbkdf2-sha256$-4096$" + salt + "$" + digest,
        "pbkdf2-sha256$4096 $" + salt + "$" + digest,
        "pbkdf2-sha256$99999999$" + salt + "$" + digest,    // above the maximum
        "pbkdf2-sha256$4096$$" + digest,                    // empty salt
        "pbkdf2-sha256$4096$c2FsdA$" + digest,              // unpadded salt
        "pbkdf2-sha256$4096$" + salt + "$" + digest.Left(32),  // 24-byte digest
        "pbkdf2-sha256$4096$" + salt + "$ " + digest,
        "PBKDF2-SHA256$4096$" + salt + "$" + digest,
    };
    for (const wxString& value : cases) {
        SCOPED_TRACE(value.utf8_string());
        EXPECT_FALSE(IsPasswordRecord(value));
        EXPECT_FALSE(VerifyPasswordRecord("password", value));
    }
}

}  // namespace
