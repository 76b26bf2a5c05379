#pragma once
// Errors of the headless host: a failed load, a bad command-line value, a
// failed action. The message is meant for the user as it stands.
#include <stdexcept>
#include <string>

namespace ofxhost {

class HostError : public std::runtime_error {
  public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ofxhost
