#pragma once
// The kit piece slots of a drum kit: their numbers, the names that select them in a master map's "KitPieceSlot"
// column and the four-letter codes of the note count feedback. One table for every reader of master maps.

#include <array>
#include <string_view>

struct cKitPieceSlot
{
    const char* fCode;
    std::array<const char*, 2> fNames; // the second may be null
};

constexpr int kKitPieceSlotCount = 18;

extern const std::array<cKitPieceSlot, kKitPieceSlotCount> kKitPieceSlots;

// The slot selected by the exact text (its bytes and length), or -1 when no slot has that name.
int kitPieceSlotOfName(std::string_view name);
