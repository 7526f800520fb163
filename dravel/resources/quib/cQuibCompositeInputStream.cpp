#include "dravel/resources/quib/cQuibCompositeInputStream.h"

#include "dravel/resources/quib/QuibErrors.h"
#include "dravel/resources/quib/cQuibCRCInputStream.h"
#include "dravel/resources/quib/cQuibScrambledInputStream.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <cstring>

namespace {

// Each layer adds a frame to every read, so a long string from a hostile file would exhaust the stack; real
// archives use a few letters.
constexpr size_t kMaxLayers = 16;

[[noreturn]] void invalidLayerString()
{
    QIM_THROW(xZVFormatException("Invalid format (invalid composite stream format)"));
}

} // namespace

cQuibCompositeInputStream::cQuibCompositeInputStream(iQuibInputStream& parent) : fParent(parent) {}

void cQuibCompositeInputStream::lazyOpen()
{
    if (fPayload)
        return;
    // The letters end at the first NUL; they are looked for in small pieces rather than byte by byte, since a
    // damaged region may hold no NUL for a long way.
    const int64_t size = fParent.GetSize();
    std::string letters;
    for (int64_t at = 0;;) {
        if (at >= size)
            QuibErrors::beyondEndOfData();
        uint8_t piece[64];
        const int64_t n = std::min<int64_t>(sizeof piece, size - at);
        fParent.ReadRandom(at, n, piece);
        const auto* nul = static_cast<const uint8_t*>(std::memchr(piece, 0, static_cast<size_t>(n)));
        letters.append(reinterpret_cast<const char*>(piece),
                       nul ? static_cast<size_t>(nul - piece) : static_cast<size_t>(n));
        if (nul)
            break;
        at += n;
    }
    if (letters.size() > kMaxLayers)
        invalidLayerString();
    const int64_t start = static_cast<int64_t>(letters.size()) + 1;
    const int64_t length = size - start;
    if (length < 0)
        QuibErrors::seekUnreachable();
    auto payload = std::make_unique<cQuibPartialInputStream>(&fParent, start, length);
    fParent.Seek(start);
    std::vector<std::shared_ptr<iQuibInputStream>> layers;
    iQuibInputStream* top = payload.get();
    for (auto letter = letters.rbegin(); letter != letters.rend(); ++letter) {
        std::shared_ptr<iQuibInputStream> layer;
        switch (*letter) {
        case 'C':
            layer = std::make_shared<cQuibCRCInputStream>(*top, true);
            break;
        case 'c':
            layer = std::make_shared<cQuibCRCInputStream>(*top, false);
            break;
        case 'x':
            layer = std::make_shared<cQuibScrambledInputStream>(*top);
            break;
        default:
            invalidLayerString();
        }
        layers.push_back(layer);
        top = layer.get();
    }
    // Committed only now, so a failure above leaves the stream unopened.
    fLayers = std::move(layers);
    fTop = top;
    fPayload = std::move(payload);
}

int64_t cQuibCompositeInputStream::GetSize()
{
    lazyOpen();
    return fTop->GetSize();
}

int64_t cQuibCompositeInputStream::GetPosition()
{
    lazyOpen();
    return fTop->GetPosition();
}

std::string cQuibCompositeInputStream::GetPhysicalFile()
{
    lazyOpen();
    return fTop->GetPhysicalFile();
}

int64_t cQuibCompositeInputStream::GetAbsolutePosition()
{
    lazyOpen();
    return fTop->GetAbsolutePosition();
}

void cQuibCompositeInputStream::Seek(int64_t position)
{
    lazyOpen();
    fTop->Seek(position);
}

void cQuibCompositeInputStream::Read(int64_t count, uint8_t* destination)
{
    lazyOpen();
    fTop->Read(count, destination);
}

void cQuibCompositeInputStream::ReadRandom(int64_t position, int64_t count, uint8_t* destination)
{
    lazyOpen();
    fTop->ReadRandom(position, count, destination);
}

cQuibInternalFileInputStream::cQuibInternalFileInputStream(std::shared_ptr<cQuibPartialInputStream> raw)
    : QuibDetail::cRawWindowHolder{std::move(raw)}, cQuibCompositeInputStream(*fRaw)
{}
