// The key the build was configured with (DRAVEL_TRUST_PUBLIC_KEY), empty without one. On its own in this file: a
// test program links tests/support/trustkey/ in its place, and the linker then never takes this one from the
// library's archive.

#include "helpertool/trust/Signature.h"

namespace QIM {

const std::string& trustedPublicKey()
{
    static const std::string sKey =
#include "TrustPublicKey.inc"
        ;
    return sKey;
}

} // namespace QIM
