#pragma once
// The login gate of the logins a test makes itself, outside any command table: one per test
// program, as the program has one.

#include "ssh/startup_gate.hpp"

namespace tessel::test {

inline ssh::StartupGate test_login_gate;

}  // namespace tessel::test
