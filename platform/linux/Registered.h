#pragma once
// One process-wide object behind an interface, registered explicitly at start-up (or by a test) and read from
// any thread; the default, when there is one, is made on first use.

#include <memory>
#include <mutex>

namespace QIM {

template <typename tInterface> class cRegistered
{
public:
    using tFactory = std::shared_ptr<tInterface> (*)();

    constexpr explicit cRegistered(tFactory makeDefault) : fMakeDefault(makeDefault) {}

    void set(std::shared_ptr<tInterface> object)
    {
        std::lock_guard<std::mutex> lock(fLock);
        fObject = std::move(object);
    }
    std::shared_ptr<tInterface> get()
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (!fObject && fMakeDefault)
            fObject = fMakeDefault();
        return fObject;
    }

private:
    const tFactory fMakeDefault; // may be null: no default
    std::mutex fLock;
    std::shared_ptr<tInterface> fObject; // guarded by fLock
};

} // namespace QIM
