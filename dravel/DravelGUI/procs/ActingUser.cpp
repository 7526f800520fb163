/*
 * An ordinary process gets its own user's folder and leaves failure untouched; only the root
 * daemon's branch, working from the command line's user folder, can return false.
 */
#include "dravel/DravelGUI/procs/ActingUser.h"

#include "dravel/resources/CommandLineFlags.h"

bool privateFolderOfActingUser(const std::string& leaf, QIM::cPrivateFolder& place, std::string& failure)
{
    if (!DravelStandalone::isRunningInRootDaemon()) {
        place = QIM::privateFolderOfCurrentUser(leaf);
        return true;
    }
    const std::string userDir =
        DravelStandalone::parseCommandLineFlags(DravelStandalone::getCommandLineArgs()).fUserDir;
    return QIM::privateFolderOfFolderOwner(userDir, leaf, place, failure);
}
