#pragma once
// What the interpreter tests see of its storage: the bytes behind each tensor's values that the CPU engines' vector
// loads may read, what the resource variables hold, the arena and the operators' reservations against the memory
// cap, and the cap itself.

#include "platform/kits/tflite_min/Subgraph.h"

#include <cstddef>
#include <cstdint>

namespace tflite {
struct InterpreterTestAccess
{
    // Bytes of the first subgraph's storage from the start of a tensor's values to the end of the storage holding
    // them (its dynamic storage or the arena); 0 for a tensor without values or a constant.
    static size_t storageFrom(const Interpreter& interpreter, int tensor_index)
    {
        const Interpreter::cSubgraph& g = *interpreter.fGraphs[0];
        const auto i = static_cast<size_t>(tensor_index);
        const TfLiteTensor& t = g.fTensors[i];
        if (t.is_constant || t.data.raw == nullptr)
            return 0;
        const auto& storage = g.fDynamic[i] ? g.fDynamicStorage[i] : g.fArena;
        const auto* start = static_cast<const uint8_t*>(t.data.raw);
        const uint8_t* first = storage.data()->bytes;
        const uint8_t* end = first + storage.size() * sizeof(cAlignedBlock);
        return start >= first && start < end ? static_cast<size_t>(end - start) : 0;
    }

    // Storage blocks the resource variables hold, each once, as the memory cap counts them.
    static size_t variableBlocks(const Interpreter& interpreter) { return interpreter.fVariables->blocks(); }

    static bool dynamic(const Interpreter& interpreter, int tensor_index)
    {
        return interpreter.fGraphs[0]->fDynamic[static_cast<size_t>(tensor_index)] != 0;
    }

    // The one memory cap every storage counts against, lowered for a test (rounded down to storage blocks).
    static void setMemoryCap(Interpreter& interpreter, size_t bytes)
    {
        interpreter.fCapBlocks = bytes / sizeof(cAlignedBlock);
    }

    // Bytes of the first subgraph's arena, and what its operators reserved beside it.
    static size_t arenaBytes(const Interpreter& interpreter)
    {
        return interpreter.fGraphs[0]->fArena.size() * sizeof(cAlignedBlock);
    }
    static size_t reservedBytes(const Interpreter& interpreter)
    {
        return interpreter.fGraphs[0]->fReservedBlocks * sizeof(cAlignedBlock);
    }
};
} // namespace tflite
