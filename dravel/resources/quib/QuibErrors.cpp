/*
 * Throws the shared end-of-file exceptions from one place; as neither function returns, callers
 * need no return after them.
 */
#include "dravel/resources/quib/QuibErrors.h"

#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"

namespace QuibErrors {

void seekUnreachable()
{
    QIM_THROW(xZVEOFException("Seek error (position unreachable)"));
}

void beyondEndOfData()
{
    QIM_THROW(xZVEOFException("End of file error (trying to read beyond end of data)"));
}

} // namespace QuibErrors
