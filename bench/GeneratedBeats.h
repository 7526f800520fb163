#pragma once
// A beats table of generated records for the query benchmarks: 5000 groups of up to eight variants, tempos 60 to
// 179, random feels, intensities and hit grids; smaller in smoke runs.

#include "bench/BenchSize.h"
#include "dravel/DravelMIDI/cDBTableBeats.h"

#include <cstdint>
#include <random>
#include <string>

inline cDBTableBeats generatedBeatsTable(unsigned seed)
{
    const int records = benchSize(50000, 2000);
    std::mt19937 random(seed);
    cDBTableBeats table;
    for (int i = 0; i < records; ++i) {
        cDBRowBeats row;
        row.FileName = "beat" + std::to_string(i) + ".mid";
        row.Group = "Groove " + std::to_string(random() % 5000);
        row.Variant = "Variant " + std::to_string(random() % 8);
        row.Library = "Library";
        row.Category = "Rock";
        row.TimeSign = "4/4";
        row.Tempo = float(60 + random() % 120);
        row.IsBeat = true;
        row.Swing = float(random() % 100) / 100.0f;
        row.Intensity = float(random() % 100) / 100.0f;
        row.HH_Vel = uint32_t(random() & 0xFFFFFF);
        row.SN_Vel = uint32_t(random() & 0xFFFFFF);
        row.KK_Vel = uint32_t(random() & 0xFFFFFF);
        table.addBeat(row);
    }
    return table;
}
