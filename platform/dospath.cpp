/*
 * Turns a DOS path into a host path in two stages. The text is normalized first: blanks and NULs
 * trimmed, backslashes turned to slashes, a drive letter dropped, and each component cleaned by
 * trimComponent. The components are then appended to the root or workdir one at a time, and
 * findCaseless supplies the on-disk spelling when the name as written is absent. Once a component
 * matches nothing, lookup stops, so the components after it keep the case given.
 */
#include "platform/dospath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <strings.h>

#include <cctype>
#include <vector>

namespace kwx {
namespace {

bool exists(const std::string& p) {
  struct stat st {};
  // lstat, so a dangling symbolic link counts as present and is not traded for a caseless match.
  return ::lstat(p.c_str(), &st) == 0;
}

// Cuts the padding blanks of a name and of its extension: "CUST    .M  " -> "CUST.M".
std::string trimComponent(std::string_view c) {
  size_t dot = c.rfind('.');
  auto rtrim = [](std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return std::string(s);
  };
  // Without this test, ".." would split at its last dot into base "." and an empty extension and
  // come back as ".".
  if (dot == std::string_view::npos || c == "." || c == "..") return rtrim(c);
  std::string ext = rtrim(c.substr(dot + 1));
  std::string base = rtrim(c.substr(0, dot));
  return ext.empty() ? base : base + "." + ext;
}

std::string findCaseless(const std::string& folder, const std::string& name) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    // The first entry that matches wins in readdir order, so when two spellings exist, which one
    // is taken depends on the folder.
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

// Everything from the first NUL on is dropped before trailing blanks are cut.
std::string trimDosName(std::string_view name) {
  size_t end = name.find('\0');
  if (end != std::string_view::npos) name = name.substr(0, end);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}

std::string mapDosPath(std::string_view dosPath, const std::string& workdir) {
  std::string p = trimDosName(dosPath);
  while (!p.empty() && p.front() == ' ') p.erase(0, 1);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p.erase(0, 2);

  std::string result;
  if (!p.empty() && p[0] == '/') {
    result = "/";
  } else {
    result = workdir.empty() ? "." : workdir;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  // The <= also reads the component after the last slash; an empty one, from a trailing or doubled
  // slash, is dropped below.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string c = trimComponent(std::string_view(p).substr(i, j - i));
    if (!c.empty() && c != ".") parts.push_back(c);
    i = j + 1;
  }
  bool searching = true;
  for (const std::string& c : parts) {
    // Example: "C:\DATA\CUST    .M" with workdir "/w" gives parts DATA and CUST.M, hence
    // "/w/DATA/CUST.M" or the on-disk spelling, such as "/w/data/cust.m".
    std::string next = result == "/" ? "/" + c : result + "/" + c;
    // ".." is never looked up; it passes through literally.
    if (searching && c != ".." && !exists(next)) {
      std::string match = findCaseless(result, c);
      if (!match.empty()) {
        next = result == "/" ? "/" + match : result + "/" + match;
      } else {
        searching = false;  // nothing below a missing folder can exist
      }
    }
    result = next;
  }
  return result;
}

}  // namespace kwx
