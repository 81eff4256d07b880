// The notice sink: the default writes to std::cout, a process handler and a
// thread's scope take the notices in their turn.
#include "util/notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace symdyn {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks which receiver gets a notice: the innermost scope on the emitting thread, or else the
// process handler, or else standard output. The process handler is shared by all tests, so each
// one keeps what set_notice_handler returns and puts it back at the end. Without that, a handler
// holding references to a finished test's locals would stay installed.
struct recorded {
  notice_kind kind;
  std::string text;
};

TEST(Notice, DefaultWritesEachNoticeAsALineOnStandardOutput) {
  const notice_handler before = set_notice_handler(nullptr);
  CaptureStdout();
  emit_notice(notice_kind::note, "multi-stream Trevane..");
  emit_notice(notice_kind::fallback, "EXCEPTION: aut and pit size mismatch");
  EXPECT_EQ(GetCapturedStdout(), "multi-stream Trevane..\nEXCEPTION: aut and pit size mismatch\n");
  set_notice_handler(before);
}

TEST(Notice, ProcessHandlerTakesNoticesOfEveryThreadAndIsReturnedWhenReplaced) {
  std::vector<recorded> got;
  const notice_handler before =
      set_notice_handler([&got](notice_kind k, const std::string& t) { got.push_back({k, t}); });
  CaptureStdout();
  emit_notice(notice_kind::fallback, "dump");
  // The join comes before `got` is read: the vector has no lock, and joining makes the other
  // thread's push_back visible here.
  std::thread([] { emit_notice(notice_kind::note, "from a thread"); }).join();
  // Nothing is printed, so a handler replaces the default output and does not add to it.
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, notice_kind::fallback);
  EXPECT_EQ(got[0].text, "dump");
  EXPECT_EQ(got[1].text, "from a thread");
  // Replacing hands back the handler in place, which still records.
  const notice_handler mine = set_notice_handler(before);
  ASSERT_TRUE(mine);
  mine(notice_kind::note, "again");
  EXPECT_EQ(got.size(), 3u);
}

TEST(Notice, ScopeOverridesTheProcessHandlerOnItsThreadOnlyAndNests) {
  std::vector<std::string> process, outer;
  const notice_handler before =
      set_notice_handler([&process](notice_kind, const std::string& t) { process.push_back(t); });
  {
    const scoped_notice_handler a([&outer](notice_kind, const std::string& t) { outer.push_back(t); });
    emit_notice(notice_kind::note, "1");
    {
      // The inner scope swallows the notice; it is passed on neither to `outer` nor to `process`.
      // When the scope ends, `outer` receives again, hence "1", "2".
      const scoped_notice_handler silent(discard_notices());
      emit_notice(notice_kind::note, "dropped");
    }
    emit_notice(notice_kind::note, "2");
    // Another thread has no scope: the process's handler takes its notice.
    std::thread([] { emit_notice(notice_kind::note, "other thread"); }).join();
  }
  emit_notice(notice_kind::note, "3");
  set_notice_handler(before);
  EXPECT_EQ(outer, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(process, (std::vector<std::string>{"other thread", "3"}));
}

}  // namespace
}  // namespace symdyn
