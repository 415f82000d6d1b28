/*
 * Keeps the single installed dialog view factory behind a mutex. DialogView_SetFactory swaps in a
 * new one and returns the old one. DialogView_Make copies the current one under the lock and calls
 * the copy after releasing it, so a factory that installs another factory cannot deadlock.
 */
#include "platform/mfc/dialog_view.h"

#include <mutex>

namespace {

struct FactorySlot {
    std::mutex lock;
    DialogViewFactory factory;
};

FactorySlot& Slot() {
    static FactorySlot* slot = new FactorySlot;
    return *slot;
}

}  // namespace

DialogViewFactory DialogView_SetFactory(DialogViewFactory factory) {
    std::lock_guard<std::mutex> guard(Slot().lock);
    DialogViewFactory previous = std::move(Slot().factory);
    Slot().factory = std::move(factory);
    return previous;
}

std::unique_ptr<DialogView> DialogView_Make(std::string* reason) {
    DialogViewFactory factory;
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        // Copy rather than reference, so a concurrent DialogView_SetFactory cannot replace the
        // function while it runs.
        factory = Slot().factory;
    }
    if (!factory) {
        if (reason) *reason = "this program has no window view";
        return nullptr;
    }
    return factory(reason);
}
