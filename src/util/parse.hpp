// Infix-to-postfix conversion of expressions over caller-defined operators,
// handed out one three-address step at a time.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class parse_ {
 public:
  std::string postfix;                    // tokens in evaluation order, each followed by a blank
  std::set<std::string> operators;        // operator tokens, "(" and ")" included
  std::map<std::string, unsigned> arity;  // number of operands of each operator
  std::set<std::string> variables;        // filled by varnames()

  parse_(std::string expr, std::set<std::string> operators, std::map<std::string, unsigned> arity);
  parse_(char* expr, std::set<std::string> operators, std::map<std::string, unsigned> arity);

  // Spaces the expression, attaches signs to numbers and marks unary signs
  // with the left operand __FWN__; a sign after another operator ends the
  // process with the malformed-expression message.
  std::string spc(std::string expr);

  // Spaces the expression and attaches signs to numbers, without the unary check.
  std::string spc(char* expr);

  std::string get() const { return postfix; }

  // The next operation of `postfix_text`: [op, right, left] or [op, operand].
  // Rewrites `postfix_text` with `label` standing for the operation's result;
  // the text becomes empty after the last operation. A text without operator
  // yields an empty vector and becomes empty.
  std::vector<std::string> get(std::string& postfix_text, const std::string& label);

  // Adds every non-operator token of `postfix` to `variables`.
  std::set<std::string>& varnames();

  static void ReplaceStringInPlace(std::string& text, const std::string& from, const std::string& to);

 private:
  std::string space_operators(std::string expr) const;
  static std::string attach_signs(const std::vector<std::string>& tokens);
  void to_postfix(const std::string& spaced);
};

std::ostream& operator<<(std::ostream& out, parse_& p);
