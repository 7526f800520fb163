// The groove browser's lists over a beats table whose names and tempos are outside data (CSV files, users' MIDI
// file names): "doBeatsDBQuery" with beats and fills wanted and "getBeatVariants" of every index. Both texts must
// evaluate in Lua 5.1 to rows that give back the table's own strings.
//
// Input: a byte of row count (up to 12), then per row three texts (a length byte, then the bytes), a byte choosing
// the tempo (a special float or the next four bytes' bits), a byte of flags (beat, fill, product, main variant);
// then a byte switching pattern matching.

#include "dravel/DravelGUI/audioprocs/BeatsQueryProcs.h"
#include "dravel/DravelMIDI/cDBTableBeats.h"
#include "fuzz/ByteReader.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

std::string beatsRowsText(FuzzByteReader& in)
{
    std::string text;
    for (int n = in.byte() % 24; n > 0; --n)
        text += static_cast<char>(in.byte());
    return text;
}

std::string beatsRowsValue(const Model::pStore& store, const std::string& name)
{
    std::string text;
    store->getString(store->nameToId(name.c_str()), text);
    return text;
}

// The rows of a list text as Lua evaluates it; aborts unless every row is a sequence of strings.
std::vector<std::vector<std::string>> beatsRowsEvaluate(const std::string& text)
{
    Diluculum::LuaState lua(false);
    const Diluculum::LuaValueList results = lua.doString("return " + text);
    if (results.size() != 1 || results[0].type() != LUA_TTABLE)
        std::abort();
    std::vector<std::vector<std::string>> rows;
    const Diluculum::LuaValueMap& table = results[0].asTable();
    for (size_t k = 1; k <= table.size(); ++k) {
        const auto row = table.find(Diluculum::LuaValue(static_cast<double>(k)));
        if (row == table.end() || row->second.type() != LUA_TTABLE)
            std::abort();
        rows.emplace_back();
        const Diluculum::LuaValueMap& fields = row->second.asTable();
        for (size_t f = 1; f <= fields.size(); ++f) {
            const auto field = fields.find(Diluculum::LuaValue(static_cast<double>(f)));
            if (field == fields.end() || field->second.type() != LUA_TSTRING)
                std::abort();
            rows.back().push_back(field->second.asString());
        }
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    cDBTableBeats table;
    for (int n = in.byte() % 13; n > 0; --n) {
        cDBRowBeats beat;
        beat.Group = beatsRowsText(in);
        beat.Variant = beatsRowsText(in);
        beat.Category = beatsRowsText(in);
        const int tempo = in.byte();
        beat.Tempo = tempo < 12 ? kFuzzSpecialFloats[tempo] : in.number();
        const int flags = in.byte();
        beat.IsBeat = (flags & 1) != 0;
        beat.IsFill = (flags & 2) != 0;
        beat.ProductId = (flags & 4) != 0 ? "KDMP1" : "";
        beat.IsMainVariant = (flags & 8) != 0;
        table.addBeat(beat);
    }
    const bool grid = (in.byte() & 1) != 0;

    const Model::pStore store = ModelStore_createInstance(200);
    store->setFloat(store->create("Wanted_Beats", 0), 1.0f);
    store->setFloat(store->create("Wanted_Fills", 0), 1.0f);
    store->setFloat(store->create("Wanted_NearHostTempo", 0), 0.0f);
    store->setFloat(store->create("Wanted_GridEnable", 0), grid ? 1.0f : 0.0f);
    for (const char* name : {"Wanted_Library", "Wanted_Category", "Wanted_TimeSign"})
        store->setData(store->create(name, 1), "All", -1);

    doBeatsDBQuery(store, table, "");
    const auto rows = beatsRowsEvaluate(beatsRowsValue(store, "List_Entries"));
    std::set<std::string> groups;
    size_t row = 0;
    for (const int32_t id : table.fQueryResult) {
        const cDBRowBeats& beat = table.getBeat(id);
        if (!groups.insert(beat.Group).second)
            continue;
        if (row >= rows.size() || rows[row].size() != 4 || rows[row][0] != beat.Group ||
            rows[row][2] != beat.Category || rows[row][1] != std::to_string(grid ? id : table.getMainVariant(id)))
            std::abort();
        ++row;
    }
    if (row != rows.size() || store->getFloat(store->nameToId("List_EntryCount")) != float(table.fQueryResult.size()))
        std::abort();

    for (int index = -1; index <= static_cast<int>(table.fRows.size()); ++index) {
        getBeatVariants(store, table, "V", index);
        const auto variants = beatsRowsEvaluate(beatsRowsValue(store, "VListVariants_Entries"));
        std::vector<int> ids;
        table.getVariants(ids, index);
        if (variants.size() != ids.size())
            std::abort();
        for (const auto& variant : variants) {
            const cDBRowBeats& beat = table.getBeat(std::stoi(variant.at(0)));
            const std::string name = beat.Variant.empty() ? "- Main Variation -" : beat.Variant;
            if (variant.size() < 4 || variant[1] != name || variant[3] != table.getBeat(index).Group)
                std::abort();
        }
    }
    return 0;
}
