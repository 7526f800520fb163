// Every way a state loads code takes source text and refuses a precompiled chunk.

#include "platform/kits/Diluculum/ChunkLoading.h"

#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Diluculum::LuaState;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;
namespace sfs = std::filesystem;

// Gives each test a state and a folder of its own, the process id in the folder's name keeping
// parallel runs apart. fDump holds the bytecode of a function returning 'ran', so a loader that
// accepted it would give the same result as the source text does.
class ChunkLoading : public testing::Test
{
protected:
    ChunkLoading()
    {
        sfs::create_directories(fFolder);
        fState.setGlobal("folder", LuaValue(fFolder.string()));
        fDump = fState.doString("return string.dump(function() return 'ran' end)").at(0).asString();
    }
    ~ChunkLoading() override { sfs::remove_all(fFolder); }

    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // loader opens it. Each call replaces the former contents.
    void writeModule(const std::string& bytes) const { std::ofstream(fFolder / "m.lua", std::ios::binary) << bytes; }

    const sfs::path fFolder = sfs::temp_directory_path() / ("dravel-chunks-" + std::to_string(::getpid()));
    LuaState fState;
    std::string fDump;
};

TEST_F(ChunkLoading, ScriptLoadersTakeTextAndRefusePrecompiledChunks)
{
    struct cCase
    {
        const char* fLabel;
        // loadstring, load and loadfile return nil and a message, dofile and require raise it,
        // hence pcall. The reader given to load hands out the chunk once and then nil, which ends
        // the input. Clearing package.loaded.m makes require read the file again instead of
        // returning the module of an earlier pass.
        const char* fLoad; // Lua returning what the loader gives for the file m.lua / the string chunk
    } const cases[] = {
        {"loadstring", "local f, e = loadstring(chunk) return f and f() or e"},
        {"load", "local given local f, e = load(function() if not given then given = true return chunk end end) "
                 "return f and f() or e"},
        {"loadfile", "local f, e = loadfile(folder .. '/m.lua') return f and f() or e"},
        {"dofile", "local ok, r = pcall(dofile, folder .. '/m.lua') return r"},
        {"require", "package.path = folder .. '/?.lua' package.loaded.m = nil "
                    "local ok, r = pcall(require, 'm') return r"},
    };
    const std::string refusedFromFile = std::string(Diluculum::kPrecompiledChunkRefused);
    const std::string refusedByRequire =
        "error loading module 'm' from file '" + (fFolder / "m.lua").string() + "':\n\t" + refusedFromFile;
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.fLabel);
        const bool require = std::string(c.fLabel) == "require";
        // Lua's file loaders skip a first line starting with '#', so a precompiled chunk behind
        // such a line must be refused as well. The string chunk goes without the prefix, as string
        // loaders do not skip it.
        for (const std::string& prefix : {std::string(), std::string("#!/usr/bin/lua\n")}) {
            writeModule(prefix + fDump);
            fState.setGlobal("chunk", LuaValue(fDump));
            EXPECT_EQ(fState.doString(c.fLoad), LuaValueList{require ? refusedByRequire : refusedFromFile});
            writeModule(prefix + "return 'ran'");
            fState.setGlobal("chunk", LuaValue("return 'ran'"));
            EXPECT_EQ(fState.doString(c.fLoad), LuaValueList{"ran"});
        }
    }
}

TEST_F(ChunkLoading, NativeLoadsRefusePrecompiledChunks)
{
    // false runs the dump at once through doString, true hands it to loadChunk. Both must throw
    // LuaSyntaxError with the bare message, without the chunk name "dump" in it.
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept);
        try {
            if (kept)
                fState.loadChunk(fDump, "dump");
            else
                fState.doString(fDump, "dump");
            ADD_FAILURE() << "loaded";
        } catch (const Diluculum::LuaSyntaxError& e) {
            EXPECT_STREQ(e.what(), Diluculum::kPrecompiledChunkRefused);
        }
    }
}

} // namespace
