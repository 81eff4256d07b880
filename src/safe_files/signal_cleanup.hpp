// Signal-time clean-up: the temporary files of the staged set in progress and
// the run's lock file, removed by the SIGINT, SIGTERM and SIGHUP handlers
// before the process ends by that signal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace symdyn::safe_files {

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the published
// temporary files (and the lock file of the run) and then end the process by
// the same signal (so the exit status shows the interruption). A signal that
// arrives during a quiet step is held until the step is done. Only the tool's
// process installs them; in-process callers keep their own signal dispositions.
void install_interrupt_cleanup();

// Runs `step` with the handlers held off, then delivers a signal that came in
// the meantime. Steps may nest; only the outermost holds the handlers off.
void quietly(const std::function<void()>& step);

// Forgets every published temporary and reserves room for `capacity` more, so
// that publishing never moves the list a handler may be reading.
void reserve_temporaries(std::size_t capacity);

// Publishes one more temporary path to the handlers (within the reserved room).
void publish_temporary(const std::string& path);

// Withdraws the temporary published last (its file was never made).
void withdraw_last_temporary();

// Forgets every published temporary (they are in place or removed).
void forget_temporaries();

// The lock file the handlers remove, or null for none. The text must outlive
// its publication.
void publish_lock_path(const char* path);

}  // namespace symdyn::safe_files
