#pragma once
// The record every block is made from by type name; each block keeps its own copy.

#include "platform/audio/api/iBlock.h"

#include <memory>
#include <string>

class iDravelGlobals;

namespace Block {

class cCreateArguments
{
public:
    cCreateArguments(std::string path, std::string type, Model::pStore store,
                     std::shared_ptr<Model::iObserverHandle> observerHandle1,
                     std::shared_ptr<Model::iObserverHandle> observerHandle2, std::string paramPrefix,
                     std::string arguments, bool addToStateSet, bool addToSets, std::shared_ptr<iDravelGlobals> globals,
                     pDriveManager driveManager);

    // "Root/" + name for blocks that scripts create, "Root" for the root.
    std::string fPath;
    // The factory's type name ("cDelay").
    std::string fType;
    Model::pStore fStore;
    // The instance's first handle (the store's default listener limit).
    std::shared_ptr<Model::iObserverHandle> fObserverHandle1;
    // The instance's second handle (room for 20000 listeners); parameter bindings use it.
    std::shared_ptr<Model::iObserverHandle> fObserverHandle2;
    std::string fParamPrefix;
    // Read by each block type its own way ("mono", "in,2,out,2", key/value pairs ...).
    std::string fArguments;
    bool fAddToStateSet;
    bool fAddToSets;
    // Empty for the root and the audio input block.
    std::shared_ptr<iDravelGlobals> fGlobals;
    pDriveManager fDriveManager;
};

} // namespace Block
