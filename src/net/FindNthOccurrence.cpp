#include "net/FindNthOccurrence.h"

#include <string_view>
#include <vector>

namespace {

// Start (0-based) of the last occurrence of sub in text[0, end), searching backwards with the
// failure table of the reversed pattern, so the whole backward walk stays linear.
class BackwardMatcher {
  public:
    explicit BackwardMatcher(std::string_view sub) : sub_(sub), fail_(sub.size(), 0) {
        // Failure function of the reversed pattern r[k] = sub[m-1-k].
        const std::size_t m = sub.size();
        for (std::size_t k = 1, len = 0; k < m;) {
            if (rev(k) == rev(len)) {
                fail_[k++] = ++len;
            } else if (len) {
                len = fail_[len - 1];
            } else {
                fail_[k++] = 0;
            }
        }
    }

    // Walks text from its end towards its start and calls found(start) for every occurrence,
    // latest first, until found returns false.
    template <typename F>
    void Scan(std::string_view text, F found) const {
        const std::size_t m = sub_.size();
        std::size_t matched = 0;
        for (std::size_t i = text.size(); i-- > 0;) {
            while (matched && text[i] != rev(matched)) matched = fail_[matched - 1];
            if (text[i] == rev(matched)) ++matched;
            if (matched == m) {
                if (!found(i)) return;
                matched = fail_[matched - 1];
            }
        }
    }

  private:
    char rev(std::size_t k) const { return sub_[sub_.size() - 1 - k]; }
    std::string_view sub_;
    std::vector<std::size_t> fail_;
};

}  // namespace

int32_t FindNthOccurrence(const std::string& sub, const std::string& text, int32_t n) {
    if (n == 0) return 0;
    if (n > 0) {
        // The working copy shrinks to what follows the first character of each find; a miss
        // empties it, and every later search misses as well.
        int64_t consumed = 0;
        int64_t misses = 0;
        for (int64_t k = 0; k < n; ++k) {
            std::size_t at = std::string::npos;
            if (!sub.empty() && consumed < static_cast<int64_t>(text.size()))
                at = text.find(sub, static_cast<std::size_t>(consumed));
            if (at == std::string::npos) {
                misses = n - k;
                consumed = static_cast<int64_t>(text.size());
                break;
            }
            consumed = static_cast<int64_t>(at) + 1;
        }
        return static_cast<int32_t>(static_cast<uint32_t>(consumed + misses));
    }
    // Counting suffixes from the shortest finds every occurrence once, latest first.
    if (sub.empty() || text.empty()) return 0;
    const int64_t wanted = -static_cast<int64_t>(n);
    int64_t count = 0;
    int32_t result = 0;
    BackwardMatcher(sub).Scan(text, [&](std::size_t start) {
        if (++count == wanted) {
            result = static_cast<int32_t>(start + 1);
            return false;
        }
        return true;
    });
    return result;
}
