/*
 * Keeps one cancel flag per thread; a nested scope swaps in its own and restores the outer one
 * afterwards.
 */
#include "address/LookupCancel.h"

#include <utility>

namespace {

thread_local LookupCancelFlag current;

}  // namespace

LookupCancelScope::LookupCancelScope(LookupCancelFlag flag) : previous_(std::move(current)) {
    current = std::move(flag);
}

LookupCancelScope::~LookupCancelScope() {
    current = std::move(previous_);
}

bool LookupCancelled() {
    return current && current->load();
}
