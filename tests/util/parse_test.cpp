// Spacing, postfix conversion and step-wise hand-out of expressions.
#include "util/parse.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Checks how parse_ turns an infix expression into postfix text and how a caller then works
// through that text. The conversion happens in the constructor, and get() returns the result. Each
// get(text, name) cuts the first operation out of the caller's string, puts name in its place and
// returns the operator with its operands, so the caller repeats it on the same string until that
// is empty.
const std::set<std::string> kOps{"(", ")", "+", "-", "*"};
const std::map<std::string, unsigned> kArity{{"+", 2}, {"-", 2}, {"*", 2}};

TEST(Parse, SpacingAndPostfix) {
  struct Case {
    const char* expr;
    const char* spaced;
    const char* postfix;
  };
  // A sign without a left operand gets __FWN__ as one, so that "-" still has the two operands
  // kArity asks for.
  const Case cases[] = {
      {"(a+b)*c", "( a + b ) * c ", "a b + c * "},
      {"x*-2", "x * -2 ", "x -2 * "},
      {"(-x)", "(  __FWN__ - x ) ", "__FWN__ x - "},
      {"2", "2 ", "2 "},
      {"a * b + c", "a * b + c ", "a b c + * "},  // no precedence: groups from the right
      {"a - 3", "a -3 ", "a -3 "},                // the sign sticks to the number
      {"-x", " __FWN__ - x ", "__FWN__ x - "},    // a leading sign is unary
      {"", "", ""},
  };
  for (const auto& c : cases) {
    parse_ p(std::string(c.expr), kOps, kArity);
    EXPECT_EQ(p.spc(std::string(c.expr)), c.spaced) << c.expr;
    EXPECT_EQ(p.get(), c.postfix) << c.expr;
    std::ostringstream out;
    out << p;
    EXPECT_EQ(out.str(), c.postfix) << c.expr;
  }
}

TEST(Parse, CharVersionSkipsTheUnaryCheck) {
  // A char array selects the other overload. The std::string version ends the process on this same
  // text.
  char expr[] = "a*-x";
  parse_ p(expr, kOps, kArity);
  char again[] = "a*-x";
  EXPECT_EQ(p.spc(again), "a * - x");
  EXPECT_EQ(p.get(), "a x - * ");
}

TEST(Parse, HandsOutOperationsInOrder) {
  parse_ p(std::string("(a+b)*c"), kOps, kArity);
  std::string text = p.get();
  // Operands come back last first: "a b +" gives "+", "b", "a". The extra blank left behind does
  // no harm to the next call, and the last operation empties the text without writing "t2".
  EXPECT_EQ(p.get(text, "t1"), (std::vector<std::string>{"+", "b", "a"}));
  EXPECT_EQ(text, "t1  c * ");
  EXPECT_EQ(p.get(text, "t2"), (std::vector<std::string>{"*", "c", "t1"}));
  EXPECT_EQ(text, "");
}

TEST(Parse, OneOperandOperator) {
  parse_ p(std::string("neg(a)"), {"(", ")", "neg"}, {{"neg", 1}});
  std::string text = p.get();
  EXPECT_EQ(text, "a neg ");
  EXPECT_EQ(p.get(text, "t"), (std::vector<std::string>{"neg", "a"}));
  EXPECT_EQ(text, "");
}

TEST(Parse, TextWithoutOperatorEndsTheEvaluation) {
  parse_ p(std::string("2"), kOps, kArity);
  std::string text = p.get();
  // An empty result together with an emptied text lets a loop over the operations stop.
  EXPECT_TRUE(p.get(text, "t").empty());
  EXPECT_EQ(text, "");
}

TEST(Parse, VariableNames) {
  parse_ p(std::string("(x+-2)*(y+x)"), kOps, kArity);
  // The "-" of -2 is an operator token and is blanked out, leaving 2.
  EXPECT_EQ(p.varnames(), (std::set<std::string>{"2", "x", "y"}));
  parse_ q(std::string("2"), kOps, kArity);
  EXPECT_EQ(q.varnames(), (std::set<std::string>{"2"}));
}

TEST(Parse, UnmatchedClosingParenthesisIsReportedAndDropped) {
  testing::internal::CaptureStdout();
  parse_ p(std::string("a+b)*c"), kOps, kArity);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: mismatched paran\n");
  EXPECT_EQ(p.get(), "a b + c * ");  // the "+" is moved out before the stack runs empty
}

TEST(ParseDeathTest, MalformedExpressionsEndTheProcess) {
  // EXPECT_EXIT runs the statement in a child process, so `p` can be used again afterwards.
  EXPECT_EXIT(parse_(std::string("a*-x"), kOps, kArity), testing::ExitedWithCode(0), "");
  parse_ p(std::string("a+b"), kOps, kArity);
  std::string lone = "a + ";
  EXPECT_EXIT(p.get(lone, "t"), testing::ExitedWithCode(0), "");
  // "(" is a token in kOps but has no operand count in kArity.
  std::string unknown = "a b ( ";
  EXPECT_EXIT(p.get(unknown, "t"), testing::ExitedWithCode(0), "");
}

}  // namespace
