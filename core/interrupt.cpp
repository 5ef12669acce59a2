// The check that long work polls to learn that its caller wants it to stop.
#include "core.h"

#include <atomic>

namespace {

// Written once at start-up and read from any thread afterwards.
std::atomic<interrupt_check> installed_check{nullptr};

}  // namespace

void set_interrupt_check(interrupt_check check) { installed_check.store(check, std::memory_order_release); }

bool cryvane_interrupted() {
    const interrupt_check check = installed_check.load(std::memory_order_acquire);
    return check != nullptr && check();
}
