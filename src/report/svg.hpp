// A small SVG writer for the pictures of the report page, and the escaping of
// outside text (file names, labels) put into HTML or SVG.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace symdyn::report {

// `text` safe as HTML or SVG text and attribute value: & < > " ' become
// entities, and bytes that are not valid UTF-8, as well as control characters
// other than tab and newline, become U+FFFD, so any file name or label gives a
// well-formed page.
std::string escape(std::string_view text);

// A coordinate or length: fixed notation with at most one decimal, no "-0",
// and 0 for a value that is not finite.
std::string coord(double x);

// A number as shown to a reader: the stream's default format (six significant
// digits), "undefined" for NaN.
std::string number(double x);

// One attribute; the value is escaped when written.
using attribute = std::pair<std::string_view, std::string>;
using attributes = std::vector<attribute>;

// Builds one <svg> element. Every element opened is closed: close() ends the
// innermost one and finish() closes whatever is still open, so the markup is
// always well-formed.
class svg_writer {
 public:
  // The picture's size in pixels; `title` becomes its accessible name.
  svg_writer(double width, double height, std::string_view title);

  void open(std::string_view tag, const attributes& attrs = {});
  void close();
  // An element without children: <tag .../>.
  void leaf(std::string_view tag, const attributes& attrs);
  // <tag ...>content</tag> with `content` escaped.
  void element(std::string_view tag, const attributes& attrs, std::string_view content);

  void line(double x1, double y1, double x2, double y2, const attributes& style);
  void rect(double x, double y, double w, double h, const attributes& style);
  void text(double x, double y, std::string_view content, const attributes& style = {});

  // Closes the open elements and returns the markup.
  std::string finish();

 private:
  void write_attributes(const attributes& attrs);

  std::string out_;
  std::vector<std::string> open_;
};

}  // namespace symdyn::report
