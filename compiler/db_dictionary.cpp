/*
 * Adapts the compiler's Dictionary interface to a Database. open() opens the dictionary and, when
 * the Database does not already have it open, the location file, and turns the first report into
 * the returned message. Each lookup blank-pads the name to its key width, searches key 1 of its
 * file, and copies the record into the caller's fixed-size array.
 */
#include "compiler/db_dictionary.h"

#include <algorithm>
#include <cstring>

#include "db/dictionary.h"

namespace kwx::compiler {

std::string DatabaseDictionary::open() {
  std::string message;
  auto saved = db_.onReport;
  // The report handler is swapped only while the files open, so a failure becomes the returned
  // message; it is restored below on every path before the lambda's captured message goes out of
  // scope.
  db_.onReport = [&](const db::DbReport& r) { message = r.text; };
  bool ok = db::OpenDictionary(db_);
  if (ok && !db_.dictionaryState().location.isOpen()) {
    ok = db::OpenLocationFile(db_);
    // Remembered so that close() closes the location file only when this call opened it.
    openedLocation_ = ok;
    // A failed location open also closes the dictionary, so a failed open() leaves nothing open.
    if (!ok) db::CloseDictionary(db_);
  }
  db_.onReport = saved;
  if (!ok && message.empty()) message = "dictionary mst file not found";
  return ok ? std::string() : message;
}

void DatabaseDictionary::close() {
  db::CloseDictionary(db_);
  if (openedLocation_) db::CloseLocationFile(db_);
  openedLocation_ = false;
}

Dictionary::Lookup DatabaseDictionary::findField(std::string_view name15, DictionaryBytes& record) {
  std::string key = db::padded(name15, 15);
  db::SearchResult r = db_.SearchPair(db_.dictionaryState().dictionary, 1, 'M',
                                      std::span(reinterpret_cast<const uint8_t*>(key.data()), 15), nullptr);
  // Any search that does not succeed is NotFound; ReadError is only for a hit whose record cannot
  // then be read.
  if (!r.ok()) return Lookup::NotFound;
  db::DictionaryRecord rec;
  if (!db::ReadDictionaryRecord(db_, r.record, rec)) return Lookup::ReadError;
  std::copy(rec.bytes.begin(), rec.bytes.end(), record.begin());
  return Lookup::Found;
}

Dictionary::Lookup DatabaseDictionary::findFile(std::string_view name8, LocationBytes& record) {
  std::string key = db::padded(name8, 8);
  db::SearchResult r = db_.SearchPair(db_.dictionaryState().location, 1, 'M',
                                      std::span(reinterpret_cast<const uint8_t*>(key.data()), 8), nullptr);
  if (!r.ok()) return Lookup::NotFound;
  db::LocationRecord rec;
  if (!db::ReadLocationRecord(db_, r.record, rec)) return Lookup::ReadError;
  std::copy(rec.bytes.begin(), rec.bytes.end(), record.begin());
  return Lookup::Found;
}

}  // namespace kwx::compiler
