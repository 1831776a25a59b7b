#pragma once
// SHA-256 digests of recordings, through OpenSSL's EVP interface (which uses
// the processor's SHA instructions where it has them).

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::span<const std::byte> bytes);
    // The digest of everything given since construction or the last Finish;
    // the next Update starts a new message.
    Sha256Digest Finish();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// Lower-case hexadecimal, as sha256sum prints a digest.
std::string HexText(const Sha256Digest& digest);
