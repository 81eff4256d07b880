// Graphviz drawing of PFSA models: the label writers that plug into
// write_graphviz, and running the layout program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pfsa/pfsa.hpp"

// Writes a vertex's label text unquoted, "[label=" text "]", so that an
// HTML-like label such as <q<SUB>0</SUB>> reaches Graphviz as it is. `Name`
// is a property map from vertex to text.
template <class Name>
class label_writer_html {
 public:
  explicit label_writer_html(Name name) : name_(name) {}
  template <class Vertex>
  void operator()(std::ostream& out, const Vertex& v) const {
    out << "[label=" << get(name_, v) << "]";
  }

 private:
  Name name_;
};

// Writes an edge's text unquoted between "[" and "]": the text is the edge's
// attribute list itself. `Name` is a property map from edge to text.
template <class Name>
class label_writer_noquotes {
 public:
  explicit label_writer_noquotes(Name name) : name_(name) {}
  template <class Edge>
  void operator()(std::ostream& out, const Edge& e) const {
    out << "[" << get(name_, e) << "]";
  }

 private:
  Name name_;
};

namespace symdyn {

// Runs `program` (looked up in PATH when it holds no "/") with `args` as its
// separate argument words, no command interpreter involved, standard input
// from /dev/null, and waits for it.
layout_status run_program(const std::string& program, const std::vector<std::string>& args);

// A file name as an argument word for the layout program: a name beginning
// with "-" is passed as "./" + name so that it is never read as an option.
std::string file_argument(const std::string& name);

}  // namespace symdyn
