#pragma once
// The engine's block factory: type names to create functions. The engine makes one at construction and hands it to
// the window, whose scripts build their graphs with it; tests add their own types to one.

#include "platform/audio/api/cCreateArguments.h"
#include "platform/audio/api/iBlockFactory.h"

#include <map>
#include <span>
#include <string>

namespace Block {

using tCreateBlock = pBlock (*)(const cCreateArguments& arguments);

struct cBlockType
{
    const char* fName;
    tCreateBlock fCreate;
};

// Every type the engine knows, in the order the factory is filled.
std::span<const cBlockType> getBlockTypes();

// Throws std::runtime_error "block type not available in this build: " + type.
[[noreturn]] void refuseUnbuiltBlockType(const std::string& type);

class cBlockFactory : public iBlockFactory
{
public:
    // Throws std::runtime_error "Unknown block type: " + type for a name the table does not hold.
    pBlock createBlock(const cCreateArguments& arguments) override;

    // A later entry under the same name replaces the earlier one.
    void addType(const std::string& type, tCreateBlock create);

private:
    std::map<std::string, tCreateBlock> fCreateFunctions;
};

std::shared_ptr<cBlockFactory> createBlockFactory();

} // namespace Block
