#pragma once
// Hash records of the application password. The password itself is never
// kept, neither in memory nor in the configuration file; only a record of the
// form
//
//     pbkdf2-sha256$<iterations>$<salt>$<digest>
//
// PBKDF2 with HMAC-SHA-256 over the UTF-8 bytes of the password, the salt
// (16 random bytes for every new record) and the 32-byte digest in standard
// Base64. The "$" and "-" separators guarantee that a record can never be
// taken for a plain password, which consists of letters and digits only.

#include <wx/string.h>

// Iteration count of new records. Each record carries its own count, so
// raising this later leaves existing records valid.
inline constexpr int kPasswordHashIterations = 600000;

// Highest count a record may carry; a larger one marks it as malformed, so a
// damaged file cannot stall the password check for minutes.
inline constexpr int kMaxPasswordHashIterations = 10000000;

// A new record of the password with a fresh random salt. Empty when the count
// is out of range (1 to kMaxPasswordHashIterations) or the random source or
// the hash fails.
wxString MakePasswordRecord(const wxString& password,
                            int iterations = kPasswordHashIterations);

// True when the value has the layout of a hash record; every other stored
// value is a plain password.
bool IsPasswordRecord(const wxString& value);

// True when the password hashes, with the record's salt and count, to the
// record's digest. The digests are compared in constant time. A malformed
// record never verifies.
bool VerifyPasswordRecord(const wxString& password, const wxString& record);
