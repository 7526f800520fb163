#pragma once
// The beat-library scan: MIDI files of a resource domain become beats-table records named by their folders and
// file-name marks, with groove analysis and a content hash; files of third-party libraries ("extmidi") are first
// mapped to our drum notes with the note map of their folder. Runs on the calling thread, which owns the Lua state.

#include "dravel/DravelMIDI/cDBTableBeats.h"
#include "dravel/DravelMIDI/cZVMidiFilterEdrummingandCustomMapping.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/ModelStore.h"

#include <map>
#include <memory>
#include <string>

class iLuaWithModel;

using tBeatScanFilters = std::map<std::string, std::shared_ptr<pZVMidiFilterEdrummingandCustomMapping>>;

// Appends one record per usable file that is not met twice (same content and file name). A bad note map is traced
// and leaves its folder unconverted; resource errors reach the caller.
void buildBeatDB(const std::shared_ptr<Model::iStore>& store, const std::shared_ptr<iLuaWithModel>& lua,
                 const std::string& masterMapCsv, cDBTableBeats& table, const std::string& domain, bool flat);

// Maps the notes of midi, read from path in "extmidi", with the note map of path's top folder; filters and
// noteMapExists cache the set-up per note map for one scan.
void powerMapalize(cCsvTable* masterMap, const std::string& path, cMidiFile& midi, tBeatScanFilters& filters,
                   const std::shared_ptr<iLuaWithModel>& lua, const std::shared_ptr<Model::iStore>& store,
                   std::map<std::string, bool>& noteMapExists);
