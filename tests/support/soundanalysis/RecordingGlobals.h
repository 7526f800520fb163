#pragma once
// The folder globals that also log every listing and read of a resource, in call order, as "kind domain path"
// ("list" for a listing, with the domain alone). Owned by the test's thread.

#include "tests/support/FolderGlobals.h"

#include <string>
#include <vector>

namespace DravelTest {

class cRecordingGlobals : public cFolderGlobals
{
public:
    std::vector<uint8_t>& getRawResource(const char* domain, const char* path, bool flat, std::vector<uint8_t>& out,
                                         bool unused) override
    {
        fReads.push_back(std::string("raw ") + domain + " " + path);
        return cFolderGlobals::getRawResource(domain, path, flat, out, unused);
    }
    std::string& getTextResource(const char* domain, const char* path, bool flat, std::string& out,
                                 bool unused) override
    {
        fReads.push_back(std::string("text ") + domain + " " + path);
        return cFolderGlobals::getTextResource(domain, path, flat, out, unused);
    }
    pResourceInputStream openResource(const char* domain, const char* path, bool flat) override
    {
        fReads.push_back(std::string("open ") + domain + " " + path);
        return cFolderGlobals::openResource(domain, path, flat);
    }
    void getFlatFileList(const char* domain, const char* extensions, bool flat, bool forceRescan, bool unused,
                         std::vector<std::string>& list) override
    {
        fReads.push_back(std::string("list ") + domain);
        cFolderGlobals::getFlatFileList(domain, extensions, flat, forceRescan, unused, list);
    }

    std::vector<std::string> fReads;
};

} // namespace DravelTest
