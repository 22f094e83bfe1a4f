// The compiler on any source text: a listing and a RunFile or a refusal, never a crash.
#include <cstddef>
#include <cstdint>

#include "compiler/compiler.h"
#include "compiler/db_dictionary.h"
#include "db/database.h"
#include "tests/fuzz/sandbox.h"

namespace {

kwxfuzz::Sandbox* box;

class NullListing : public kwx::compiler::Listing {
 public:
  void put(uint8_t) override {}
  void endLine() override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  box = new kwxfuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box->reset();
  kwxfuzz::writeFile(box->dir() + "/P.SRC", std::string_view(reinterpret_cast<const char*>(data), size));
  kwx::db::DatabaseSettings s;
  s.workdir = box->dir();
  kwx::db::Database db(s);
  kwx::compiler::DatabaseDictionary dictionary(db);
  NullListing listing;
  kwx::compiler::compileProgram(box->dir(), "P.SRC", kwx::compiler::Settings{}, dictionary, listing);
  return 0;
}
