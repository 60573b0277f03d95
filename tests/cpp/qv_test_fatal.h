// The message a fatal error carries, for the tests of the refusals.
#pragma once
#include <functional>
#include <string>

#include "QuorvelinS.h"

// The message of the FatalError that f throws, or "" when it returns.
inline std::string fatal_message(const std::function<void()> &f) {
  try {
    f();
  } catch (const FatalError &e) {
    return e.what();
  }
  return "";
}
