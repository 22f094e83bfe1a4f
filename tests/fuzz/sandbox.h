// Per-input state for the fuzz targets that run programs or touch data files: the folder
// is put back to its first contents before each input, and a target that runs compiled
// programs drops root first, since a program may name any path on the machine.
#pragma once
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/fuzz/workdir.h"

namespace kwxfuzz {

class Sandbox {
 public:
  Sandbox() : dir_(makeWorkdir()) {
    for (const std::string& name : names()) pristine_[name] = read(dir_ + "/" + name);
  }
  const std::string& dir() const { return dir_; }

  // Removes what the last input made and writes the first files back.
  void reset() {
    for (const std::string& name : names()) {
      auto it = pristine_.find(name);
      if (it == pristine_.end()) std::remove((dir_ + "/" + name).c_str());
    }
    for (const auto& [name, bytes] : pristine_) writeFile(dir_ + "/" + name, bytes);
  }

  // Becomes the nobody user when running as root: a mutated program may rename or delete
  // any path it can name, and must not reach the machine's own files.
  void dropRoot() {
    if (geteuid() != 0) return;
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    if (chown(dir_.c_str(), nobody, nogroup) != 0) die("chown");
    for (const auto& [name, bytes] : pristine_) {
      (void)bytes;
      if (chown((dir_ + "/" + name).c_str(), nobody, nogroup) != 0) die("chown");
    }
    if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
        setresuid(nobody, nobody, nobody) != 0)
      die("cannot drop root");
  }

 private:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    return out;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  std::map<std::string, std::string> pristine_;
};

}  // namespace kwxfuzz
