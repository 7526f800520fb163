/*
 * Defines utils() by forwarding to impl(), so it returns zero.
 */
#include "utils/Utils.h"

#include "impl/Impl.h"

int utils()
{
    return impl();
}
