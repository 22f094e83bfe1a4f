/*
 * Turns a schema text (blocks of field lines between `schema NAME` and `end`, plus `location`
 * lines) into dictionary and location records, loads them into the dictionary and location files,
 * and writes those files back out as the same kind of text. ParseSchemaText only checks the text
 * and builds a SchemaText with errors and warnings. LoadSchemaText checks that result against the
 * files before it writes anything, then replaces every named schema's records and adds or
 * overwrites location records. DumpSchemaText walks the dictionary in key-2 order and the location
 * file in key-1 order. Parsing and dumping share one positioning rule: a field without `@N` starts
 * just after the previous stored field, so a dump leaves out `@` wherever the position already
 * follows that rule.
 */
#include "db/schema_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace kwx::db {
namespace {

// Upper-cases byte by byte with the C locale rules; the cast to unsigned char keeps bytes above
// 127 out of toupper's undefined negative range.
std::string upper(std::string_view s) {
  std::string t(s);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// Accepts only a string made entirely of decimal digits that fits in uint32_t. Empty text, a sign,
// trailing characters or an overflow all give false, so "12a" and "" are refused.
bool number(std::string_view s, uint32_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// A valid name has 1 to max characters, each printable ASCII from '!' to '~'. Blanks and control
// bytes are refused.
bool validName(std::string_view s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127; });
}

// Splits a line on spaces, tabs and CR. A '#' only starts a comment when it begins a token, so
// "a#b" stays one token while "a #b" yields just "a".
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Parses one field line into rec; returns an empty string or the fault.
std::string parseField(const std::vector<std::string_view>& t, SchemaTextField& f, uint32_t& next) {
  DictionaryRecord& r = f.record;
  if (t.size() < 3) return "a field line needs a name, a type and a length";
  std::string name = upper(t[0]);
  // The name is checked on the raw token, and the check does not depend on case.
  if (std::string fault = FieldNameFault(t[0]); !fault.empty()) return fault;
  std::string type = upper(t[1]);
  if (std::string fault = FieldTypeFault(t[1]); !fault.empty()) return fault;
  // type[0] exists because FieldTypeFault has just required a single character.
  const char ty = type[0];
  std::string_view len = t[2];
  uint32_t length = 0, decimals = 0;
  // "7.2" gives length 7 and decimals 2. Without a dot, substr(0, npos) is the whole token. "7."
  // fails because number refuses the empty decimals part.
  size_t dot = len.find('.');
  if (!number(len.substr(0, dot), length) ||
      (dot != std::string_view::npos && !number(len.substr(dot + 1), decimals)))
    return "length '" + std::string(len) + "' is not a number (LENGTH or LENGTH.DECIMALS)";
  if (std::string fault = FieldLengthFault(ty, length, decimals); !fault.empty()) return fault;

  // Options after the third token may come in any order and any case. A repeated option overrides
  // the earlier one.
  bool key = false, entry = false, overlay = false, sizeGiven = false;
  uint32_t count = 0, position = 0, keyNumber = 0, size = 0;
  uint32_t oldPos = 0, oldSize = 0, oldDec = 0, oldCount = 0;
  char builtType = 0;
  for (size_t i = 3; i < t.size(); ++i) {
    std::string o = upper(t[i]);
    if (o == "KEY") {
      key = true;
    } else if (o == "ENTRY") {
      entry = true;
    } else if (o == "OVERLAY") {
      overlay = true;
    } else if (o.size() > 1 && o[0] == 'X') {
      if (!number(std::string_view(o).substr(1), count) || count > 255)
        return "array count '" + std::string(t[i]) + "' must be x1 to x255";
    } else if (o.size() > 1 && o[0] == '@') {
      if (!number(std::string_view(o).substr(1), position) || position < 1 || position > 9999)
        return "position '" + std::string(t[i]) + "' must be @1 to @9999";
    } else if (o.rfind("KEYNO=", 0) == 0) {
      if (!number(std::string_view(o).substr(6), keyNumber) || keyNumber > 99)
        return "key number '" + std::string(t[i]) + "' must be 0 to 99";
      f.givesKeyNumber = true;
    } else if (o.rfind("SIZE=", 0) == 0) {
      if (!number(std::string_view(o).substr(5), size) || size > 9999)
        return "storage size '" + std::string(t[i]) + "' must be 0 to 9999";
      sizeGiven = true;
    } else if (o.rfind("BUILT=", 0) == 0) {
      std::string_view v = std::string_view(o).substr(6);
      // An optional fifth part is the type letter the file was built with.
      size_t typeSlash = v.size() >= 2 && v[v.size() - 2] == '/' && !std::isdigit(static_cast<unsigned char>(v.back()))
                             ? v.size() - 2
                             : std::string_view::npos;
      if (typeSlash != std::string_view::npos) {
        builtType = v.back();
        v = v.substr(0, typeSlash);
        if (std::string_view("ANDSTR").find(builtType) == std::string_view::npos)
          return "built type in '" + std::string(t[i]) + "' must be A, N, D, S, T or R";
      }
      uint32_t parts[4];
      for (int p = 0; p < 4; ++p) {
        size_t slash = v.find('/');
        // The first three parts must each be followed by a '/', and the fourth must not be, so
        // exactly four numbers are accepted. "10/5/0/0" gives 10, 5, 0, 0, while "10/5/0" fails at
        // the third part.
        if ((p < 3) == (slash == std::string_view::npos) || !number(v.substr(0, slash), parts[p]))
          return "built values '" + std::string(t[i]) + "' must read built=POSITION/SIZE/DECIMALS/COUNT[/TYPE]";
        v = slash == std::string_view::npos ? std::string_view() : v.substr(slash + 1);
      }
      oldPos = parts[0], oldSize = parts[1], oldDec = parts[2], oldCount = parts[3];
      if (oldPos > 9999 || oldSize > 9999 || oldDec > 255 || oldCount > 255)
        return "built values '" + std::string(t[i]) + "' are out of range";
      f.givesBuilt = true;
    } else {
      return "unknown option '" + std::string(t[i]) + "' (key, entry, overlay, xCOUNT, @POSITION, keyno=, size=, built=)";
    }
  }
  // An overlay lies over other fields' bytes, so it cannot take the running position.
  if (overlay && position == 0) return "an overlay field needs its position (@N)";
  if (ty == 'R' && key) return "a record-number field cannot be a key";
  // Without size= the storage size follows from the type and display length.
  if (!sizeGiven) size = StorageSize(ty, static_cast<uint16_t>(length));
  if (position == 0) position = next;
  // Overlay and record-number fields take no bytes of their own. Example: size 4, x3, at @10
  // stores 12 bytes ending at 21, so next becomes 22.
  uint32_t stored = (overlay || ty == 'R') ? 0 : size * std::max<uint32_t>(1, count);
  if (position + stored - (stored ? 1 : 0) > 9999) return "the field ends past position 9999";
  if (key && (size == 0 || size > 252)) return "a key field must take 1 to 252 bytes";
  // Only stored fields advance next, so an overlay or record-number field does not move the
  // following field's default position.
  if (stored) next = position + stored;

  // The record is rebuilt from nothing. The old values stay zero unless built= was given, and
  // LoadSchemaText may carry them over from the dictionary.
  r.clear();
  r.setFieldName(name);
  r.setPosition(static_cast<uint16_t>(position));
  r.setType(ty);
  r.setDisplayLength(static_cast<uint16_t>(length));
  r.setDecimals(static_cast<uint8_t>(decimals));
  r.setEntryFlag(entry);
  r.setKeyFlag(key);
  r.setOverlayFlag(overlay);
  r.setKeyNumber(static_cast<uint8_t>(keyNumber));
  r.setStorageSize(static_cast<uint16_t>(size));
  r.setArrayCount(static_cast<uint16_t>(count));
  r.setOldPosition(static_cast<uint16_t>(oldPos));
  r.setOldStorageSize(static_cast<uint16_t>(oldSize));
  r.setOldDecimals(static_cast<uint8_t>(oldDec));
  r.setOldArrayCount(static_cast<uint8_t>(oldCount));
  // The built type is set only when built= named one.
  if (builtType) r.setBuiltType(builtType);
  return "";
}

// Views the string's bytes without copying, so the span is valid only while s lives. Every caller
// passes a local that outlives the call.
std::span<const uint8_t> span8(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Records of one schema in key-2 order: (record number, record).
bool schemaRecords(Database& db, int slot, const std::string& schema8,
                   std::vector<std::pair<uint32_t, DictionaryRecord>>& out, std::string& error) {
  // The search key is the 8-byte schema name followed by two zero bytes. A 'G' search on key 2
  // therefore lands on the schema's first record, and 'N' steps onward from there.
  std::string key = schema8 + std::string(2, '\0');
  SearchResult r = db.Search(slot, 2, 'G', span8(key));
  while (r.ok()) {
    DictionaryRecord rec;
    if (!ok(db.ReadRecord(slot, r.record, rec.bytes))) {
      error = "dictionary record " + std::to_string(r.record) + " cannot be read";
      return false;
    }
    // The records of one schema are adjacent in key-2 order, so the first record naming another
    // schema ends the walk.
    if (rec.schemaName8() != schema8) break;
    out.emplace_back(r.record, rec);
    r = db.Search(slot, 2, 'N', {});
  }
  // End of file, no records and not found all mean the walk simply ran out; any other status is a
  // fault of the index.
  if (!r.ok() && r.status != Status::kEndOfFile && r.status != Status::kNoRecords && r.status != Status::kNotFound) {
    error = "dictionary index: " + std::string(ResultText(r.status));
    return false;
  }
  return true;
}

}  // namespace

// Field names allow at most 15 characters, the width of the name used as the dictionary's key-1
// search key.
std::string FieldNameFault(std::string_view name) {
  if (!validName(name, 15)) return "field name '" + std::string(name) + "' must be 1 to 15 characters without blanks";
  return "";
}

// The type is a single letter from A N D S T R, in either case.
std::string FieldTypeFault(std::string_view type) {
  if (type.size() != 1 || std::string_view("ANDSTR").find(upper(type)[0]) == std::string_view::npos)
    return "type '" + std::string(type) + "' is not one of A N D S T R";
  return "";
}

// Examples: N 5.2 passes, N 3.3 is refused because the decimals are not fewer than the length, and
// A 10.1 is refused because only N has decimals.
std::string FieldLengthFault(char type, uint32_t length, uint32_t decimals) {
  if (length < 1 || length > 999) return "length " + std::to_string(length) + " is outside 1 to 999";
  if (decimals != 0 && type != 'N') return "only numeric fields have decimals";
  if (type == 'N' && (decimals > 9 || decimals >= length))
    return "decimals must be 0 to 9 and fewer than the length";
  if (type == 'N' && length > 40) return "a numeric field has at most 40 digits";
  return "";
}

std::string FieldOwnerFault(Database& db, int dictSlot, const DictionaryRecord& field,
                            const std::set<std::string>& replaced) {
  // Looks the field name up with an exact 'M' search on key 1. No match means no other schema owns
  // the name.
  std::string key = std::string(field.fieldName15());
  SearchResult r = db.Search(dictSlot, 1, 'M', span8(key));
  if (!r.ok()) return "";
  DictionaryRecord other;
  if (!ok(db.ReadRecord(dictSlot, r.record, other.bytes)))
    return "dictionary record " + std::to_string(r.record) + " cannot be read";
  // A field owned by a schema that this load replaces is allowed, since that schema's records are
  // deleted first. The replaced set holds the names padded to 8 characters, matching schemaName8.
  if (replaced.count(std::string(other.schemaName8()))) return "";
  return "field " + field.fieldName() + " already belongs to schema " + other.schemaName() + " in the dictionary";
}

bool ParseSchemaText(std::string_view text, const std::string& fileName, SchemaText& out,
                     std::vector<std::string>& errors) {
  // out is reset, but errors is only appended to, so success is measured against the count taken
  // at the start.
  out = {};
  auto err = [&](int line, const std::string& what) {
    errors.push_back(fileName + ":" + std::to_string(line) + ": " + what);
  };
  // These maps remember the first line of each field, schema and location name for duplicate
  // messages. Field names must be unique across every schema in the text.
  std::map<std::string, int> fieldLines, schemaLines, locationLines;
  SchemaTextSchema* open = nullptr;
  uint32_t next = 1;
  int lineNo = 0;
  size_t start = 0;
  const size_t before = errors.size();
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A last line without a newline is still read. When the text ends in '\n', start reaches
    // text.size() and no extra empty line is counted.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    std::vector<std::string_view> t = tokens(line);
    if (t.empty()) continue;
    std::string word = upper(t[0]);
    if (word == "SCHEMA") {
      // A missing end is reported, but the new schema still opens.
      if (open) err(lineNo, "schema " + open->name + " (line " + std::to_string(open->line) + ") has no 'end' before this");
      if (t.size() != 2 || !validName(t[1], 8)) {
        err(lineNo, "write 'schema NAME' with a name of 1 to 8 characters");
        // After a bad schema line, its field lines are reported as lying outside a schema.
        open = nullptr;
        continue;
      }
      std::string name = upper(t[1]);
      // A duplicate schema is reported yet still appended, so parsing goes on to find further
      // faults.
      if (auto [it, fresh] = schemaLines.emplace(name, lineNo); !fresh)
        err(lineNo, "schema " + name + " is already given on line " + std::to_string(it->second));
      out.schemas.push_back({name, lineNo, {}});
      // open points into out.schemas. Only this push_back can reallocate the vector, and open is
      // re-aimed at the new back right after it.
      open = &out.schemas.back();
      // Each schema's fields start again at position 1.
      next = 1;
    } else if (word == "END" && t.size() == 1) {
      if (!open) err(lineNo, "'end' without a schema");
      else if (open->fields.empty()) err(lineNo, "schema " + open->name + " has no fields");
      open = nullptr;
    } else if (word == "LOCATION") {
      if (open) {
        // A location line also closes an unfinished schema and reports it.
        err(lineNo, "schema " + open->name + " (line " + std::to_string(open->line) + ") has no 'end' before this");
        open = nullptr;
      }
      if (t.size() < 3 || t.size() > 4) {
        err(lineNo, "write 'location FILE SCHEMA [DIRECTORY]'");
        continue;
      }
      std::string file = upper(t[1]), schema = upper(t[2]);
      if (!validName(file, 8)) err(lineNo, "file name '" + std::string(t[1]) + "' must be 1 to 8 characters");
      else if (!validName(schema, 8)) err(lineNo, "schema name '" + std::string(t[2]) + "' must be 1 to 8 characters");
      else if (t.size() == 4 && t[3].size() > 40) err(lineNo, "the directory is longer than 40 characters");
      else if (auto [it, fresh] = locationLines.emplace(file, lineNo); !fresh)
        err(lineNo, "location " + file + " is already given on line " + std::to_string(it->second));
      else {
        SchemaTextLocation loc;
        loc.line = lineNo;
        loc.record.setFileName(file);
        loc.record.setSchemaName(schema);
        loc.record.setDirectory(t.size() == 4 ? std::string(t[3]) : std::string());
        out.locations.push_back(loc);
      }
    } else if (open) {
      SchemaTextField f;
      f.line = lineNo;
      // A faulty field line is reported and skipped, so it does not move next.
      std::string fault = parseField(t, f, next);
      if (!fault.empty()) {
        err(lineNo, fault);
        continue;
      }
      f.record.setSchemaName(open->name);
      std::string name = f.record.fieldName();
      // A duplicate field name is reported, but the field is still kept in its schema.
      if (auto [it, fresh] = fieldLines.emplace(name, lineNo); !fresh)
        err(lineNo, "field " + name + " is already given on line " + std::to_string(it->second) +
                        " (a field name stands for one field across all schemas)");
      open->fields.push_back(f);
    } else {
      err(lineNo, "'" + std::string(t[0]) + "' outside a schema: expected 'schema NAME' or 'location ...'");
    }
  }
  // A text that ends inside a schema is reported against its last line.
  if (open) err(lineNo, "schema " + open->name + " (line " + std::to_string(open->line) + ") has no 'end'");
  // Stored fields that share bytes are legal but rarely meant; overlay fields are meant to.
  for (const auto& sc : out.schemas) {
    std::vector<const SchemaTextField*> stored;
    for (const auto& f : sc.fields)
      if (f.record.storedBytes()) stored.push_back(&f);
    // Fields are sorted stably by position, and each one is compared only with the field just
    // before it. With A at 1..20, B at 5..6 and C at 10..12, B warns against A, while C is checked
    // only against B and does not warn.
    std::stable_sort(stored.begin(), stored.end(), [](const SchemaTextField* a, const SchemaTextField* b) {
      return a->record.position() < b->record.position();
    });
    for (size_t i = 1; i < stored.size(); ++i) {
      const DictionaryRecord& a = stored[i - 1]->record;
      const DictionaryRecord& b = stored[i]->record;
      uint32_t aEnd = a.position() + a.storedBytes() - 1;
      if (b.position() <= aEnd) {
        // The warning goes to whichever of the two lines appears later in the text.
        const SchemaTextField* later = stored[i - 1]->line > stored[i]->line ? stored[i - 1] : stored[i];
        const DictionaryRecord& other = later == stored[i] ? a : b;
        out.warnings.push_back(fileName + ":" + std::to_string(later->line) + ": field " +
                               later->record.fieldName() + " overlaps field " + other.fieldName() +
                               " (mark a field that lies over others 'overlay')");
      }
    }
  }
  // Warnings do not make the parse fail; only errors do.
  return errors.size() == before;
}

bool LoadSchemaText(Database& db, int dictSlot, int locSlot, const SchemaText& text, const std::string& fileName,
                    std::vector<std::string>& errors) {
  const size_t before = errors.size();
  auto err = [&](int line, const std::string& what) {
    errors.push_back(line ? fileName + ":" + std::to_string(line) + ": " + what : fileName + ": " + what);
  };
  std::set<std::string> replaced;
  // These are the padded names of the schemas whose dictionary records will be replaced.
  for (const auto& s : text.schemas) replaced.insert(padded(s.name, 8));

  // Checks against the files; nothing is written yet.
  for (const auto& s : text.schemas) {
    for (const auto& f : s.fields) {
      if (std::string fault = FieldOwnerFault(db, dictSlot, f.record, replaced); !fault.empty()) err(f.line, fault);
    }
  }
  // A location naming a schema from this text passes. Any other location must name a schema that
  // already has dictionary records.
  for (const auto& l : text.locations) {
    std::string schema8 = std::string(l.record.schemaName8());
    if (replaced.count(schema8)) continue;
    std::vector<std::pair<uint32_t, DictionaryRecord>> recs;
    std::string e;
    if (!schemaRecords(db, dictSlot, schema8, recs, e)) err(l.line, e);
    else if (recs.empty())
      err(l.line, "schema " + l.record.schemaName() + " is neither in this file nor in the dictionary");
  }
  // If any check failed, nothing is written.
  if (errors.size() != before) return false;

  // Replace the schemas.
  for (const auto& s : text.schemas) {
    std::string schema8 = padded(s.name, 8);
    std::vector<std::pair<uint32_t, DictionaryRecord>> old;
    std::string e;
    // A failure from here on returns at once. Schemas already handled stay replaced, and the
    // current schema may be partly written.
    if (!schemaRecords(db, dictSlot, schema8, old, e)) {
      err(s.line, e);
      return false;
    }
    std::map<std::string, DictionaryRecord> byName;
    for (auto& [n, rec] : old) {
      // The old records are kept by field name so that their utility-written values can be carried
      // into the new records.
      byName[rec.fieldName()] = rec;
      // The old-key images of a dictionary record are its first 25 bytes.
      if (Status rc = db.DeleteRecord(dictSlot, n, std::span(rec.bytes).first(25)); rc != Status::kOk) {
        err(s.line, "removing field " + rec.fieldName() + ": " + std::string(ResultText(rc)));
        return false;
      }
    }
    for (const auto& f : s.fields) {
      DictionaryRecord rec = f.record;
      if (auto it = byName.find(rec.fieldName()); it != byName.end()) {
        // Values the initialise and restructure utilities wrote stay unless given.
        if (!f.givesKeyNumber) rec.setKeyNumber(it->second.keyNumber());
        if (!f.givesBuilt) {
          rec.setOldPosition(it->second.oldPosition());
          rec.setOldStorageSize(it->second.oldStorageSize());
          rec.setOldDecimals(it->second.oldDecimals());
          rec.setOldArrayCount(it->second.oldArrayCount());
          // The records on disk keep the type the file was built with until a restructure
          // converts them; a later load keeps the first one.
          if (it->second.oldPosition() != 0) rec.setBuiltType(it->second.builtType());
        }
      }
      // AddRecord supplies the new record's number, and WriteRecord stores the full bytes there.
      // When AddRecord succeeds but the write fails, the error is reported as a master file write
      // error.
      SearchResult r = db.AddRecord(dictSlot, rec.bytes);
      if (!r.ok() || !ok(db.WriteRecord(dictSlot, r.record, rec.bytes))) {
        err(f.line, "adding field " + rec.fieldName() + ": " +
                        std::string(r.ok() ? "master file write error" : ResultText(r.status)));
        return false;
      }
    }
  }
  // The dictionary files are flushed before the location records are written.
  Database::FlushFile(db.slot(dictSlot).master());
  Database::FlushFile(db.slot(dictSlot).key());

  for (const auto& l : text.locations) {
    std::string key = std::string(l.record.fileName8());
    // A location is matched by file name on key 1. A match is overwritten in place; otherwise a
    // new record is added.
    SearchResult r = db.Search(locSlot, 1, 'M', span8(key));
    uint32_t n = r.record;
    if (!r.ok()) {
      r = db.AddRecord(locSlot, l.record.bytes);
      n = r.record;
    }
    if (!r.ok() || !ok(db.WriteRecord(locSlot, n, l.record.bytes))) {
      err(l.line, "writing location " + l.record.fileName() + ": " +
                      std::string(r.ok() ? "master file write error" : ResultText(r.status)));
      return false;
    }
  }
  Database::FlushFile(db.slot(locSlot).master());
  Database::FlushFile(db.slot(locSlot).key());
  return true;
}

bool DumpSchemaText(Database& db, int dictSlot, int locSlot, std::string& out, std::string* error) {
  std::ostringstream o;
  // These header comments list only the common options. keyno=, size= and built= are emitted only
  // when needed.
  o << "# kwx dictionary and location file\n"
       "# field lines: NAME TYPE LENGTH[.DECIMALS] [key] [entry] [overlay] [xCOUNT] [@POSITION]\n";
  SearchResult r = db.Search(dictSlot, 2, 'B', {});
  std::string current;
  // next follows the position the parser would assign, so `@N` is written only when the position
  // differs from it, or for an overlay, which the parser requires to carry one.
  uint32_t next = 1;
  while (r.ok()) {
    DictionaryRecord rec;
    if (!ok(db.ReadRecord(dictSlot, r.record, rec.bytes))) {
      if (error) *error = "dictionary record " + std::to_string(r.record) + " cannot be read";
      return false;
    }
    std::string schema = rec.schemaName();
    // A change of schema name closes the previous block with `end` and starts a new one with its
    // own next.
    if (schema != current) {
      if (!current.empty()) o << "end\n";
      o << "\nschema " << schema << "\n";
      current = schema;
      next = 1;
    }
    std::string len = std::to_string(rec.displayLength());
    if (rec.type() == 'N' && rec.decimals()) len += "." + std::to_string(rec.decimals());
    // The columns are a name padded to 16 and the type followed by a length padded to 6. Trailing
    // blanks are trimmed below.
    std::string line = "  " + padded(rec.fieldName(), 16) + std::string(1, rec.type()) + "  " + padded(len, 6);
    std::string opts;
    auto opt = [&](const std::string& s) { opts += (opts.empty() ? "" : " ") + s; };
    if (rec.keyFlag()) opt("key");
    if (rec.entryFlag()) opt("entry");
    if (rec.overlayFlag()) opt("overlay");
    if (rec.arrayCount()) opt("x" + std::to_string(rec.arrayCount()));
    if (rec.overlayFlag() || rec.position() != next) opt("@" + std::to_string(rec.position()));
    // size= appears only when the stored size differs from the default the parser would derive.
    if (rec.storageSize() != StorageSize(rec.type(), rec.displayLength())) opt("size=" + std::to_string(rec.storageSize()));
    if (rec.keyNumber()) opt("keyno=" + std::to_string(rec.keyNumber()));
    // built= is written when any of its four values is non-zero. The type suffix is added only
    // when the built type differs from the field's current type.
    if (rec.oldPosition() || rec.oldStorageSize() || rec.oldDecimals() || rec.oldArrayCount())
      opt("built=" + std::to_string(rec.oldPosition()) + "/" + std::to_string(rec.oldStorageSize()) + "/" +
          std::to_string(rec.builtDecimals()) + "/" + std::to_string(rec.oldArrayCount()) +
          (rec.builtType() != rec.type() ? std::string("/") + rec.builtType() : std::string()));
    line += opts;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    o << line << "\n";
    if (uint32_t stored = rec.storedBytes()) next = rec.position() + stored;
    r = db.Search(dictSlot, 2, 'N', {});
  }
  if (!current.empty()) o << "end\n";
  // Here only end of file or no records count as a normal end of the walk.
  if (r.status != Status::kEndOfFile && r.status != Status::kNoRecords) {
    if (error) *error = "dictionary index: " + std::string(ResultText(r.status));
    return false;
  }
  // The location lines follow after one blank line, in key-1 order.
  r = db.Search(locSlot, 1, 'B', {});
  bool first = true;
  while (r.ok()) {
    LocationRecord loc;
    if (!ok(db.ReadRecord(locSlot, r.record, loc.bytes))) {
      if (error) *error = "location record " + std::to_string(r.record) + " cannot be read";
      return false;
    }
    if (first) o << "\n";
    first = false;
    std::string line = "location " + padded(loc.fileName(), 8) + " " + padded(loc.schemaName(), 8) + " " + loc.directory();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    o << line << "\n";
    r = db.Search(locSlot, 1, 'N', {});
  }
  if (r.status != Status::kEndOfFile && r.status != Status::kNoRecords) {
    if (error) *error = "location index: " + std::string(ResultText(r.status));
    return false;
  }
  // out is assigned only when both walks succeed.
  out = o.str();
  return true;
}

}  // namespace kwx::db
