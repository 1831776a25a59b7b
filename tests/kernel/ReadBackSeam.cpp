// Linked into the kernel scenarios' workers' program only (never into the
// application): the read-back fault. With TESRIN_READBACK_FAULT=cache the
// requests to drop a file's cached pages (POSIX_FADV_DONTNEED) are left out,
// so that the read-back of a flushed copy is served from the page cache the
// copy was written through instead of from the destination; the share
// scenario's check, which counts what the SMB client read from the server,
// then fails. Unset, every call goes through unchanged.

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

namespace {

bool ReadBackFromCache()
{
    const char* text = std::getenv("TESRIN_READBACK_FAULT");
    if (!text || !*text)
        return false;
    if (std::strcmp(text, "cache") == 0)
        return true;
    std::abort();  // a fault nobody knows must not pass for none
}

const bool from_cache = ReadBackFromCache();

}  // namespace

// The linker's names for the C library's call and for what the calls to it
// reach instead (tests/kernel/CMakeLists.txt: --wrap).
extern "C" int __real_posix_fadvise64(int fd, off_t offset, off_t length, int advice);

extern "C" int __wrap_posix_fadvise64(int fd, off_t offset, off_t length, int advice)
{
    if (from_cache && advice == POSIX_FADV_DONTNEED)
        return 0;
    return __real_posix_fadvise64(fd, offset, length, advice);
}
