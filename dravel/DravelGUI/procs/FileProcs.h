#pragma once
// The procs that ask the user for files and folders, resolve and redirect resource domains, test folders, check
// access rights, read the free disk space and drag resource files out of the window. The dialogs sit behind a
// chooser tests replace.

#include <memory>
#include <string>

class iFileChooser
{
public:
    virtual ~iFileChooser() = default;
    // The chosen full path; "" when the user cancelled. Modal on the calling thread.
    virtual std::string chooseFolder(const std::string& title, const std::string& initial) = 0;
    // patterns: a wildcard list separated by semicolons; save asks before overwriting.
    virtual std::string chooseFile(const std::string& title, const std::string& initial, const std::string& patterns,
                                   bool save) = 0;
};

// Null restores the desktop's dialogs (JUCE's FileChooser, which uses zenity or kdialog when installed).
void setFileChooser(std::shared_ptr<iFileChooser> chooser);

void registerFileProcs();
