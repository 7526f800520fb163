#include "dravel/resources/quib/cQuibCompositeInputStream.h"

#include "dravel/resources/quib/QuibErrors.h"
#include "dravel/resources/quib/cQuibCRCInputStream.h"
#include "dravel/resources/quib/cQuibScrambledInputStream.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"

cQuibCompositeInputStream::cQuibCompositeInputStream(iQuibInputStream& parent) : fParent(parent) {}

void cQuibCompositeInputStream::lazyOpen()
{
    if (fPayload)
        return;
    fParent.Seek(0);
    std::string letters;
    for (;;) {
        uint8_t byte = 0;
        fParent.Read(1, &byte);
        if (byte == 0)
            break;
        letters.push_back(static_cast<char>(byte));
    }
    const int64_t start = static_cast<int64_t>(letters.size()) + 1;
    const int64_t length = fParent.GetSize() - start;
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
            QIM_THROW(xZVFormatException("Invalid format (invalid composite stream format)"));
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
    : QuibDetail::sRawWindowHolder{std::move(raw)}, cQuibCompositeInputStream(*fRaw)
{}
