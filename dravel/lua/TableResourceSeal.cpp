/*
 * Signs chunks with a per-user key and recognises them again when a script loads one. Sealing
 * reads the key file, makes it when absent and reads it again; opening only reads, so it never
 * creates a key. The key is not cached: each call reads and checks the file anew. Scripts reach
 * the check through the replaced loadstring, which passes the opening function to the chunk
 * loader.
 */
#include "dravel/lua/TableResourceSeal.h"

#include "platform/kits/Diluculum/ChunkLoading.h"
#include "platform/kits/Diluculum/NativeFunction.h"
#include "platform/linux/Descriptor.h"
#include "platform/linux/XdgFolders.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QIM {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSealSize = 32; // SHA-256
using tKey = std::array<unsigned char, kKeySize>;
using tSeal = std::array<unsigned char, kSealSize>;

std::string keyFolder()
{
    return Xdg::configHome() + "/com.qimaudio";
}

std::string keyFile()
{
    return keyFolder() + "/table-resources.key";
}

// The error number comes by value, because building the message calls other functions that may
// change errno.
[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::runtime_error("table resource key " + keyFile() + ": " + what + ": " + std::strerror(error));
}

// False when there is no key yet. A key that another user could read or have written is no key: it throws.
bool readKey(tKey& key)
{
    // With O_NOFOLLOW a symbolic link in the key's place fails to open with an error other than
    // ENOENT, so it throws and is not taken for a missing key.
    const cDescriptor fd(::open(keyFile().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return false;
        fail("cannot open", errno);
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        fail("cannot read", errno);
    // The checks use the open descriptor, so they concern the very file that is read below. Mode
    // 0600 & 077 gives 0 and passes; 0640 & 077 gives 040 and throws.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
        info.st_size != static_cast<off_t>(kKeySize))
        throw std::runtime_error("table resource key " + keyFile() + " is not a private key file of this user");
    size_t got = 0;
    while (got < kKeySize) {
        const ssize_t n = ::read(fd.get(), key.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before 32 bytes sets no errno, so it is reported as EIO.
        if (n <= 0)
            fail("cannot read", n < 0 ? errno : EIO);
        got += static_cast<size_t>(n);
    }
    return true;
}

// Made complete beside its place and linked there, so that two processes starting at once agree on one key.
void makeKey()
{
    // A failure here needs no report of its own: without the parent folder the mkdir below fails
    // and throws.
    boost::system::error_code ignored;
    boost::filesystem::create_directories(Xdg::configHome(), ignored);
    if (::mkdir(keyFolder().c_str(), 0700) != 0 && errno != EEXIST)
        fail("cannot create its folder", errno);
    tKey key;
    if (::getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
        fail("no random bytes", errno);
    // mkstemp writes the final name into this string, which link and unlink then use, and creates
    // the file with the 0600 mode that readKey demands.
    std::string temporary = keyFolder() + "/.table-resources.key-XXXXXX";
    const cDescriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0)
        fail("cannot create", errno);
    // The bytes are complete and flushed before the link gives them their final name, so no reader
    // finds a partial key.
    const bool written =
        ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd.get()) == 0;
    // Saved now, since the link and unlink calls may overwrite errno.
    const int error = errno;
    // Unlike a rename, link never replaces an existing file. EEXIST means another process was
    // first; its key stands and this one is dropped.
    const bool linked = written && (::link(temporary.c_str(), keyFile().c_str()) == 0 || errno == EEXIST);
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!written)
        fail("cannot write", error);
    if (!linked)
        fail("cannot create", linkError);
}

tSeal sealOf(const tKey& key, std::string_view chunk)
{
    tSeal seal;
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size(), seal.data(), &length) ||
        length != kSealSize)
        throw std::runtime_error("table resource seal: HMAC failed");
    return seal;
}

int loadStringBody(lua_State* L)
{
    return Diluculum::LoadStringBody(L, &openSealedTableResource);
}

} // namespace

std::string sealTableResource(std::string chunk)
{
    tKey key;
    if (!readKey(key)) {
        makeKey();
        // The key is read back from the file because makeKey may have lost to another process,
        // whose key then counts.
        if (!readKey(key))
            fail("cannot open", ENOENT);
    }
    const tSeal seal = sealOf(key, chunk);
    chunk.append(reinterpret_cast<const char*>(seal.data()), seal.size());
    return chunk;
}

bool openSealedTableResource(std::string_view bytes, std::string_view& chunk) noexcept
{
    // A bare seal without a chunk is refused, and the subtraction below cannot wrap. For 132 bytes
    // the chunk is the first 100 and the seal starts at offset 100.
    if (bytes.size() <= kSealSize)
        return false;
    try {
        tKey key;
        if (!readKey(key))
            return false;
        const std::string_view body = bytes.substr(0, bytes.size() - kSealSize);
        const tSeal seal = sealOf(key, body);
        // The comparison takes the same time wherever the bytes differ.
        if (CRYPTO_memcmp(seal.data(), bytes.data() + body.size(), kSealSize) != 0)
            return false;
        // A view into the caller's bytes, valid only as long as they are; on false the output is
        // left untouched.
        chunk = body;
        return true;
    } catch (...) {
        return false;
    }
}

// Call it after the standard libraries are opened in L, since opening the base library afterwards
// would set loadstring again.
void registerTableResourceLoading(lua_State* L)
{
    lua_register(L, "loadstring", (&Diluculum::NativeFunction<&loadStringBody, &Diluculum::plainErrorText>));
}

} // namespace QIM
