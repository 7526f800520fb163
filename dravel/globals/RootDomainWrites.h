#pragma once
// The root helper copy reaches files with its user's filesystem ids. What it writes into root's folders (the system
// domains) must be written with root's ids, and what it copies there must be read as that user first, so that a
// link or a folder the user planted never makes root read or install anything the user could not read.

#include "dravel/resources/iIOResourceInstance.h"
#include "helpertool/trust/FileIdentity.h"

#include <optional>
#include <string>

// Whether the calling thread acts for a user in a root process and the domain's folder (or, while it does not
// exist, its nearest existing parent) is root's: writes into it then need root's filesystem ids
// (QIM::cRootFileAccess).
bool writesAsRootForUser(iIOResourceInstance& instance, const char* domain);

// Throws "root does not write through a link in its folders: <domain>:<path>" when a step of path below the
// domain's folder is a link (the last one only unless lastMayBeLink): an install copies the user's links into
// root's folders as links, so one may lead root anywhere the user chose.
void refuseLinksBelowDomain(iIOResourceInstance& instance, const char* domain, const char* path, bool lastMayBeLink);

// Root's filesystem ids for the scope of one write at (domain, path) when writesAsRootForUser says so, after
// refuseLinksBelowDomain; else nothing.
class cRootWriteScope
{
public:
    cRootWriteScope(iIOResourceInstance& instance, const char* domain, const char* path, bool lastMayBeLink = false)
    {
        if (!writesAsRootForUser(instance, domain))
            return;
        fAccess.emplace();
        refuseLinksBelowDomain(instance, domain, path, lastMayBeLink);
    }

private:
    std::optional<QIM::cRootFileAccess> fAccess;
};

// Copies the file or folder tree held by source, a descriptor opened as the user, to destination, which must not
// exist yet. Called with the user's filesystem ids: every entry of a folder is opened as the user, relative to its
// folder's descriptor and never through a link (a link is copied as a link); only the writes take root's ids. Modes
// are kept without the set-id bits and without write permission for group and others. sourceName names the source
// in errors ("the source cannot be read by the user: <name>/<entry>: <reason>").
void copyReadAsUser(int source, const std::string& destination, const std::string& sourceName);

// Opens the file at path for reading as the calling thread's user (a source of a write into root's folders);
// "the source cannot be read by the user: <path>: <reason>" when the user cannot.
int openReadAsUser(const std::string& path);

// Unpacks the zip archive held by source, a descriptor of (sourceDomain, sourcePath) opened as the user, into the
// folder (domain, path) of root's with root's ids. That folder is reached from the domain's folder without
// following a link (one there may have been copied from the user's folders) and made where missing.
void extractReadAsUser(iIOResourceInstance& instance, int source, const char* sourceDomain, const char* sourcePath,
                       const char* domain, const char* path);

// The file of a download into root's folder (domain, path), with its folders, made or opened with root's ids for
// reading and writing (a resume reads it). Reached from the domain's folder without following a link, never
// anything but a regular file, and without set-id bits or write permission for group and others; the transfer
// then writes through the descriptor with the user's ids. The caller closes it.
int openDownloadTargetAsRoot(iIOResourceInstance& instance, const char* domain, const char* path);

// Gives the file at (domain, path) in root's folder mode 0755 with root's ids. It is reached from the domain's
// folder without following a link: one copied from the user's folders may name any file.
void setExecutableAsRoot(iIOResourceInstance& instance, const char* domain, const char* path);
