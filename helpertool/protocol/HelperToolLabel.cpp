#include "helpertool/protocol/HelperToolLabel.h"

namespace HelperProtocol {

std::string helperToolSocketPath()
{
    return std::string("/run/") + kHelperToolLabel + ".sock";
}

} // namespace HelperProtocol
