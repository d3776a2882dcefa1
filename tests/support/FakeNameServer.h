// Names answered in the resolver's place, through the socket layer's hook
// (winsock::SetAddressResolverHook): each name of answers with its addresses, in that order; any
// other name, when silent, by a name server that does not answer until this is destroyed (then
// "no such name"), so that the thread of a lookup given up on still ends; when not silent, "no
// such name" at once. One at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FakeNameServer {
  public:
    FakeNameServer(const std::map<std::string, std::vector<std::string>>& answers, bool silent);
    ~FakeNameServer();
    FakeNameServer(const FakeNameServer&) = delete;
    FakeNameServer& operator=(const FakeNameServer&) = delete;

    // A name server that answers no name at all.
    static std::map<std::string, std::vector<std::string>> Nothing() { return {}; }

  private:
    struct Gate;
    std::shared_ptr<Gate> gate_;
};

// A name server that answers nothing until the test ends.
class SilentNameServer : public FakeNameServer {
  public:
    SilentNameServer() : FakeNameServer(Nothing(), true) {}
};

// One name answered with addresses, in that order; every other name is no such name.
class NameWithAddresses : public FakeNameServer {
  public:
    NameWithAddresses(const std::string& name, std::vector<std::string> addresses)
        : FakeNameServer({{name, std::move(addresses)}}, false) {}
};
