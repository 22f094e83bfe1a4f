// DOS file names on a Linux file system.
#pragma once
#include <string>
#include <string_view>

namespace kwx {

// Maps a DOS path to a host path: backslashes become slashes, a drive prefix is dropped,
// blanks that pad a name or extension are cut, a relative path is taken from workdir, and
// each component that does not exist as written is matched without regard to case in its
// folder. Components that match nothing keep the case given (a file about to be created).
std::string mapDosPath(std::string_view dosPath, const std::string& workdir);

// The DOS text of a name: trailing blanks and NULs cut.
std::string trimDosName(std::string_view name);

}  // namespace kwx
