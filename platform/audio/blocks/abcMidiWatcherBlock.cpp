#include "platform/audio/blocks/abcMidiWatcherBlock.h"

namespace Block {

abcMidiWatcherBlock::abcMidiWatcherBlock(const cCreateArguments& arguments) : abcBlock(arguments)
{
    fPortManager->registerPort(&fMidiInput.fSlot, "inMidi", 0, 0);
    fPortManager->registerPort(&fOutput, "outMidi", 1000, 0);
}

// The records the manager detaches are members of this class: they must still exist when it does.
abcMidiWatcherBlock::~abcMidiWatcherBlock()
{
    fPortManager->detachAll();
}

void abcMidiWatcherBlock::processMidi(int, cMidiBatchBuffer& batch)
{
    if (fMidiInput.take(batch.fTimeStamp, true, batch))
        watchMidiEvents(batch);
}

void abcMidiWatcherBlock::wakeUp(int, int timeStamp)
{
    wakeUpConnection(fOutput, timeStamp);
}

} // namespace Block
