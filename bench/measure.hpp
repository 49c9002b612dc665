// Helpers shared by the benchmark kernels: the memory peak of a piece of
// zelk work, and git (or any program) run as a whole process with its own
// peak. Peaks are in MiB.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zelk::bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Runs `work` once in a forked child and returns how far the child's
// resident set rose above its start (negative on failure).
inline double peak_rise_mib(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Heap pages kept from earlier runs would be reused without raising the
    // resident set: hand them back, then restart the peak at the current size.
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long start = status_kib("VmRSS");
    work();
    const double rise = static_cast<double>(status_kib("VmHWM") - start) / 1024.0;
    ::_exit(::write(fds[1], &rise, sizeof rise) == sizeof rise ? 0 : 1);
  }
  ::close(fds[1]);
  double rise = -1;
  if (pid < 0 || ::read(fds[0], &rise, sizeof rise) != sizeof rise) rise = -1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return rise;
}

struct ProcessRun {
  int exit_status = -1;  // -1 when the program could not be run or did not exit
  double peak_mib = -1;  // the maximum resident set of its process
};

namespace detail {

inline bool write_exact(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool read_exact(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Spawns `argv` (the program, found on PATH, then its arguments) and waits
// for it, with git's defaults whatever the machine's configuration says;
// standard output goes to `output` (created or truncated), standard error
// to /dev/null.
inline ProcessRun spawn_process(std::vector<std::string> argv_strings, const std::string& output = "/dev/null") {
  std::vector<std::string> env = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProcessRun run;
  int status = 0;
  rusage usage{};
  if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return run;
  run.exit_status = WEXITSTATUS(status);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// A child's ru_maxrss includes the resident set it inherited up to its
// exec, so git started by a benchmark process that holds large trees would
// report that process's size. Programs are therefore started by a helper
// forked while the process is still small (at load time), which takes
// requests over a pipe: argument count, then each argument as length and
// bytes.
class Launcher {
 public:
  Launcher() {
    int requests[2];
    int replies[2];
    if (::pipe(requests) != 0) return;
    if (::pipe(replies) != 0) {
      ::close(requests[0]);
      ::close(requests[1]);
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      serve(requests[0], replies[1]);
      ::_exit(0);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    if (pid < 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      return;
    }
    to_helper_ = requests[1];
    from_helper_ = replies[0];
    helper_ = pid;
  }

  ~Launcher() {
    if (helper_ <= 0) return;
    ::close(to_helper_);  // end of requests: the helper exits
    ::close(from_helper_);
    ::waitpid(helper_, nullptr, 0);
  }

  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  ProcessRun run(const std::vector<std::string>& argv, const std::string& output) {
    const std::lock_guard lock(mutex_);
    if (helper_ <= 0) return spawn_process(argv, output);  // no helper: the peak may be inflated
    const auto send = [&](const std::string& field) {
      const auto size = static_cast<std::uint32_t>(field.size());
      return write_exact(to_helper_, &size, sizeof size) && write_exact(to_helper_, field.data(), size);
    };
    const auto count = static_cast<std::uint32_t>(argv.size() + 1);
    bool sent = write_exact(to_helper_, &count, sizeof count) && send(output);
    for (const std::string& arg : argv) sent = sent && send(arg);
    ProcessRun result;
    if (!sent || !read_exact(from_helper_, &result, sizeof result)) return ProcessRun{};
    return result;
  }

 private:
  // A request is the output path followed by the program and its arguments.
  static void serve(int requests, int replies) {
    std::uint32_t count = 0;
    while (read_exact(requests, &count, sizeof count) && count > 0) {
      std::vector<std::string> fields(count);
      for (std::string& field : fields) {
        std::uint32_t size = 0;
        if (!read_exact(requests, &size, sizeof size)) return;
        field.resize(size);
        if (!read_exact(requests, field.data(), size)) return;
      }
      const std::string output = std::move(fields.front());
      fields.erase(fields.begin());
      const ProcessRun result = spawn_process(std::move(fields), output);
      if (!write_exact(replies, &result, sizeof result)) return;
    }
  }

  std::mutex mutex_;
  int to_helper_ = -1;
  int from_helper_ = -1;
  pid_t helper_ = -1;
};

inline Launcher launcher;  // forked during static initialization

}  // namespace detail

// Runs `argv` (a program and its arguments; git's defaults in its
// environment, standard output into `output`, discarded by default) and
// reports its exit status and its own peak memory.
inline ProcessRun run_process(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
  return detail::launcher.run(argv, output);
}

// run_process of git with `args`.
inline ProcessRun run_git(std::vector<std::string> args, const std::string& output = "/dev/null") {
  args.insert(args.begin(), "git");
  return run_process(args, output);
}

}  // namespace zelk::bench
