// A cancel for the lookup running on this thread: the address watch drops a lookup it no longer
// needs (another source, the watch's end) and sets its flag; a lookup that waits long (the
// router's) looks at it between its waits and ends early, saying so. The flag is handed to the
// thread by a scope around the lookup's call, so the lookups' signatures stay as they are.
#pragma once

#include <atomic>
#include <memory>

using LookupCancelFlag = std::shared_ptr<std::atomic<bool>>;

// While it lives, LookupCancelled() on this thread reads flag (may be empty: never cancelled).
class LookupCancelScope {
  public:
    explicit LookupCancelScope(LookupCancelFlag flag);
    ~LookupCancelScope();
    LookupCancelScope(const LookupCancelScope&) = delete;
    LookupCancelScope& operator=(const LookupCancelScope&) = delete;

  private:
    LookupCancelFlag previous_;
};

// Whether the lookup running on this thread has been dropped by its owner.
bool LookupCancelled();
