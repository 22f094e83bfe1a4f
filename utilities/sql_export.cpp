// The CSV and SQLite exports: the rows of the module's table written into a new file, read
// as the table reads them (batches under the header lock), beside programs that use it.
#include <sqlite3.h>

#include "platform/files.h"
#include "utilities/sql_module.h"

namespace kwx::utilities::sql {

namespace {

// The file being written under a passing name, removed unless it was completed.
struct PartFile {
  std::string path;
  // Set only after complete succeeds, so any earlier return leaves it false and the file is
  // deleted.
  bool keep = false;
  ~PartFile() {
    if (!keep) deleteFile(path);
  }
};

// Describes, then opens, the named file. On either failure it reports the reason and returns null,
// so callers only check the pointer.
std::unique_ptr<DataFile> openFile(const Place& place, std::string_view name, UtilityUi& ui) {
  std::string why;
  std::unique_ptr<DataFile> f = DataFile::Describe(place, name, why);
  if (f && !f->Open(why)) f.reset();
  if (!f) ui.report(why);
  return f;
}

// Quotes a field only when it holds a comma, quote, CR or LF, and doubles inner quotes: a"b
// becomes "a""b".
std::string csvField(std::string_view v) {
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Makes the finished file durable and gives it its name.
bool complete(const std::string& part, const std::string& path, UtilityUi& ui) {
  File f;
  // Reopens the closed part file to flush it before the rename, so a failure here leaves the
  // target path untouched.
  if (f.open(part, Access::ReadWrite, Share::Compatibility) != 0 || !f.flush()) {
    ui.report("cannot write " + part + ": " + dosErrorText(f.error()));
    return false;
  }
  f.close();
  if (int e = replaceFile(part, path); e != 0) {
    ui.report("cannot rename " + part + " to " + path + ": " + dosErrorText(e));
    return false;
  }
  return true;
}

}  // namespace

UtilityEnd ExportCsv(const Place& place, std::string_view name, const std::string& path, UtilityUi& ui) {
  std::unique_ptr<DataFile> file = openFile(place, name, ui);
  if (!file) return UtilityEnd::Ended;
  // Declared before out, so out is closed before this destructor deletes the part file on an early
  // return.
  PartFile part{path + ".part"};
  File out;
  if (out.create(part.path) != 0) {
    ui.report("cannot create " + part.path + ": " + dosErrorText(out.error()));
    return UtilityEnd::Ended;
  }
  std::string buf;
  uint64_t at = 0;
  // Writes buf at offset at and advances it. A short write reports the error, and the caller ends
  // the export.
  auto flush = [&]() {
    if (buf.empty()) return true;
    if (out.writeAt(at, buf.data(), buf.size()) != static_cast<long>(buf.size())) {
      ui.report("cannot write " + part.path + ": " + dosErrorText(out.error()));
      return false;
    }
    at += buf.size();
    buf.clear();
    return true;
  };
  bool first = true;
  for (const Column& c : file->columns()) {
    if (c.hidden) continue;
    buf += (first ? "" : ",") + csvField(c.name);
    first = false;
  }
  buf += "\r\n";
  RowReader reader(*file);
  // Starts at record 1 with an upper bound of 0, the form filter also uses for an unbounded
  // ascending scan.
  reader.StartScan(1, 0, false);
  const uint64_t total = file->liveRecords();
  uint64_t done = 0;
  std::string scratch;
  Value v;
  while (reader.Next()) {
    first = true;
    for (const Column& c : file->columns()) {
      if (c.hidden) continue;
      // Hidden columns are skipped here as in the header, so every row has as many fields as the
      // header.
      file->DecodeExact(c, reader.record(), reader.number(), v, scratch);
      if (!first) buf += ',';
      first = false;
      // Integers and text are written; any other value leaves the field empty between its commas.
      if (v.type == Value::Integer) buf += std::to_string(v.integer);
      else if (v.type == Value::Text) buf += csvField(v.text);
    }
    buf += "\r\n";
    ++done;
    // If more rows are read than liveRecords counted, the remaining count stops at 0 and the total
    // grows with done: 103 rows read of 100 counted shows 0 left of 103.
    ui.counter(1, 1, static_cast<uint32_t>(total > done ? total - done : 0), done, std::max(total, done));
    // Buffered output goes to the file once it reaches 1 MiB (1048576 bytes), which keeps memory
    // bounded for large tables.
    if (buf.size() >= (1u << 20) && !flush()) return UtilityEnd::Ended;
  }
  if (reader.failed()) {
    ui.report(reader.why());
    return UtilityEnd::Ended;
  }
  // The last partial buffer is written before the close and the rename.
  if (!flush()) return UtilityEnd::Ended;
  out.close();
  if (!complete(part.path, path, ui)) return UtilityEnd::Ended;
  part.keep = true;
  return UtilityEnd::Done;
}

UtilityEnd ExportSqlite(const Place& place, std::string_view name, const std::string& path, UtilityUi& ui) {
  std::unique_ptr<DataFile> file = openFile(place, name, ui);
  if (!file) return UtilityEnd::Ended;
  PartFile part{path + ".part"};
  // A leftover part file is removed, so SQLite creates a fresh database instead of opening the old
  // one.
  deleteFile(part.path);
  sqlite3* db = nullptr;
  // Closes the connection on every return. Closing a null handle is a no-op, so this also holds
  // before the open succeeds.
  struct Closer {
    sqlite3*& db;
    ~Closer() { sqlite3_close(db); }
  } closer{db};
  auto failed = [&](const std::string& what) {
    // A null db after sqlite3_open_v2 means SQLite could not allocate the handle, hence the
    // out-of-memory text.
    ui.report(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    return UtilityEnd::Ended;
  };
  if (sqlite3_open_v2(part.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return failed("cannot create " + part.path);
  // Double-quotes an SQL identifier and doubles inner quotes: my"t becomes "my""t".
  auto quoted = [](const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
      if (c == '"') q += '"';
      q += c;
    }
    return q + "\"";
  };
  const std::string table = quoted(file->name());
  // The insert binds the record number as rowid in parameter 1, so exported rowids match the
  // module's record numbers; the columns follow from parameter 2.
  std::string create = "CREATE TABLE " + table + "(", insert = "INSERT INTO " + table + "(rowid", values = "?";
  std::vector<const Column*> cols;
  for (const Column& c : file->columns()) {
    if (c.hidden) continue;
    create += (cols.empty() ? "" : ", ") + quoted(c.name) + " " + c.sqlType();
    insert += ", " + quoted(c.name);
    values += ", ?";
    cols.push_back(&c);
  }
  create += ")";
  insert += ") VALUES (" + values + ")";
  // The file is renamed into place only when it is complete: no journal is needed.
  const std::string setup = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN; " + create + ";";
  // Journaling and sync are turned off. All inserts run in the one transaction opened here, which
  // is committed together with the indexes.
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed("cannot write " + part.path);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) != SQLITE_OK) return failed("cannot write " + part.path);
  // Declared after closer, so the statement is finalized before the connection is closed.
  struct Finalizer {
    sqlite3_stmt*& st;
    ~Finalizer() { sqlite3_finalize(st); }
  } finalizer{st};
  RowReader reader(*file);
  reader.StartScan(1, 0, false);
  const uint64_t total = file->liveRecords();
  uint64_t done = 0;
  std::string scratch;
  Value v;
  while (reader.Next()) {
    sqlite3_bind_int64(st, 1, reader.number());
    for (size_t i = 0; i < cols.size(); ++i) {
      const int at = static_cast<int>(i) + 2;
      file->Decode(*cols[i], reader.record(), reader.number(), v, scratch);
      switch (v.type) {
        case Value::Integer: sqlite3_bind_int64(st, at, v.integer); break;
        case Value::Real: sqlite3_bind_double(st, at, v.real); break;
        // SQLITE_TRANSIENT makes SQLite copy the text, because v and scratch are reused for the
        // next column.
        case Value::Text: sqlite3_bind_text(st, at, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT); break;
        default: sqlite3_bind_null(st, at);
      }
    }
    if (sqlite3_step(st) != SQLITE_DONE) return failed("cannot write " + part.path);
    // Reset lets the same prepared insert run for the next record; every binding is overwritten on
    // each pass.
    sqlite3_reset(st);
    ++done;
    ui.counter(1, 1, static_cast<uint32_t>(total > done ? total - done : 0), done, std::max(total, done));
  }
  if (reader.failed()) {
    ui.report(reader.why());
    return UtilityEnd::Ended;
  }
  std::string indexes;
  for (const Column* c : cols)
    if (c->keyField) indexes += "CREATE INDEX " + quoted(file->name() + "_" + c->name) + " ON " + table + "(" + quoted(c->name) + ");";
  indexes += "COMMIT;";
  if (sqlite3_exec(db, indexes.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed("cannot write " + part.path);
  // Finalized by hand and nulled before the close, because the close fails while statements
  // remain; the guard then finalizes null.
  sqlite3_finalize(st);
  st = nullptr;
  // Closing reports any error from the final writes. db is nulled afterwards, so Closer does not
  // close it again.
  if (sqlite3_close(db) != SQLITE_OK) return failed("cannot write " + part.path);
  db = nullptr;
  if (!complete(part.path, path, ui)) return UtilityEnd::Ended;
  part.keep = true;
  return UtilityEnd::Done;
}

}  // namespace kwx::utilities::sql
