#include "dravel/resources/ZipExtraction.h"

#include "dravel/resources/cIOResourceInstance.h"
#include "platform/common/StringConversion.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <juce_core/juce_core.h>

namespace fs = boost::filesystem;

namespace {

constexpr juce::int64 kMaxLinkTarget = 4096;            // PATH_MAX
constexpr std::streamoff kEndRecordSearch = 22 + 65535; // the end record plus the longest comment

// JUCE reads a file without an end-of-central-directory record as an empty archive; a download cut short or a
// file of another kind must fail instead.
bool hasEndRecord(const fs::path& source)
{
    std::ifstream in(source.string(), std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    const std::streamoff length = std::min(size, kEndRecordSearch);
    std::vector<char> tail(static_cast<size_t>(length));
    in.seekg(size - length);
    if (!in.read(tail.data(), length))
        return false;
    static constexpr char kSignature[] = {'P', 'K', 5, 6};
    constexpr std::streamoff kRecordSize = 22;
    if (length < kRecordSize)
        return false;
    // The whole record must be there, not only its signature.
    return std::search(tail.begin(), tail.end() - (kRecordSize - 4), std::begin(kSignature), std::end(kSignature)) !=
           tail.end() - (kRecordSize - 4);
}

std::string entryName(const juce::ZipFile::ZipEntry& entry)
{
    return entry.filename.replaceCharacter('\\', '/').toStdString();
}

std::string quoted(const std::string& name)
{
    return "entry \"" + name + "\"";
}

// Reads a link entry's target, never more than a path can hold: the sizes in the records are not trusted (a
// reader that sizes its buffer by them can be made to reserve gigabytes).
bool linkTarget(juce::ZipFile& zip, int i, std::string& target)
{
    if (zip.getEntry(i)->uncompressedSize > kMaxLinkTarget)
        return false;
    std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(i));
    if (!in)
        return false;
    char buffer[kMaxLinkTarget + 1];
    int length = 0;
    while (length <= kMaxLinkTarget) {
        const int got = in->read(buffer + length, static_cast<int>(kMaxLinkTarget + 1 - length));
        if (got <= 0)
            break;
        length += got;
    }
    if (length > kMaxLinkTarget)
        return false;
    target.assign(buffer, static_cast<size_t>(length));
    return true;
}

// Whether a folder between the destination and the entry's folder is a link (that a later entry would be
// written through).
bool passesThroughLink(const fs::path& destination, const std::string& name)
{
    fs::path at = destination;
    const fs::path relative(name);
    for (auto step = relative.begin(); step != relative.end() && std::next(step) != relative.end(); ++step) {
        at /= *step;
        boost::system::error_code error;
        if (fs::is_symlink(fs::symlink_status(at, error)))
            return true;
    }
    return false;
}

// Links are made here, not by the archive reader, which would read the target by its declared size.
std::string makeLink(juce::ZipFile& zip, int i, const fs::path& destination, const std::string& name)
{
    std::string target;
    if (!linkTarget(zip, i, target))
        return quoted(name) + " is a link with an oversized or unreadable target";
    if (passesThroughLink(destination, name))
        return quoted(name) + " lies behind a link";
    const fs::path link = destination / name;
    boost::system::error_code error;
    fs::create_directories(link.parent_path(), error);
    fs::remove(link, error);
    fs::create_symlink(target, link, error);
    return error ? quoted(name) + ": " + error.message() : std::string();
}

// Control characters and undecodable bytes make names that the path functions of the archive reader loop on.
// Checked on the raw bytes: the reader's own string walks past the end of a malformed sequence.
bool plainText(const juce::String& name)
{
    const char* bytes = name.toRawUTF8();
    const std::string raw(bytes);
    if (makeValidUTF8(raw.data(), static_cast<int>(raw.size())) != raw)
        return false;
    return std::none_of(raw.begin(), raw.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The reason that refuses the archive because of entry i, or the empty text.
std::string refusal(juce::ZipFile& zip, int i)
{
    const juce::ZipFile::ZipEntry& entry = *zip.getEntry(i);
    const std::string name = entryName(entry);
    if (name.empty())
        return {};
    if (!plainText(entry.filename) || name.size() > kMaxLinkTarget)
        return quoted(name) + " has a malformed name";
    if (!pathStaysInside(ConvertToWideStringFromUTF8(name.c_str())))
        return quoted(name) + " leaves the destination";
    if (!entry.isSymbolicLink)
        return {};
    std::string target;
    if (!linkTarget(zip, i, target))
        return quoted(name) + " is a link with an oversized or unreadable target";
    if (!zipLinkStaysInside(name, target))
        return quoted(name) + " is a link that leads out of the destination: " + target;
    return {};
}

} // namespace

bool zipLinkStaysInside(const std::string& entry, const std::string& target)
{
    if (target.empty() || target.front() == '/' || std::memchr(target.data(), 0, target.size()))
        return false;
    bool named = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string step = target.substr(start, end - start);
        if (step == "..") {
            if (named)
                return false;
        } else if (!step.empty() && step != ".") {
            named = true;
        }
        start = end + 1;
    }
    const size_t slash = entry.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : entry.substr(0, slash + 1);
    return pathStaysInside(ConvertToWideStringFromUTF8((folder + target).c_str()));
}

std::string extractZipArchive(const fs::path& source, const fs::path& destination)
{
    boost::system::error_code error;
    if (!fs::is_regular_file(fs::status(source, error)))
        return "the archive is missing or not a file";
    if (!hasEndRecord(source))
        return "not a zip archive or cut short";
    juce::ZipFile zip(juce::File(juce::String::fromUTF8(source.c_str())));
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        const std::string reason = refusal(zip, i);
        if (!reason.empty())
            return reason;
    }

    const juce::File folder(juce::String::fromUTF8(destination.c_str()));
    const juce::Result made = folder.createDirectory();
    if (made.failed())
        return made.getErrorMessage().toStdString();
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        const juce::ZipFile::ZipEntry& entry = *zip.getEntry(i);
        const std::string name = entryName(entry);
        if (entry.isSymbolicLink && !name.empty() && name.back() != '/') {
            const std::string failure = makeLink(zip, i, destination, name);
            if (!failure.empty())
                return failure;
            continue;
        }
        const juce::Result result =
            zip.uncompressEntry(i, folder, juce::ZipFile::OverwriteFiles::yes, juce::ZipFile::FollowSymlinks::no);
        if (result.failed())
            return result.getErrorMessage().toStdString();
        if (name.empty() || name.back() == '/')
            continue;
        const fs::path file = destination / name;
        if (fs::file_size(file, error) != static_cast<uintmax_t>(entry.uncompressedSize) || error)
            return quoted(name) + " is damaged or cut short";
        // Unpacked programs must start; no other bit of the archive is trusted.
        if (((entry.externalFileAttributes >> 16) & 0111) != 0)
            fs::permissions(file, static_cast<fs::perms>(0755), error);
    }
    return {};
}
