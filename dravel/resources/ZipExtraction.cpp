#include "dravel/resources/ZipExtraction.h"

#include "dravel/resources/cIOResourceInstance.h"
#include "helpertool/trust/Descriptor.h"
#include "platform/common/StringConversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <dirent.h>
#include <fcntl.h>
#include <juce_core/juce_core.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace fs = boost::filesystem;

namespace {

constexpr zip_uint64_t kMaxLinkTarget = 4096;           // PATH_MAX
constexpr std::streamoff kEndRecordSearch = 22 + 65535; // the end record plus the longest comment

// A reader that sees no end-of-central-directory record could take the file for an empty archive; a download cut
// short or a file of another kind must fail instead.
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

struct cArchiveCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using tArchive = std::unique_ptr<zip_t, cArchiveCloser>;

struct cEntryCloser
{
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using tEntryReader = std::unique_ptr<zip_file_t, cEntryCloser>;

// What the directory says of one entry. The name is taken as stored: no code page is guessed.
struct cEntry
{
    std::string fName; // with '\' read as '/'
    zip_stat_t fStat;
    zip_uint32_t fAttributes = 0;

    bool isLink() const { return ((fAttributes >> 28) & 0xF) == 0xA; }
    bool isFolder() const { return !fName.empty() && fName.back() == '/'; }
};

bool readEntry(zip_t* archive, zip_uint64_t i, cEntry& entry)
{
    zip_stat_init(&entry.fStat);
    zip_uint8_t system = 0;
    if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &entry.fStat) != 0 || !(entry.fStat.valid & ZIP_STAT_NAME) ||
        zip_file_get_external_attributes(archive, i, 0, &system, &entry.fAttributes) != 0)
        return false;
    entry.fName = entry.fStat.name;
    std::replace(entry.fName.begin(), entry.fName.end(), '\\', '/');
    return true;
}

std::string quoted(const std::string& name)
{
    return "entry \"" + name + "\"";
}

// Reads a link entry's target, never more than a path can hold: the sizes in the records are not trusted (a
// reader that sizes its buffer by them can be made to reserve gigabytes). Read to its end, so that its CRC-32
// is checked.
bool linkTarget(zip_t* archive, zip_uint64_t i, const cEntry& entry, std::string& target)
{
    if (!(entry.fStat.valid & ZIP_STAT_SIZE) || entry.fStat.size > kMaxLinkTarget)
        return false;
    const tEntryReader in(zip_fopen_index(archive, i, 0));
    if (!in)
        return false;
    char buffer[kMaxLinkTarget + 1];
    zip_uint64_t length = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(in.get(), buffer + length, sizeof buffer - length);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        length += static_cast<zip_uint64_t>(got);
        if (length > kMaxLinkTarget)
            return false;
    }
    target.assign(buffer, length);
    return true;
}

// Whether a folder between the destination and the entry's folder is a link (that the entry would be written
// through).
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

// Links are made here, never by following what the archive says of their size.
std::string makeLink(zip_t* archive, zip_uint64_t i, const cEntry& entry, const fs::path& destination)
{
    const std::string& name = entry.fName;
    std::string target;
    if (!linkTarget(archive, i, entry, target))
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

// Removes the unfinished file of an entry unless it was handed over.
struct cPartialFile
{
    std::string fPath;
    int fFd = -1;
    ~cPartialFile()
    {
        if (fFd >= 0)
            ::close(fFd);
        if (!fPath.empty())
            ::unlink(fPath.c_str());
    }
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Unpacks a file entry beside its place and moves it there only when every byte has been read and its CRC-32
// and size match the directory: a damaged entry leaves no file of its own.
std::string makeFile(zip_t* archive, zip_uint64_t i, const cEntry& entry, const fs::path& destination,
                     std::vector<char>& buffer)
{
    const std::string& name = entry.fName;
    if (passesThroughLink(destination, name))
        return quoted(name) + " lies behind a link";
    const fs::path file = destination / name;
    boost::system::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        return quoted(name) + ": " + error.message();
    const tEntryReader in(zip_fopen_index(archive, i, 0));
    if (!in)
        return quoted(name) + " cannot be unpacked: " + zip_strerror(archive);

    cPartialFile partial;
    partial.fPath = (file.parent_path() / ".dravel-unzip-XXXXXX").string();
    partial.fFd = ::mkstemp(partial.fPath.data());
    if (partial.fFd < 0) {
        const int cause = errno;
        partial.fPath.clear();
        return quoted(name) + ": " + std::strerror(cause);
    }
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
        if (got < 0)
            return quoted(name) + " is damaged or cut short: " + zip_file_strerror(in.get());
        if (got == 0)
            break;
        if (!writeAll(partial.fFd, buffer.data(), static_cast<size_t>(got)))
            return quoted(name) + ": " + std::strerror(errno);
        total += static_cast<zip_uint64_t>(got);
    }
    if (!(entry.fStat.valid & ZIP_STAT_SIZE) || total != entry.fStat.size)
        return quoted(name) + " is damaged or cut short";
    // Unpacked programs must start; no other bit of the archive is trusted.
    const mode_t mode = ((entry.fAttributes >> 16) & 0111) != 0 ? 0755 : 0644;
    if (entry.fStat.valid & ZIP_STAT_MTIME) {
        const timespec times[2] = {{entry.fStat.mtime, 0}, {entry.fStat.mtime, 0}};
        ::futimens(partial.fFd, times);
    }
    if (::fchmod(partial.fFd, mode) != 0 || ::close(partial.fFd) != 0) {
        partial.fFd = -1;
        return quoted(name) + ": " + std::strerror(errno);
    }
    partial.fFd = -1;
    if (::rename(partial.fPath.c_str(), file.c_str()) != 0)
        return quoted(name) + ": " + std::strerror(errno);
    partial.fPath.clear();
    return {};
}

// Control characters and undecodable bytes make names that path functions mistake.
bool plainText(const std::string& raw)
{
    if (makeValidUTF8(raw.data(), static_cast<int>(raw.size())) != raw)
        return false;
    return std::none_of(raw.begin(), raw.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Whether the entry's data can be read at all: not encrypted, packed with a method this build unpacks.
bool readable(const cEntry& entry)
{
    return (entry.fStat.valid & ZIP_STAT_ENCRYPTION_METHOD) && entry.fStat.encryption_method == ZIP_EM_NONE &&
           (entry.fStat.valid & ZIP_STAT_COMP_METHOD) &&
           zip_compression_method_supported(static_cast<zip_int32_t>(entry.fStat.comp_method), 0);
}

// The reason that refuses the archive because of entry i, or the empty text.
std::string refusal(zip_t* archive, zip_uint64_t i, const cEntry& entry)
{
    const std::string& name = entry.fName;
    if (name.empty())
        return {};
    if (!plainText(name) || name.size() > kMaxLinkTarget)
        return quoted(name) + " has a malformed name";
    if (!pathStaysInside(ConvertToWideStringFromUTF8(name.c_str())))
        return quoted(name) + " leaves the destination";
    if (!entry.isFolder() && !readable(entry))
        return quoted(name) + " cannot be unpacked: encrypted, or packed with an unknown method";
    if (!entry.isLink())
        return {};
    std::string target;
    if (!linkTarget(archive, i, entry, target))
        return quoted(name) + " is a link with an oversized or unreadable target";
    if (!zipLinkStaysInside(name, target))
        return quoted(name) + " is a link that leads out of the destination: " + target;
    return {};
}

// The folder inside the destination that an archive is unpacked into before anything of it takes its place; it
// goes, with whatever is left in it, when the extraction ends. Inside, not beside: the destination may be a
// domain's own folder, whose parent the user may not write, or a folder named by its descriptor.
class cStaging
{
public:
    explicit cStaging(const fs::path& destination)
    {
        std::string pattern = (destination / ".dravel-unzip-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fError = errno;
            return;
        }
        fPath = pattern;
    }
    ~cStaging()
    {
        boost::system::error_code ignored;
        if (!fPath.empty())
            fs::remove_all(fPath, ignored);
    }
    cStaging(const cStaging&) = delete;
    cStaging& operator=(const cStaging&) = delete;

    const fs::path& path() const { return fPath; }
    int error() const { return fError; }

private:
    fs::path fPath;
    int fError = 0;
};

std::vector<std::string> namesIn(int folder)
{
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

std::string failed(const std::string& name, int cause)
{
    return quoted(name) + ": " + std::strerror(cause);
}

// Puts what the folder from holds into the folder to, entry by entry: a folder that is not there yet moves whole,
// one that is takes the entries it lacks and has the rest replaced. Nothing is followed through a link of the
// destination. With move false it only looks whether everything fits, so that a refusal changes nothing.
std::string mergeInto(int from, int to, const std::string& prefix, bool move)
{
    for (const std::string& name : namesIn(from)) {
        const std::string relative = prefix + name;
        struct stat staged
        {};
        struct stat present
        {};
        if (::fstatat(from, name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(relative, errno);
        const bool there = ::fstatat(to, name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT)
            return failed(relative, errno);
        if (!there || !S_ISDIR(staged.st_mode)) {
            // A file or link replaces what is there; what is not there yet moves whole, a folder with all it holds.
            if (there && S_ISDIR(present.st_mode))
                return failed(relative, EISDIR);
            if (move && ::renameat(from, name.c_str(), to, name.c_str()) != 0)
                return failed(relative, errno);
            continue;
        }
        if (S_ISLNK(present.st_mode))
            return quoted(relative) + " lies behind a link";
        if (!S_ISDIR(present.st_mode))
            return failed(relative, ENOTDIR);
        const QIM::cDescriptor inner(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const QIM::cDescriptor outer(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner.get() < 0 || outer.get() < 0)
            return failed(relative, errno);
        const std::string failure = mergeInto(inner.get(), outer.get(), relative + "/", move);
        if (!failure.empty())
            return failure;
    }
    return {};
}

// Moves the unpacked archive from the staging folder into the destination when all of it fits there.
std::string moveIntoPlace(const fs::path& staging, const fs::path& destination)
{
    const QIM::cDescriptor from(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const QIM::cDescriptor to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0 || to.get() < 0)
        return std::strerror(errno);
    std::string failure = mergeInto(from.get(), to.get(), "", false);
    if (failure.empty())
        failure = mergeInto(from.get(), to.get(), "", true);
    return failure;
}

// Unpacks every entry into folder; the first failure ends it.
std::string unpackEntries(zip_t* archive, const std::vector<cEntry>& entries, const fs::path& folder)
{
    std::vector<char> buffer(1 << 16);
    for (zip_uint64_t i = 0; i < entries.size(); ++i) {
        const cEntry& entry = entries[i];
        if (entry.fName.empty())
            continue;
        std::string failure;
        if (entry.isFolder()) {
            boost::system::error_code error;
            fs::create_directories(folder / entry.fName, error);
            if (error)
                failure = quoted(entry.fName) + ": " + error.message();
        } else if (entry.isLink()) {
            failure = makeLink(archive, i, entry, folder);
        } else {
            failure = makeFile(archive, i, entry, folder, buffer);
        }
        if (!failure.empty())
            return failure;
    }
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
    int code = ZIP_ER_OK;
    // The zip64 records are read: the entry count and the offsets of the classic end record may be placeholders.
    const tArchive archive(zip_open(source.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        if (code == ZIP_ER_NOZIP)
            return "not a zip archive or cut short";
        zip_error_t reason;
        // The file is there: a missing piece is one the directory names, such as the zip64 field of a size.
        zip_error_init_with_code(&reason, code == ZIP_ER_NOENT ? ZIP_ER_INCONS : code);
        const std::string text = std::string("the archive cannot be read whole: ") + zip_error_strerror(&reason);
        zip_error_fini(&reason);
        return text;
    }
    const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive.get(), 0), 0));
    std::vector<cEntry> entries(count);
    for (zip_uint64_t i = 0; i < count; ++i) {
        if (!readEntry(archive.get(), i, entries[i]))
            return "entry number " + std::to_string(i + 1) + " cannot be read: " + zip_strerror(archive.get());
        const std::string reason = refusal(archive.get(), i, entries[i]);
        if (!reason.empty())
            return reason;
    }

    const bool existed = fs::is_directory(fs::status(destination, error));
    const juce::File folder(juce::String::fromUTF8(destination.c_str()));
    const juce::Result made = folder.createDirectory();
    if (made.failed())
        return made.getErrorMessage().toStdString();
    std::string failure;
    {
        const cStaging staging(destination);
        if (staging.error() != 0)
            failure = std::strerror(staging.error());
        if (failure.empty())
            failure = unpackEntries(archive.get(), entries, staging.path());
        if (failure.empty())
            failure = moveIntoPlace(staging.path(), destination);
    }
    // A destination made for this archive goes with it.
    if (!failure.empty() && !existed)
        ::rmdir(destination.c_str());
    return failure;
}
