#pragma once
// The beats database: cDBRowBeats records of grooves, the table cDBTableBeats that holds them (a record's index is
// its id), groups their variants and answers queries, and the query interface iDBQuery. One table belongs to each
// scripted window and is used by one thread at a time; it holds no lock.

#include "dravel/DravelMIDI/cMidiFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One beat; the field names are the columns of the CSV form. Copies are deep.
struct cDBRowBeats
{
    std::string FileName;
    std::string Group;
    std::string Variant;
    bool IsMainVariant = false;
    std::string Library;
    std::string ProductId;
    std::string Category;
    std::string TimeSign;
    float Tempo = 0.0f;
    bool IsBeat = false;
    bool IsFill = false;
    float Swing = 0.0f;
    float Complexity = 0.0f;
    float Intensity = 0.0f;
    int32_t HH_Type = 0;
    int32_t SN_Type = 0;
    uint32_t HH_Vel = 0; // hit grids in getBitGrid's layout; 0 is no data
    uint32_t SN_Vel = 0;
    uint32_t KK_Vel = 0;
    bool IsFavorite = false;
    cMidiFile MidiData;
    std::string MidiMD5;
};

// Decides which records pass a query and in which order they are listed. Query objects live on their user's
// stack and are never deleted through this interface.
class iDBQuery
{
public:
    virtual bool filter(const cDBRowBeats& row) const = 0;
    // True when a is listed before b; a and b are elements of the queried table, whose order is the id order.
    virtual bool compareForSort(const cDBRowBeats& a, const cDBRowBeats& b) const = 0;

protected:
    ~iDBQuery() = default;
};

class cDBTableBeats
{
public:
    // Throws std::out_of_range for an id outside the table: ids come from scripts.
    const cDBRowBeats& getBeat(int id) const;
    // Appends a copy and returns its id.
    int addBeat(const cDBRowBeats& row);
    // Call after removing records from fRows.
    void rebuildGroupMap();
    // Appends the ids of the records of id's group and product, id's own included, in ascending order; nothing for
    // an id out of range or a record the group map does not list.
    void getVariants(std::vector<int>& out, int id) const;
    // The same ids, each with its flag of the last query result.
    void getVariants(int id, std::vector<std::pair<int, bool>>& out) const;
    // The variant that stands for id's group in lists: -1 for an id out of range, id itself when the group map
    // lists no variants of it.
    int getMainVariant(int id);
    void doQuery(iDBQuery& query);
    void writeMidiDbCSV(std::string domain, std::string path, bool append);

    std::vector<cDBRowBeats> fRows;
    std::vector<int32_t> fQueryResult;   // ranked ids of the last doQuery
    std::vector<uint8_t> fInQueryResult; // per id: 1 when in fQueryResult; ids added since then read as 0
    bool fUseGroupMap = true;
    std::map<std::string, std::vector<int32_t>> fGroupMap; // Group -> ascending ids, kept while fUseGroupMap

private:
    bool inQueryResult(int id) const;
};
