#include "dravel/resources/catalog/cZVResourceFileSpec.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/ZVExceptions.h"

cZVResourceFileSpec::cZVResourceFileSpec(const std::shared_ptr<iZVResourceCatalog>& catalog, int entry)
    : fCatalog(catalog), fEntry(entry)
{}

iZVResourceInputStream* cZVResourceFileSpec::OpenFile() const
{
    if (iZVResourceInputStream* stream = fCatalog->OpenFile(fEntry))
        return stream;
    QIM_THROW(xZVException("Could not open file (" + ConvertToUTF8(GetName()) + ")"));
}

std::wstring cZVResourceFileSpec::GetName() const
{
    unsigned int name[514] = {};
    fCatalog->GetEntryName(fEntry, name);
    return ConvertToWideString(name);
}
