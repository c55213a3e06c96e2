// cli/Program.h on Linux: the loader's search, posix_spawn and a pidfd.
#include "cli/Program.h"

#include "cli/Files.h"
#include "cli/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace {

constexpr const char* LibraryName = "libpcsclite.so.1";

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ProgramDir() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return {};
  std::string dir(path, static_cast<std::size_t>(length));
  return dir.substr(0, dir.rfind('/'));
}

// Waits for the child; SIGTERM to dulmo goes on to it.
int WaitFor(pid_t pid, const TSignalWatch& signals) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool passedOn = false;
  while (pidfd >= 0) {
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {signals.Handle(), POLLIN, 0}};
    const int n = poll(fds, passedOn ? 1 : 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || fds[0].revents != 0)
      break;
    if (fds[1].revents != 0) {
      passedOn = true;
      if (signals.Name() == "SIGTERM")
        kill(pid, SIGTERM);
    }
  }
  if (pidfd >= 0)
    close(pidfd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

} // namespace

bool CaptureLibraryDir(std::string& dir, std::string& problem) {
  if (const std::optional<std::string> given = EnvironmentValue("DULMO_CAPTURE_DIR");
      given && !given->empty()) {
    dir = *given;
    if (IsFile(dir + "/" + LibraryName))
      return true;
    problem = "$DULMO_CAPTURE_DIR (" + dir + ") holds no " + LibraryName;
    return false;
  }
  const std::string here = ProgramDir();
  for (const std::string& candidate : {here + "/../capture", std::string(DULMO_CAPTURE_DIR)}) {
    if (IsFile(candidate + "/" + LibraryName)) {
      dir = candidate;
      return true;
    }
  }
  problem = std::string("the capture's ") + LibraryName + " is neither in " + here +
            "/../capture nor in " + DULMO_CAPTURE_DIR + " (set DULMO_CAPTURE_DIR)";
  return false;
}

bool SystemPcscLibrary(std::string& path, std::string& problem) {
  void* library = dlopen(LibraryName, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    problem = std::string("the system has no PC/SC client library ") + LibraryName + " (" +
              (error != nullptr ? error : "not found") + "; Debian: libpcsclite1)";
    return false;
  }
  link_map* map = nullptr;
  const bool named = dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                     map->l_name != nullptr && map->l_name[0] == '/';
  const bool ours = dlsym(library, "DulmoCaptureLibrary") != nullptr;
  if (named)
    path = map->l_name;
  dlclose(library);
  if (ours) {
    problem = std::string("the ") + LibraryName +
              " found first is the capture's own (LD_LIBRARY_PATH names its folder): name the "
              "system's with --library";
    return false;
  }
  if (!named) {
    problem = std::string("cannot tell where the system's ") + LibraryName + " is";
    return false;
  }
  return true;
}

TProgramEnd
RunWithLibrary(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& variables,
               const std::string& libraryDir, const TSignalWatch& signals) {
  TProgramEnd end;
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos)
      environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : variables) {
    if (value)
      environment[name] = *value;
    else
      environment.erase(name);
  }
  const auto old = environment.find("LD_LIBRARY_PATH");
  environment["LD_LIBRARY_PATH"] =
      libraryDir + (old != environment.end() && !old->second.empty() ? ":" + old->second : "");
  std::vector<std::string> texts;
  for (const auto& [name, value] : environment)
    texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : texts)
    envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  // The program gets the signals that dulmo's watch blocks.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  for (const int signal : {SIGINT, SIGTERM, SIGUSR2})
    sigdelset(&mask, signal);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    end.error = std::strerror(error);
    end.missing = error == ENOENT;
    return end;
  }
  const int status = WaitFor(pid, signals);
  if (WIFSIGNALED(status)) {
    end.kind = TProgramEnd::TKind::Signalled;
    end.code = WTERMSIG(status);
  } else {
    end.kind = TProgramEnd::TKind::Exited;
    end.code = WEXITSTATUS(status);
  }
  return end;
}

TScratchDir::TScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dulmo-capture.XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr)
    FPath = pattern;
}

TScratchDir::~TScratchDir() {
  if (FPath.empty())
    return;
  // Only the files our library writes lie in it.
  for (const char* name : {"problems"})
    unlink((FPath + "/" + name).c_str());
  rmdir(FPath.c_str());
}
