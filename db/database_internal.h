// Small helpers shared by the files that implement Database; not for db/'s users.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace kwx::db {

// A tree deeper than this, or a chain longer than the file has blocks, is a loop.
constexpr int kMaxDepth = 64;

// Between two tries of a refused lock.
inline void pauseBeforeRetry() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

inline int compareKey(const uint8_t* a, const uint8_t* b, size_t k) { return std::memcmp(a, b, k); }

}  // namespace kwx::db
