// The commit journal: its text, its reader, and carrying it out or undoing it.
#include "safe_files/commit_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "safe_files/directory_files.hpp"
#include "safe_files/signal_cleanup.hpp"

namespace symdyn::safe_files {

namespace {

constexpr const char* kJournalHeader = "symdyn-quantize commit journal 1";

void put_name(std::ostream& out, const std::string& name) { out << ' ' << name.size() << ':' << name; }

bool get_name(std::istream& in, std::string& name) {
  std::size_t size = 0;
  char colon = 0;
  if (in.get() != ' ' || !(in >> size) || !in.get(colon) || colon != ':' || size > 4096) return false;
  name.assign(size, '\0');
  return static_cast<bool>(in.read(name.data(), static_cast<std::streamsize>(size)));
}

// Puts back what the placements of `j` changed: a file not yet in place loses
// its temporary; a file in place gives way to the file it replaced (from its
// link), or is removed when its place was free.
void undo_placements(const std::string& directory, const journal& j) {
  for (const placement& p : j.placements) {
    const std::string temporary = in_directory(directory, p.temporary);
    const std::string final_path = in_directory(directory, p.final_name);
    if (exists(temporary)) {
      ::unlink(temporary.c_str());
      continue;
    }
    if (!p.backup.empty() && exists(in_directory(directory, p.backup))) {
      ::rename(in_directory(directory, p.backup).c_str(), final_path.c_str());
    } else if (!p.replaced) {
      ::unlink(final_path.c_str());
    }
  }
}

}  // namespace

std::string journal_text(const journal& j) {
  std::ostringstream out;
  out << kJournalHeader << '\n';
  for (const placement& p : j.placements) {
    out << 'R';
    put_name(out, p.temporary);
    put_name(out, p.final_name);
    put_name(out, p.backup);
    out << ' ' << (p.replaced ? 1 : 0) << '\n';
  }
  for (const std::string& s : j.stale) {
    out << 'D';
    put_name(out, s);
    out << '\n';
  }
  out << "end\n";
  return out.str();
}

// The journal's format: the header line "symdyn-quantize commit journal 1",
// one line per placement in commit order,
//   R <temporary> <final name> <backup> <0|1: the place held a file>
// one line per stale file to remove after the placements,
//   D <name>
// and the line "end". Every name is written as its length in decimal, ':'
// and its bytes, so any byte of a name reads back. The journal is written in
// full before it is renamed into place, so a text that is not one whole
// journal comes from elsewhere and is left alone.
bool read_journal(std::istream& in, journal& j) {
  std::string header;
  if (!std::getline(in, header) || header != kJournalHeader) return false;
  for (;;) {
    const int kind = in.get();
    if (kind == 'R') {
      placement p;
      int replaced = 0;
      if (!get_name(in, p.temporary) || !get_name(in, p.final_name) || !get_name(in, p.backup) ||
          !(in >> replaced) || in.get() != '\n') {
        return false;
      }
      p.replaced = replaced != 0;
      j.placements.push_back(std::move(p));
    } else if (kind == 'D') {
      std::string name;
      if (!get_name(in, name) || in.get() != '\n') return false;
      j.stale.push_back(std::move(name));
    } else {
      std::string rest;
      return kind == 'e' && std::getline(in, rest) && rest == "nd";
    }
  }
}

std::string carry_out(const std::string& directory, const journal& j) {
  std::string failure;
  for (const placement& p : j.placements) {
    const std::string temporary = in_directory(directory, p.temporary);
    if (!exists(temporary)) continue;  // put in place before the run ended
    const std::string final_path = in_directory(directory, p.final_name);
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
      failure = final_path + ": cannot write: " + error_text(errno);
      undo_placements(directory, j);
      break;
    }
  }
  if (failure.empty()) {
    for (const std::string& s : j.stale) ::unlink(in_directory(directory, s).c_str());
  }
  for (const placement& p : j.placements) {
    if (!p.backup.empty()) ::unlink(in_directory(directory, p.backup).c_str());
  }
  sync_directory(directory);
  ::unlink(in_directory(directory, journal_file_name).c_str());
  sync_directory(directory);
  return failure;
}

bool is_group_file_name(const std::string& name, const result_names& names) {
  const std::size_t cut = name.find('_');
  if (cut == std::string::npos || cut + 1 == name.size() || !is_plain_name(name)) return false;
  return names.names_group && names.names_group(name.substr(0, cut));
}

bool is_result_file_name(const std::string& name, const result_names& names) {
  for (const std::string& fixed : names.fixed) {
    if (name == fixed) return true;
  }
  return is_group_file_name(name, names);
}

std::string foreign_name(const journal& j, const result_names& names) {
  auto temporary_of_kind = [](const std::string& name, const char* kind) {
    return is_temporary_name(name) && name.compare(name.size() - 3, 3, kind) == 0;
  };
  for (const placement& p : j.placements) {
    if (!temporary_of_kind(p.temporary, "tmp")) return p.temporary;
    if (!is_result_file_name(p.final_name, names)) return p.final_name;
    if (!p.backup.empty() && !temporary_of_kind(p.backup, "old")) return p.backup;
  }
  for (const std::string& s : j.stale) {
    if (!is_group_file_name(s, names)) return s;
  }
  return {};
}

void recover_directory(const std::string& directory, const result_names& names, std::ostream* warnings) {
  const std::string journal_path = in_directory(directory, journal_file_name);
  auto warn = [&](const std::string& why) {
    if (warnings != nullptr) {
      *warnings << "symdyn-quantize: warning: " << journal_path << ": " << why << "; left alone" << std::endl;
    }
  };
  std::string text;
  bool missing = false;
  const std::string problem = read_regular_file(journal_path, max_journal_size, text, &missing);
  if (!missing) {
    journal j;
    std::istringstream in(text);
    if (!problem.empty()) {
      warn("not a commit journal (" + problem + ")");
    } else if (!read_journal(in, j)) {
      warn("not a whole commit journal");
    } else if (const std::string name = foreign_name(j, names); !name.empty()) {
      warn("names '" + name + "', which is not a file of this tool's making");
    } else {
      quietly([&] { carry_out(directory, j); });
    }
  }
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = item.path().filename().string();
    if (is_temporary_name(name)) ::unlink(item.path().c_str());
  }
}

void check_journal_place(const std::string& directory) {
  const std::string path = in_directory(directory, journal_file_name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw std::runtime_error(path + ": cannot write: " + error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": cannot write: " + error_text(EISDIR));
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    throw std::runtime_error(path + ": cannot write: not a regular file");
  }
}

}  // namespace symdyn::safe_files
