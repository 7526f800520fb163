/*
 * Fills the block creation record by moving each by-value string and pointer argument into its
 * field.
 */
#include "platform/audio/api/cCreateArguments.h"

#include <utility>

namespace Block {

// A caller that passes a temporary string saves a copy, while one that passes a named object keeps
// its own. Nothing is checked here, so a null pointer is stored as given.
cCreateArguments::cCreateArguments(std::string path, std::string type, Model::pStore store,
                                   std::shared_ptr<Model::iObserverHandle> observerHandle1,
                                   std::shared_ptr<Model::iObserverHandle> observerHandle2, std::string paramPrefix,
                                   std::string arguments, bool addToStateSet, bool addToSets,
                                   std::shared_ptr<iDravelGlobals> globals, pDriveManager driveManager)
    : fPath(std::move(path)), fType(std::move(type)), fStore(std::move(store)),
      fObserverHandle1(std::move(observerHandle1)), fObserverHandle2(std::move(observerHandle2)),
      fParamPrefix(std::move(paramPrefix)), fArguments(std::move(arguments)), fAddToStateSet(addToStateSet),
      fAddToSets(addToSets), fGlobals(std::move(globals)), fDriveManager(std::move(driveManager))
{}

} // namespace Block
