// Replaces the machine's interface listing (platform/Interfaces.h) for one scope.
//
// A lookup of the machine's own host name that the resolver answers with loopback only is
// answered by the interfaces instead; tests that need the own address to stay on loopback (active
// mode names it in PORT and listens on it) or that describe the resolver's answer alone pin the
// listing to no interfaces with a default-constructed FakeInterfaces.
#pragma once

#include <utility>

#include "platform/Interfaces.h"

class FakeInterfaces {
  public:
    explicit FakeInterfaces(platform::InterfaceListing listing = {}) {
        platform::SetInterfaceHook([listing = std::move(listing)] { return listing; });
    }
    ~FakeInterfaces() { platform::SetInterfaceHook(nullptr); }
    FakeInterfaces(const FakeInterfaces&) = delete;
    FakeInterfaces& operator=(const FakeInterfaces&) = delete;
};
