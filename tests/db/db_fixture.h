// Shared test helpers: a temporary working folder and a data file pair opened in a slot.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/dictionary.h"

namespace kwx::db::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kwxdbXXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates DATA.M / DATA.K with the given keys and opens them into slot 1.
inline void makeDataFile(Database& db, uint16_t recordLength, std::vector<KeySpec> keys, uint8_t lockMode = 0,
                         const std::string& name = "DATA", int slot = 1) {
  std::string err;
  ASSERT_TRUE(CreateDataFiles(db, name + ".M", name + ".K", recordLength, keys, &err)) << err;
  ASSERT_EQ(db.OpenFiles(slot, name + ".M", name + ".K", lockMode), Status::kOk);
}

inline std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace kwx::db::test
