// The library's notices: texts that an operation reports beside its result
// (the multi-stream banner, a counting fallback), handed to one sink that the
// caller chooses. By default they go to standard output, one line each.
#pragma once

#include <functional>
#include <string>

namespace symdyn {

// What a notice tells: `note` is information about the run; `fallback` says
// that an operation fell back to a weaker way of computing its result (a
// candidate state no counting pass reached got uniform probabilities).
enum class notice_kind { note, fallback };

// Receives each notice: its kind and its text, without the line end.
using notice_handler = std::function<void(notice_kind, const std::string&)>;

// Sets the process's notice handler and returns the one it replaces; an empty
// handler restores the default (each notice and a line end on std::cout,
// flushed). Safe to call from any thread.
notice_handler set_notice_handler(notice_handler handler);

// A handler that drops every notice.
notice_handler discard_notices();

// Hands one notice to the handler of the calling thread's innermost
// scoped_notice_handler, or else to the process's handler.
void emit_notice(notice_kind kind, const std::string& text);

// Replaces the notice handler for the calling thread while it lives (an empty
// handler drops the notices), e.g. so that a monitor's fit stays silent
// whatever the process's handler does. Scopes nest.
class scoped_notice_handler {
 public:
  explicit scoped_notice_handler(notice_handler handler);
  ~scoped_notice_handler();
  scoped_notice_handler(const scoped_notice_handler&) = delete;
  scoped_notice_handler& operator=(const scoped_notice_handler&) = delete;

 private:
  notice_handler handler_;
  scoped_notice_handler* outer_;
};

}  // namespace symdyn
