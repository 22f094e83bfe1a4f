// The power-failure simulation of the file layer (files.h, namespace powersim): a record of
// what a run did to the files of one folder, and the disk states a power failure could
// leave after any point of it.
//
// Model. A file's contents become durable at a sync of the file (File::flush); until then
// each write and size change since the last sync may or may not have reached the disk,
// independently of the others, and one that did may be torn: a prefix of it written, the
// sector where it stops holding new bytes up to that point and old bytes after. The
// folder's names (creates, renames, deletes) become durable at a sync of the folder; until
// then a prefix of them survives, as a journaling file system keeps them in order. A file
// whose name the folder lost is gone with its contents.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/files.h"
#include "platform/power_sim_hooks.h"

namespace kwx::powersim {

namespace hooks {
bool recording = false;
}

namespace {

namespace fs = std::filesystem;

enum class Kind : uint8_t { Write, Size, Sync, Create, Rename, Remove, FolderSync };

struct Event {
  Kind kind;
  size_t file = 0;  // Write, Size, Sync, Create, and the file a Rename or Remove names
  uint64_t off = 0;  // Write: where; Size: the new length
  std::vector<uint8_t> bytes;
  std::string name, to;  // the file's name then; Rename: the new name
};

struct Recorder {
  std::string folder;  // canonical
  std::vector<Event> events;
  std::map<std::pair<dev_t, ino_t>, size_t> idOf;  // the files as they are now
  std::map<std::string, size_t> names;              // the folder's names now
  std::vector<std::string> nameOf;                   // a file's latest name
  std::vector<std::vector<uint8_t>> initial;         // contents when recording started
  std::map<std::string, size_t> initialNames;
  size_t fileSyncs = 0, folderSyncs = 0;
};

Recorder* rec = nullptr;

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The canonical folder and the name of path when it lies in the recorded folder.
bool inFolder(const std::string& path, std::string& name) {
  std::error_code ec;
  fs::path p(path);
  fs::path parent = p.parent_path();
  if (parent.empty()) parent = ".";
  fs::path canon = fs::weakly_canonical(parent, ec);
  if (ec || canon.string() != rec->folder) return false;
  name = p.filename().string();
  return true;
}

bool idOfFd(int fd, size_t& id) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  auto it = rec->idOf.find({st.st_dev, st.st_ino});
  if (it == rec->idOf.end()) return false;
  id = it->second;
  return true;
}

size_t newFile(const struct stat& st, const std::string& name, std::vector<uint8_t> contents) {
  size_t id = rec->initial.size();
  rec->initial.push_back(std::move(contents));
  rec->nameOf.push_back(name);
  rec->idOf[{st.st_dev, st.st_ino}] = id;
  return id;
}

void apply(std::vector<uint8_t>& bytes, const Event& e, size_t keep) {
  if (e.kind == Kind::Size) {
    bytes.resize(e.off, 0);
    return;
  }
  size_t n = std::min(keep, e.bytes.size());
  if (n == 0) return;
  if (bytes.size() < e.off + n) bytes.resize(e.off + n, 0);
  std::copy(e.bytes.begin(), e.bytes.begin() + static_cast<long>(n), bytes.begin() + static_cast<long>(e.off));
}

// Where a torn write stops: somewhere inside it, never at its start.
size_t tearPoint(const Event& e, uint64_t seed, size_t index) {
  if (e.bytes.size() <= 1) return e.bytes.size();
  std::mt19937_64 r(seed * 0x9E3779B97F4A7C15ULL + index);
  return 1 + static_cast<size_t>(r() % (e.bytes.size() - 1));
}

struct Replay {
  std::vector<std::vector<uint8_t>> durable;
  std::vector<std::vector<size_t>> pendingOps;  // event indexes per file
  std::map<std::string, size_t> dirDurable;
  std::vector<size_t> dirPending;
};

void applyDir(std::map<std::string, size_t>& dir, const Event& e) {
  switch (e.kind) {
    case Kind::Create: dir[e.name] = e.file; break;
    case Kind::Rename: {
      auto it = dir.find(e.name);
      if (it == dir.end()) break;
      size_t id = it->second;
      dir.erase(it);
      dir[e.to] = id;
      break;
    }
    case Kind::Remove: dir.erase(e.name); break;
    default: break;
  }
}

Replay replay(size_t cut) {
  Replay r;
  r.durable = rec->initial;
  r.pendingOps.resize(rec->initial.size());
  r.dirDurable = rec->initialNames;
  cut = std::min(cut, rec->events.size());
  for (size_t i = 0; i < cut; ++i) {
    const Event& e = rec->events[i];
    switch (e.kind) {
      case Kind::Write:
      case Kind::Size: r.pendingOps[e.file].push_back(i); break;
      case Kind::Sync:
        for (size_t j : r.pendingOps[e.file]) apply(r.durable[e.file], rec->events[j], SIZE_MAX);
        r.pendingOps[e.file].clear();
        break;
      case Kind::Create:
        r.durable[e.file].clear();
        r.pendingOps[e.file].clear();
        r.dirPending.push_back(i);
        break;
      case Kind::Rename:
      case Kind::Remove: r.dirPending.push_back(i); break;
      case Kind::FolderSync:
        for (size_t j : r.dirPending) applyDir(r.dirDurable, rec->events[j]);
        r.dirPending.clear();
        break;
    }
  }
  return r;
}

std::string num(uint64_t v) { return std::to_string(v); }

}  // namespace

namespace hooks {

void opened(int fd, const std::string& path, bool created) {
  std::string name;
  if (!created || !inFolder(path, name)) return;
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  size_t id = newFile(st, name, {});
  rec->names[name] = id;
  rec->events.push_back({Kind::Create, id, 0, {}, name, {}});
}

void wrote(int fd, uint64_t off, const void* bytes, size_t n) {
  size_t id;
  if (!idOfFd(fd, id)) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  rec->events.push_back({Kind::Write, id, off, std::vector<uint8_t>(p, p + n), rec->nameOf[id], {}});
}

void sized(int fd, uint64_t len) {
  size_t id;
  if (!idOfFd(fd, id)) return;
  rec->events.push_back({Kind::Size, id, len, {}, rec->nameOf[id], {}});
}

void synced(int fd) {
  size_t id;
  if (!idOfFd(fd, id)) return;
  ++rec->fileSyncs;
  rec->events.push_back({Kind::Sync, id, 0, {}, rec->nameOf[id], {}});
}

void renamed(const std::string& from, const std::string& to) {
  std::string a, b;
  if (!inFolder(from, a) || !inFolder(to, b)) return;
  auto it = rec->names.find(a);
  if (it == rec->names.end()) return;
  size_t id = it->second;
  rec->names.erase(it);
  rec->names[b] = id;
  rec->nameOf[id] = b;
  rec->events.push_back({Kind::Rename, id, 0, {}, a, b});
}

void removed(const std::string& path) {
  std::string name;
  if (!inFolder(path, name)) return;
  auto it = rec->names.find(name);
  if (it == rec->names.end()) return;
  size_t id = it->second;
  rec->names.erase(it);
  rec->events.push_back({Kind::Remove, id, 0, {}, name, {}});
}

void folderSynced(const std::string& path) {
  std::string name;
  if (!inFolder(path, name)) return;
  ++rec->folderSyncs;
  rec->events.push_back({Kind::FolderSync, 0, 0, {}, {}, {}});
}

}  // namespace hooks

void start(const std::string& folder) {
  discard();
  rec = new Recorder;
  std::error_code ec;
  rec->folder = fs::weakly_canonical(folder, ec).string();
  for (const auto& e : fs::directory_iterator(rec->folder, ec)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0) continue;
    std::string name = e.path().filename().string();
    size_t id = newFile(st, name, readAll(e.path().string()));
    rec->names[name] = id;
  }
  rec->initialNames = rec->names;
  hooks::recording = true;
}

void stop() { hooks::recording = false; }

void discard() {
  hooks::recording = false;
  delete rec;
  rec = nullptr;
}

bool recording() { return hooks::recording; }
size_t events() { return rec ? rec->events.size() : 0; }
size_t fileSyncs() { return rec ? rec->fileSyncs : 0; }
size_t folderSyncs() { return rec ? rec->folderSyncs : 0; }

std::string describe(size_t i) {
  if (!rec || i >= rec->events.size()) return "(none)";
  const Event& e = rec->events[i];
  switch (e.kind) {
    case Kind::Write: return "write " + e.name + " " + num(e.off) + "+" + num(e.bytes.size());
    case Kind::Size: return "size " + e.name + " " + num(e.off);
    case Kind::Sync: return "sync " + e.name;
    case Kind::Create: return "create " + e.name;
    case Kind::Rename: return "rename " + e.name + " " + e.to;
    case Kind::Remove: return "remove " + e.name;
    case Kind::FolderSync: return "sync folder";
  }
  return "?";
}

std::vector<PendingFile> pending(size_t cut) {
  std::vector<PendingFile> out;
  if (!rec) return out;
  Replay r = replay(cut);
  for (size_t id = 0; id < r.pendingOps.size(); ++id)
    if (!r.pendingOps[id].empty()) out.push_back({rec->nameOf[id], r.pendingOps[id].size()});
  return out;
}

Disk crash(size_t cut, const Choice& choice) {
  Disk d;
  if (!rec) return d;
  Replay r = replay(cut);
  std::vector<std::vector<uint8_t>> contents = r.durable;
  size_t file = 0;
  for (size_t id = 0; id < r.pendingOps.size(); ++id) {
    const auto& ops = r.pendingOps[id];
    if (ops.empty()) continue;
    for (size_t k = 0; k < ops.size(); ++k) {
      const Event& e = rec->events[ops[k]];
      Fate f = choice.op ? choice.op(file, k) : Fate::Keep;
      if (f == Fate::Drop) continue;
      size_t keep = f == Fate::Tear && e.kind == Kind::Write ? tearPoint(e, choice.tearSeed, ops[k]) : SIZE_MAX;
      apply(contents[id], e, keep);
    }
    ++file;
  }
  std::map<std::string, size_t> dir = r.dirDurable;
  size_t kept = choice.dirOps ? std::min(choice.dirOps(r.dirPending.size()), r.dirPending.size()) : r.dirPending.size();
  for (size_t j = 0; j < kept; ++j) applyDir(dir, rec->events[r.dirPending[j]]);
  for (const auto& [name, id] : dir) d.files[name] = contents[id];
  return d;
}

Disk crashKeepingAll(size_t cut) { return crash(cut, Choice{}); }

Disk crashLosingAll(size_t cut) {
  Choice c;
  c.op = [](size_t, size_t) { return Fate::Drop; };
  c.dirOps = [](size_t) { return size_t{0}; };
  return crash(cut, c);
}

Disk crashAtRandom(size_t cut, uint64_t seed) {
  std::vector<PendingFile> files = pending(cut);
  std::mt19937_64 r(seed);
  std::vector<std::vector<Fate>> fates(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    fates[f].resize(files[f].ops);
    for (auto& x : fates[f]) x = r() % 2 ? Fate::Keep : Fate::Drop;
    for (size_t k = files[f].ops; k-- > 0;) {
      if (fates[f][k] != Fate::Keep) continue;
      if (r() % 4 == 0) fates[f][k] = Fate::Tear;
      break;
    }
  }
  Choice c;
  c.op = [&](size_t f, size_t k) { return fates[f][k]; };
  c.dirOps = [&](size_t n) { return static_cast<size_t>(r() % (n + 1)); };
  c.tearSeed = r();
  return crash(cut, c);
}

void materialize(const Disk& disk, const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file()) fs::remove(e.path(), ec);
  for (const auto& [name, bytes] : disk.files) {
    std::ofstream f(folder + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace kwx::powersim
