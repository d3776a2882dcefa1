#include "support/FakeNameServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "net/ip_misc.h"
#include "platform/winsock.h"

struct FakeNameServer::Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

FakeNameServer::FakeNameServer(const std::map<std::string, std::vector<std::string>>& answers,
                               bool silent)
    : gate_(std::make_shared<Gate>()) {
    std::map<std::string, std::vector<winsock::SockAddrStorage>> known;
    for (const auto& [name, texts] : answers) {
        for (const std::string& text : texts) {
            winsock::SockAddrStorage address;
            EXPECT_TRUE(AddressLiteral(text, address)) << text;
            known[name].push_back(address);
        }
    }
    winsock::SetAddressResolverHook([known, silent, gate = gate_](const std::string& asked)
                                        -> std::optional<std::vector<winsock::SockAddrStorage>> {
        if (const auto it = known.find(asked); it != known.end()) return it->second;
        if (silent) {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
        }
        return std::nullopt;
    });
}

FakeNameServer::~FakeNameServer() {
    winsock::SetAddressResolverHook(nullptr);
    const std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->opened.notify_all();
}
