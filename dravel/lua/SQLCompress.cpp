/*
 * Packs a value into a length prefix plus zlib data and unpacks it again, as two SQL functions
 * that the last function here registers on a connection. Both work in buffers from SQLite's
 * allocator and hand them over with sqlite3_free, so SQLite owns a buffer once it is the result,
 * while each failure after allocation frees it first. No state is kept between calls.
 */
#include "dravel/lua/SQLCompress.h"

#include <cstdint>

#include <zlib.h>

namespace {

constexpr int kMaxLengthBytes = 5;
// Deflate cannot expand its input by more than this factor, so a length prefix beyond it is forged.
constexpr uint64_t kMaxInflateRatio = 1032;

void compressFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    static const Bytef kNothing = 0;
    const auto* in = static_cast<const Bytef*>(sqlite3_value_blob(argv[0]));
    const auto inSize = static_cast<uint32_t>(sqlite3_value_bytes(argv[0]));
    if (!in)
        in = &kNothing;

    // Counts the 7-bit groups. 300 needs two, because 300 >> 7 is 2 and 300 >> 14 is 0. Five
    // groups hold 35 bits, and the limit keeps the shift at 28 or less, within the 32-bit type.
    int lengthBytes = 1;
    while (lengthBytes < kMaxLengthBytes && (inSize >> (7 * lengthBytes)) != 0)
        ++lengthBytes;

    uLongf zSize = compressBound(inSize);
    auto* out = static_cast<Bytef*>(sqlite3_malloc64(lengthBytes + zSize));
    if (!out) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // For 300 the loop writes 02 2c, and the end mark turns the last byte into ac.
    for (int i = 0; i < lengthBytes; ++i)
        out[i] = (inSize >> (7 * (lengthBytes - 1 - i))) & 0x7f;
    out[lengthBytes - 1] |= 0x80;

    if (compress(out + lengthBytes, &zSize, in, inSize) != Z_OK) {
        sqlite3_free(out);
        sqlite3_result_error(context, "compress failed", -1);
        return;
    }
    sqlite3_result_blob64(context, out, lengthBytes + zSize, sqlite3_free);
}

// Malformed input gives NULL; the claimed length is checked before anything is allocated for it.
void uncompressFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    const auto* in = static_cast<const Bytef*>(sqlite3_value_blob(argv[0]));
    const auto inSize = static_cast<uint64_t>(sqlite3_value_bytes(argv[0]));
    if (!in)
        return sqlite3_result_null(context);

    uint64_t length = 0;
    uint64_t pos = 0;
    bool lengthEnded = false;
    while (pos < inSize && pos < kMaxLengthBytes && !lengthEnded) {
        const Bytef b = in[pos++];
        length = (length << 7) | (b & 0x7f);
        lengthEnded = (b & 0x80) != 0;
    }
    const uint64_t zSize = inSize - pos;
    const auto limit =
        static_cast<uint64_t>(sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
    // The product cannot overflow, since zSize comes from an int byte count.
    if (!lengthEnded || length > limit || length > zSize * kMaxInflateRatio)
        return sqlite3_result_null(context);

    // A request for zero bytes returns null, which would look like running out of memory.
    auto* out = static_cast<Bytef*>(sqlite3_malloc64(length ? length : 1));
    if (!out)
        return sqlite3_result_error_nomem(context);
    uLongf outSize = length;
    // Output shorter than the prefix claims is refused too, not just a broken stream.
    if (uncompress(out, &outSize, in + pos, zSize) != Z_OK || outSize != length) {
        sqlite3_free(out);
        return sqlite3_result_null(context);
    }
    sqlite3_result_blob64(context, out, length, sqlite3_free);
}

} // namespace

extern "C" int sqlite3_compress_init(sqlite3* db, char**, const sqlite3_api_routines*)
{
    const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC;
    int rc = sqlite3_create_function(db, "compress", 1, flags, nullptr, compressFunction, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "uncompress", 1, flags, nullptr, uncompressFunction, nullptr, nullptr);
    return rc;
}
