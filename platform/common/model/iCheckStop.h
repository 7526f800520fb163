#pragma once
// Asked by long-running work between its steps whether it may go on.

namespace Model {

class iCheckStop
{
public:
    virtual ~iCheckStop() = default;
    // Returns when the work may go on; throws when it must stop.
    virtual void checkAndStop() = 0;
};

} // namespace Model
