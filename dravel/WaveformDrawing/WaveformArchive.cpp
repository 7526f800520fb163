/*
 * Saves and loads a cWaveformData as a Boost binary archive; one serialize template holds both
 * directions, so the field order must stay the same in its two branches. Loading compares the
 * signature, lays a cMemoryBuffer over the bytes and publishes it in a thread-local pointer,
 * through which serialize learns how many bytes are left. Without that pointer the loading branch
 * throws.
 */
#include "dravel/WaveformDrawing/WaveformArchive.h"

#include <cstring>
#include <streambuf>
#include <type_traits>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/serialization/array_wrapper.hpp>
#include <boost/serialization/collection_size_type.hpp>

namespace WaveformDrawing {

namespace {

// The bytes an archive loads from; what is left of them bounds every count before anything is allocated.
class cMemoryBuffer : public std::streambuf
{
public:
    // The bytes are not copied, so they must outlive the buffer; the const_cast is there because
    // setg takes char*.
    cMemoryBuffer(const uint8_t* bytes, size_t size)
    {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes));
        setg(begin, begin, begin + size);
    }
    size_t left() const { return size_t(egptr() - gptr()); }
};

// The buffer of the load running on this thread; loading is possible only through loadWaveformArchive.
thread_local const cMemoryBuffer* tLoading = nullptr;

using boost::archive::archive_exception;
using boost::serialization::collection_size_type;

} // namespace

template <typename tArchive> void cWaveformData::serialize(tArchive& archive, unsigned int)
{
    std::vector<float>* curves[3] = {&fPeaks, &fPeaks2, &fMarkers};
    if constexpr (tArchive::is_saving::value) {
        const collection_size_type three(3);
        archive << three;
        for (std::vector<float>* curve : curves) {
            const collection_size_type count(curve->size());
            archive << count;
            // An empty curve writes its count alone, and the loading branch skips the array on the
            // same condition.
            if (!curve->empty())
                archive << boost::serialization::make_array(curve->data(), curve->size());
        }
        archive << fPosition;
        archive << fPhase;
    } else {
        collection_size_type three;
        archive >> three;
        if (three != 3)
            throw archive_exception(archive_exception::array_size_too_short);
        for (std::vector<float>* curve : curves) {
            collection_size_type count;
            archive >> count;
            // Dividing the bytes left, rather than multiplying the count, cannot overflow: with 40
            // bytes left a count of 10 passes and 11 throws before resize allocates.
            if (tLoading == nullptr || size_t(count) > tLoading->left() / sizeof(float))
                throw archive_exception(archive_exception::input_stream_error);
            curve->resize(count);
            if (!curve->empty())
                archive >> boost::serialization::make_array(curve->data(), curve->size());
        }
        archive >> fPosition;
        archive >> fPhase;
    }
}

template void cWaveformData::serialize(boost::archive::binary_oarchive&, unsigned int);
template void cWaveformData::serialize(boost::archive::binary_iarchive&, unsigned int);

size_t saveWaveformArchive(const cWaveformData& data, char* buffer, size_t capacity)
{
    // The inner scope ends the archive before tellp is asked, so the length covers everything it
    // wrote.
    boost::iostreams::stream<boost::iostreams::array_sink> out(buffer, capacity);
    {
        boost::archive::binary_oarchive archive(out);
        archive << data;
    }
    return size_t(out.tellp());
}

cWaveformData loadWaveformArchive(const uint8_t* bytes, size_t size)
{
    // Boost sizes the signature text by the length it reads before comparing it: a foreign length would allocate
    // whatever it says. The header is compared here first, with Boost's own error.
    const char* signature = boost::archive::BOOST_ARCHIVE_SIGNATURE();
    const size_t signatureLength = std::strlen(signature);
    std::size_t length = 0;
    // With fewer bytes than the length field, length stays 0 and the first test below rejects it,
    // before size - sizeof length could wrap around.
    if (size >= sizeof length)
        std::memcpy(&length, bytes, sizeof length);
    if (length != signatureLength || size - sizeof length < signatureLength ||
        std::memcmp(bytes + sizeof length, signature, signatureLength) != 0)
        throw archive_exception(archive_exception::invalid_signature);

    // The buffer starts at the first byte again, because binary_iarchive reads the header itself.
    cMemoryBuffer buffer(bytes, size);
    // The destructor clears the pointer on a throw as well, and runs before buffer is destroyed,
    // so tLoading is not left dangling.
    struct cLoading
    {
        explicit cLoading(const cMemoryBuffer& b) { tLoading = &b; }
        ~cLoading() { tLoading = nullptr; }
    } loading(buffer);
    cWaveformData out;
    boost::archive::binary_iarchive archive(buffer);
    archive >> out;
    return out;
}

} // namespace WaveformDrawing
