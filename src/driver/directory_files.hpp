// The file-system steps shared by the lock, the journal and the staging: paths
// within the dataset directory, the names of the tool's temporaries, syncing.
#pragma once

#include <string>

namespace symdyn::quantize {

// `directory` + "/" + `name`.
std::string in_directory(const std::string& directory, const std::string& name);

// The last component of `path`.
std::string file_name_of(const std::string& path);

// Whether anything (a link too, dangling or not) is at `path`.
bool exists(const std::string& path);

// The system's text for an errno value.
std::string error_text(int error);

// Flushes a file's (or a directory's) contents to the device, so a commit
// also survives a crash of the machine. Best effort: a file system that
// cannot (EINVAL) has nothing to flush.
void sync_path(const std::string& path, bool directory);

// A temporary file of some run: ".symdyn-quantize.<pid>.<n>.tmp" (a staged
// file or a journal being written) or ".old" (a link to a replaced file).
bool is_temporary_name(const std::string& name);

// The next temporary path of this process in `directory`, of kind "tmp" or "old".
std::string temporary_path(const std::string& directory, const char* kind);

}  // namespace symdyn::quantize
