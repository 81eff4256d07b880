// Drawing PFSA models as Graphviz state diagrams: the settings, the DOT file
// written with write_graphviz, and running the layout program.
#include "pfsa/render.hpp"

#include <boost/graph/adjacency_list.hpp>
// GCC reports Boost's edge iterator inside write_graphviz as maybe
// uninitialized; it is set before every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/graphviz.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <locale>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pfsa/flat_chain.hpp"
#include "util/config.hpp"

extern char** environ;

namespace symdyn {

std::string file_argument(const std::string& name) { return !name.empty() && name[0] == '-' ? "./" + name : name; }

layout_status run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Standard input from /dev/null: the program can never wait on a terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {layout_status::not_started, rc};

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // The status cannot be collected (for instance SIGCHLD is ignored).
    if (errno != EINTR) return {layout_status::exited, -1};
  }
  if (WIFEXITED(status)) return {layout_status::exited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {layout_status::signalled, WTERMSIG(status)};
  return {layout_status::exited, -1};
}

}  // namespace symdyn

namespace {

// The three kinds of drawing: the three-argument drawGraph, the other
// drawGraph forms, and drawGraphX with its probability boxes.
enum class form { captioned, plain, boxes };

// The settings keys with their defaults for drawGraph and for drawGraphX
// (nullptr: not used by drawGraph).
struct setting_key {
  const char* key;
  const char* graph_default;
  const char* boxes_default;
};

constexpr setting_key setting_keys[] = {
    {"GRAPH_SIZE", "40,25", "40,25"},
    {"RANKDIR", "TD", "TD"},
    {"DPI", "96", "96"},
    {"BGCOLOR", "transparent", "transparent"},
    {"LABEL_COLOR", "black", "black"},
    {"NODESTYLE", "filled", "filled"},
    {"NODECOLOR", "powderblue", "black"},
    {"NODE_FILLCOLOR", "mintcream", "papayawhip"},
    {"NODE_FONTCOLOR", "black", "black"},
    {"NODE_FONTWEIGHT", "bold", "bold"},
    {"NODEFONTSIZE", "16", "16"},
    {"NODE_FONTNAME", "courier", "Helvetica"},
    {"EDGE_WEIGHT", "20", "16"},
    {"EDGE_FONTCOLOR", "midnightblue", "midnightblue"},
    {"EDEGE_FONTWEIGHT", "bold", "bold"},
    {"EDGE_STYLE", "solid", "solid"},
    {"EDGE_FONTNAME", "courier", "Helvetica"},
    {"EDGE_COLOR", "slateblue1", "darkslategray4"},
    {"EDGE_PENWIDTH", "1", "1"},
    {"ARROW_SIZE", "1", "1"},
    {"GRAPH_TYPE", "png", "png"},
    {"DOT_PROG", "dot", "dot"},
    {"TAGLINK_COLOR", nullptr, "black"},
    {"TAGBORDER_COLOR", nullptr, "black"},
    {"TAGFILL_COLOR", nullptr, "whitesmoke"},
};

// The defaults of `f`, each overridden by the settings file where it holds
// the key. The forms with a fixed transparent background read neither
// "BGCOLOR" nor "LABEL_COLOR".
std::map<std::string, std::string> read_settings(const std::string& path, form f, const std::string& type_default) {
  const CONFIG config(path);
  std::map<std::string, std::string> s;
  for (const setting_key& k : setting_keys) {
    const char* value = f == form::boxes ? k.boxes_default : k.graph_default;
    if (value == nullptr) continue;
    std::string& v = s[k.key] = value;
    const std::string key = k.key;
    if (key == "GRAPH_TYPE" && !type_default.empty()) v = type_default;
    if (f == form::plain && (key == "BGCOLOR" || key == "LABEL_COLOR")) continue;
    config.set(v, key);
  }
  return s;
}

// DOT reads no escape in a quoted string but \" (so a string cannot end in a
// backslash), and Graphviz reads label escapes such as \n; doubling every
// backslash shows the caption as it is and keeps the file valid.
std::string caption_text(const std::string& caption) {
  std::string out;
  for (const char c : caption) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

// A probability with two decimals and a point whatever the locale ("%1.2f"
// in the C locale): the labels of a drawing are the same text everywhere.
std::string two_decimals(double v) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2).ptr;
  return std::string(buf, end);
}

// Whether Graphviz's output type (its part before any ':' renderer) is a
// bitmap. Only a bitmap reads "dpi": in SVG, Graphviz scales the drawing by
// dpi/72 inside a viewBox it leaves at the unscaled size, so a browser shows
// one corner of it (at 600 dpi, an empty box); PDF and PostScript pages grow
// by the same factor. Vector output and the DOT file alone are written
// without it.
bool bitmap_type(const std::string& type) {
  static const char* const bitmaps[] = {"png", "jpg", "jpeg", "jpe", "gif", "bmp", "ico", "tif", "tiff", "webp"};
  const std::string format = type.substr(0, type.find(':'));
  for (const char* b : bitmaps)
    if (format == b) return true;
  return false;
}

std::string state_label(std::size_t i) { return "<q<SUB>" + std::to_string(i) + "</SUB>>"; }

// "symbol(probability)", as "%d(%1.2f)".
std::string edge_label(unsigned s, double p) { return std::to_string(s) + "(" + two_decimals(p) + ")"; }

// The diagram before it is written: vertex label texts and edges with texts.
struct diagram {
  std::vector<std::string> vertices;
  struct edge {
    std::size_t from, to;
    std::string text;
  };
  std::vector<edge> edges;
};

// States 0..S-1 and an edge for every allowed transition (with `thresholded`,
// only those whose probability is at least 0.01); a transition to a state
// outside 0..S-1 is not drawn.
diagram state_diagram(const PFSA::prob_table& pit, const PFSA::trans_table& aut, std::size_t states, unsigned symbols,
                      bool thresholded) {
  diagram d;
  for (std::size_t i = 0; i < states; ++i) d.vertices.push_back(state_label(i));
  for (std::size_t i = 0; i < states; ++i)
    for (unsigned s = 0; s < symbols; ++s) {
      const int t = symdyn::successor(aut, static_cast<int>(i), s, states);
      const double p = symdyn::emission(pit, static_cast<int>(i), s);
      if (t >= 0 && (!thresholded || p >= 0.01)) d.edges.push_back({i, static_cast<std::size_t>(t), edge_label(s, p)});
    }
  return d;
}

// Writes "<base>.dot" and, unless GRAPH_TYPE is "NO_DOT", runs the layout
// program on it.
symdyn::layout_status render(const diagram& d, const std::string& base, std::map<std::string, std::string> s,
                             const std::string& caption, form f) {
  std::map<std::string, std::string> graph_attr, node_attr, edge_attr;
  if (f != form::plain && !caption.empty()) {
    graph_attr["labelloc"] = "b";
    graph_attr["label"] = caption_text(caption);
    graph_attr["fontcolor"] = s["LABEL_COLOR"];
  }
  graph_attr["bgcolor"] = f == form::plain ? "transparent" : s["BGCOLOR"];
  graph_attr["size"] = s["GRAPH_SIZE"];
  graph_attr["rankdir"] = s["RANKDIR"];
  if (bitmap_type(s["GRAPH_TYPE"])) graph_attr["dpi"] = s["DPI"];

  node_attr["shape"] = "circle";
  node_attr["style"] = s["NODESTYLE"];
  node_attr["color"] = s["NODECOLOR"];
  node_attr["fillcolor"] = s["NODE_FILLCOLOR"];
  node_attr["fontcolor"] = s["NODE_FONTCOLOR"];
  node_attr["fontweight"] = s["NODE_FONTWEIGHT"];
  node_attr["fontsize"] = s["NODEFONTSIZE"];
  node_attr["fontname"] = s["NODE_FONTNAME"];

  edge_attr["fontcolor"] = s["EDGE_FONTCOLOR"];
  edge_attr["fontname"] = s["EDGE_FONTNAME"];
  edge_attr["fontweight"] = s["EDEGE_FONTWEIGHT"];
  if (f != form::boxes) edge_attr["fontsize"] = s["NODEFONTSIZE"];
  edge_attr["weight"] = s["EDGE_WEIGHT"];
  edge_attr["style"] = s["EDGE_STYLE"];
  edge_attr["color"] = s["EDGE_COLOR"];
  edge_attr["penwidth"] = s["EDGE_PENWIDTH"];
  edge_attr["arrowsize"] = s["ARROW_SIZE"];

  using graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS,
                                      boost::property<boost::vertex_name_t, std::string>,
                                      boost::property<boost::edge_name_t, std::string>>;
  graph g(d.vertices.size());
  for (std::size_t v = 0; v < d.vertices.size(); ++v) boost::put(boost::vertex_name, g, v, d.vertices[v]);
  for (const auto& e : d.edges) boost::add_edge(e.from, e.to, e.text, g);

  const std::string dot_file = base + ".dot";
  {
    std::ofstream out(dot_file, std::ios::trunc);
    out.imbue(std::locale::classic());
    if (out) {
      const label_writer_html vertex_writer(boost::get(boost::vertex_name, g));
      const auto attributes = boost::make_graph_attributes_writer(graph_attr, node_attr, edge_attr);
      const auto edge_names = boost::get(boost::edge_name, g);
      // Vertex ids as our own digits: Boost writes a numeric id through a
      // stream in the global locale, which would group 1000 as "1.000".
      std::vector<std::string> ids(d.vertices.size());
      for (std::size_t v = 0; v < ids.size(); ++v) ids[v] = std::to_string(v);
      const auto id_map = boost::make_iterator_property_map(ids.begin(), boost::get(boost::vertex_index, g));
      if (f == form::boxes) {
        boost::write_graphviz(out, g, vertex_writer, label_writer_noquotes(edge_names), attributes, id_map);
      } else {
        boost::write_graphviz(out, g, vertex_writer, boost::make_label_writer(edge_names), attributes, id_map);
      }
    }
  }

  const std::string& type = s["GRAPH_TYPE"];
  if (type == "NO_DOT") return {};
  return symdyn::run_program(s["DOT_PROG"], {"-T" + type, symdyn::file_argument(dot_file), "-o",
                                             symdyn::file_argument(base + "." + type)});
}

}  // namespace

symdyn::layout_status PFSA::drawGraph(std::string base, std::string settings, std::string caption) const {
  if (aut.empty()) return {};
  return render(state_diagram(pit, aut, num_states, alphabet_size, true), base,
                read_settings(settings, form::captioned, ""), caption, form::captioned);
}

symdyn::layout_status PFSA::drawGraph() const { return drawGraph(std::string("dot.cfg")); }

symdyn::layout_status PFSA::drawGraph(std::string settings) const {
  return render(state_diagram(pit, aut, num_states, alphabet_size, false), "Inferred_mc",
                read_settings(settings, form::plain, ""), "", form::plain);
}

symdyn::layout_status PFSA::drawGraphX(std::string base, std::string settings, std::string caption) {
  num_states = static_cast<std::uint32_t>(aut.size());
  alphabet_size = symdyn::row0_symbols(aut);
  const std::size_t S = num_states;
  const auto s = read_settings(settings, form::boxes, "");
  diagram d;
  for (std::size_t i = 0; i < S; ++i) d.vertices.push_back(state_label(i));
  // A box vertex's text closes its own quoted label and adds the box's
  // attributes to the vertex's attribute list.
  for (std::size_t j = 0; j < S; ++j) {
    std::string text = "\"[";
    const auto row = pit.find(static_cast<int>(j));
    if (row != pit.end())
      for (std::size_t k = 0; k < row->second.size(); ++k) text += (k ? " " : "") + two_decimals(row->second[k]);
    text += "]\", shape=box,fontcolor=black, fontname=Helvetica, fontsize=14, penwidth=2, fillcolor=" +
            s.at("TAGFILL_COLOR") + ",color=" + s.at("TAGBORDER_COLOR");
    d.vertices.push_back(std::move(text));
  }
  for (std::size_t k = 0; k < S; ++k)
    for (unsigned sym = 0; sym < alphabet_size; ++sym) {
      const int t = symdyn::successor(aut, static_cast<int>(k), sym, S);
      if (t >= 0) d.edges.push_back({k, static_cast<std::size_t>(t), "label=" + std::to_string(sym)});
    }
  for (std::size_t l = 0; l < S; ++l)
    d.edges.push_back({l, S + l, "arrowhead=none, penwidth=3,color=" + s.at("TAGLINK_COLOR")});
  return render(d, base, s, caption, form::boxes);
}

symdyn::layout_status drawGraph(std::map<int, std::map<symbol, int>> aut, std::map<int, std::vector<double>> pit,
                                std::string base, std::string type) {
  return render(state_diagram(pit, aut, aut.size(), symdyn::row0_symbols(aut), false), base,
                read_settings("dot.cfg", form::plain, type), "", form::plain);
}
