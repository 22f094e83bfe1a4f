// What files.cpp tells the power-failure simulation (power_sim.cpp) while a test records;
// not for other users. Each call is made only when `recording` is true.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kwx::powersim::hooks {

extern bool recording;

void opened(int fd, const std::string& path, bool created);
void wrote(int fd, uint64_t off, const void* bytes, size_t n);
void sized(int fd, uint64_t len);
void synced(int fd);
void renamed(const std::string& from, const std::string& to);
void removed(const std::string& path);
// A sync of the folder that holds path.
void folderSynced(const std::string& path);

}  // namespace kwx::powersim::hooks
