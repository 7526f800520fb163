#pragma once
// The names the scripts see for the beats database's drum types and feels. Records and the CSV keep numbers; the
// query, the record procs and the analysis procs translate through this one table.

#include <cstdint>
#include <string>

enum class eBeatNameColumn
{
    kHiHat, // 0 HH, 1 OpenHH, 2 Ride, 3 NoData
    kSnare, // 0 Snare, 1 SideStick, 2 NoData
    kFeel   // 0 Any, 1 Straight, 2 Swing
};

// The number of name in the column: the text must equal a name exactly; anything else, the empty text included,
// is -1.
int32_t beatNameToNumber(eBeatNameColumn column, const std::string& name);
// The name of number in the column; the empty text for a number the column does not hold.
const char* beatNumberToName(eBeatNameColumn column, int32_t number);
