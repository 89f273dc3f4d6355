// Runs part of a test as an unprivileged user, so that permission cases mean
// the same when the tests run as root (as CI does) as when they do not.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace hueward::testing {

// True when the process can take another user's identity for a while.
bool CanDropPrivileges();

// Runs work in a child process as the user nobody (65534) when running as
// root, or here as the current user otherwise; returns what work returned,
// or nothing when the child could not be run.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& work);

}  // namespace hueward::testing
