// The checker and the index operations on a damaged master and key file pair: every
// fault is a result code or a check report, never a crash or a hang.
//
// Input: 4 bytes giving the key file's length, the key file, then the master file up to
// the last 64 bytes, which are the operations to run (one byte each: letter and key).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/check.h"
#include "db/database.h"
#include "tests/fuzz/sandbox.h"

namespace {

kwxfuzz::Sandbox* box;
constexpr size_t kOps = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  box = new kwxfuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  box->reset();
  uint32_t keyLength = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16);
  data += 4;
  size -= 4;
  if (keyLength > size) keyLength = static_cast<uint32_t>(size);
  size_t rest = size - keyLength;
  size_t ops = rest < kOps ? rest : kOps;
  std::string_view key(reinterpret_cast<const char*>(data), keyLength);
  std::string_view master(reinterpret_cast<const char*>(data + keyLength), rest - ops);
  const uint8_t* op = data + keyLength + (rest - ops);
  kwxfuzz::writeFile(box->dir() + "/DAMAGED.K", key);
  kwxfuzz::writeFile(box->dir() + "/DAMAGED.M", master);

  kwx::db::CheckFilePaths(box->dir() + "/DAMAGED.M", box->dir() + "/DAMAGED.K");

  kwx::db::DatabaseSettings s;
  s.workdir = box->dir();
  kwx::db::Database db(s);
  if (db.OpenFiles(1, "DAMAGED.M", "DAMAGED.K", 0) != kwx::db::Status::kOk) return 0;
  kwx::db::FileSlot& slot = db.slot(1);
  std::vector<uint8_t> record(slot.recordLength ? slot.recordLength : 1);
  std::vector<uint8_t> oldKeys(db.OldKeysLength(1) + 1);
  static const char kLetters[] = "MGBENP";
  for (size_t i = 0; i < ops; ++i) {
    uint8_t b = op[i];
    int keyNo = 1 + (b >> 6);
    std::memset(record.data(), 'A' + (b & 0x0F), record.size());
    switch ((b >> 4) & 3) {
      case 0: {
        std::vector<uint8_t> k(256, static_cast<uint8_t>('A' + (b & 0x0F)));
        kwx::db::SearchResult r = db.Search(1, keyNo, kLetters[b % 6], k);
        if (r.ok()) db.ReadRecord(1, r.record, record);
        break;
      }
      case 1: {
        kwx::db::SearchResult r = db.AddRecord(1, record);
        if (r.ok()) db.WriteRecord(1, r.record, record);
        break;
      }
      case 2:
        if (slot.currentRecord && db.CopyKeys(1, record, oldKeys) == kwx::db::Status::kOk)
          db.DeleteRecord(1, slot.currentRecord, oldKeys);
        break;
      default:
        if (slot.currentRecord && db.CopyKeys(1, record, oldKeys) == kwx::db::Status::kOk) {
          record[0] ^= 0x01;
          db.UpdateRecordKeys(1, slot.currentRecord, record, oldKeys);
        }
        break;
    }
  }
  db.CloseAll();
  return 0;
}
