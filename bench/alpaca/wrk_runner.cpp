#include "wrk_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <vector>

extern char** environ;

namespace kavrel::bench {
namespace {

// wrk prints the sum of every thread's failures.
constexpr const char* kCheckScript = R"(
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) failures = 0 end
function response(status, headers, body)
  if status ~= 200 or (check and not string.find(body, '"ErrorNumber":0,', 1, true)) then
    failures = failures + 1
  end
end
function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do total = total + thread:get("failures") end
  io.write(string.format("failures: %d\n", total))
end
)";

}  // namespace

void WriteWrkScript(const std::filesystem::path& path, bool alpacaSuccess) {
  std::ofstream(path) << "check = " << (alpacaSuccess ? "true" : "false") << "\n" << kCheckScript;
}

WrkResult RunWrk(int connections, const std::string& url, int seconds,
                 const std::filesystem::path& script) {
  WrkResult result;
  int output[2];
  // Close-on-exec: a wrk started meanwhile from another thread must not hold
  // this one's pipe open.
  if (pipe2(output, O_CLOEXEC) != 0) return result;
  std::vector<std::string> arguments{"wrk",
                                     "-t" + std::to_string(std::min(connections, 4)),
                                     "-c" + std::to_string(connections),
                                     "-d" + std::to_string(seconds) + "s",
                                     "--latency",
                                     "-s",
                                     script.string(),
                                     url};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "wrk", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    return result;
  }
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(output[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::smatch match;
  if (std::regex_search(result.output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    result.requestsPerSecond = std::stod(match[1]);
  }
  if (std::regex_search(result.output, match, std::regex(R"(\n\s+99%\s+([0-9.]+\w+))"))) {
    result.p99 = match[1];
  }
  if (std::regex_search(result.output, match, std::regex(R"(failures: (\d+))"))) {
    result.failures = std::stol(match[1]);
  }
  if (std::regex_search(result.output, match, std::regex(R"(Socket errors: ([^\n]+))"))) {
    result.output = "socket errors: " + match[1].str();
  }
  return result;
}

}  // namespace kavrel::bench
