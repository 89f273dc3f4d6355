/*
 * Runs work directly, or, when root, in a forked child that gives up root first. The child sends
 * the result through a pipe and exits with 0; the parent reads to the end, then collects the exit
 * status. An exit other than 0, or death by a signal, gives no result.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hueward::testing {

bool CanDropPrivileges() { return geteuid() == 0; }

std::optional<std::string> RunUnprivileged(const std::function<std::string()>& work) {
  if (!CanDropPrivileges()) return work();
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(channel[0]);
    // Groups go first: after setuid the child may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const std::string result = work();
    std::size_t written = 0;
    while (written < result.size()) {
      const ssize_t done = write(channel[1], result.data() + written, result.size() - written);
      if (done <= 0) _exit(3);
      written += static_cast<std::size_t>(done);
    }
    _exit(0);
  }
  // While the parent held this end open, its read would never see the end of the data.
  close(channel[1]);
  std::string result;
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

}  // namespace hueward::testing
