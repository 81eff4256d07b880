// The notice sink: a process-wide handler under a lock, with per-thread scopes
// that take precedence.
#include "util/notice.hpp"

#include <iostream>
#include <memory>
#include <mutex>

namespace symdyn {

namespace {

std::mutex handler_mutex;
std::shared_ptr<const notice_handler> process_handler;
thread_local scoped_notice_handler* innermost = nullptr;
// The handler of each thread's innermost scope, read by emit_notice.
thread_local const notice_handler* scoped_handler = nullptr;

}  // namespace

notice_handler set_notice_handler(notice_handler handler) {
  auto next = handler ? std::make_shared<const notice_handler>(std::move(handler)) : nullptr;
  const std::lock_guard<std::mutex> lock(handler_mutex);
  notice_handler previous = process_handler ? *process_handler : notice_handler();
  process_handler = std::move(next);
  return previous;
}

notice_handler discard_notices() {
  return [](notice_kind, const std::string&) {};
}

void emit_notice(notice_kind kind, const std::string& text) {
  if (scoped_handler != nullptr) {
    if (*scoped_handler) (*scoped_handler)(kind, text);
    return;
  }
  std::shared_ptr<const notice_handler> handler;
  {
    const std::lock_guard<std::mutex> lock(handler_mutex);
    handler = process_handler;
  }
  // The handler runs outside the lock, so it may itself set a handler.
  if (handler) {
    (*handler)(kind, text);
  } else {
    std::cout << text << std::endl;
  }
}

scoped_notice_handler::scoped_notice_handler(notice_handler handler)
    : handler_(std::move(handler)), outer_(innermost) {
  innermost = this;
  scoped_handler = &handler_;
}

scoped_notice_handler::~scoped_notice_handler() {
  innermost = outer_;
  scoped_handler = outer_ != nullptr ? &outer_->handler_ : nullptr;
}

}  // namespace symdyn
