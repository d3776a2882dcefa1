// The health ping ([Notify] Ping=URL, a Healthchecks-style heartbeat URL): a GET of the URL after
// each publish that went up and each quiet check, a POST to URL/fail with the failure's text as
// its body after a failure, so that a monitor hears of a machine whose publishing stopped. A ping
// runs on a thread of its own, bounded by its time limit (at most kPingSeconds), and never
// changes how a publish went: a ping that fails is only said. While one is under way the next is
// dropped.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The longest a ping may take.
inline constexpr int kPingSeconds = 10;

class HealthPing {
  public:
    // failed: why a ping failed, in words (called on the ping's thread); unset: not said.
    explicit HealthPing(std::function<void(const std::string& why)> failed = {});
    // Cancels a ping under way and waits for it (a second at most).
    ~HealthPing();
    HealthPing(const HealthPing&) = delete;
    HealthPing& operator=(const HealthPing&) = delete;

    // GET url (nothing when url is empty), within timeoutSeconds (at most kPingSeconds).
    void Success(const std::string& url, int timeoutSeconds);
    // POST url/fail with text as its body.
    void Failure(const std::string& url, const std::string& text, int timeoutSeconds);

  private:
    void Send(const std::string& url, bool post, const std::string& body, int timeoutSeconds);

    std::function<void(const std::string&)> failed_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> cancel_ = false;
};
