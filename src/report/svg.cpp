// The SVG writer and the escaping of outside text.
#include "report/svg.hpp"

#include <charconv>
#include <cmath>
#include <locale>
#include <cstdio>
#include <sstream>

namespace symdyn::report {

namespace {

// Builds SVG markup by appending to one string, and turns outside text and numbers into forms that
// markup can hold. The shape helpers format their geometry with coord and pass it to leaf or
// element, whose attribute values and text content go through escape. A stack of open tag names
// pairs each closing tag with its opening one. The constructor leaves the root element at the
// bottom of that stack, and finish unwinds it and hands over the string, so finish comes last.
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence starting at text[i], 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  // Plain char may be signed, so bytes are compared as unsigned.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned min_second = 0x80, max_second = 0xBF;
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them may lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min_second = 0xA0;  // no overlong forms
    if (lead == 0xED) max_second = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text would be read past
  // its end.
  if (i + length > text.size()) return 0;
  // Only the second byte has a narrowed range. ED A0 80 fails here because A0 is above 9F, while
  // E2 82 AC passes and gives 3.
  if (byte(i + 1) < min_second || byte(i + 1) > max_second) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  // The loop has no step of its own; each branch advances i by the bytes it consumed.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    switch (c) {
      case '&':
        safe += "&amp;";
        ++i;
        continue;
      case '<':
        safe += "&lt;";
        ++i;
        continue;
      case '>':
        safe += "&gt;";
        ++i;
        continue;
      case '"':
        safe += "&quot;";
        ++i;
        continue;
      case '\'':
        safe += "&#39;";
        ++i;
        continue;
      default:
        break;
    }
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7F) {
      safe += kReplacement;
      ++i;
      continue;
    }
    const std::size_t length = utf8_length(text, i);
    if (length == 0) {
      safe += kReplacement;
      // Skips a single byte, so a good character after a broken one survives: C3 41 becomes U+FFFD
      // followed by "A".
      ++i;
    } else {
      safe.append(text.substr(i, length));
      i += length;
    }
  }
  return safe;
}

std::string coord(double x) {
  if (!std::isfinite(x)) return "0";
  // 12.34 becomes 123.4, then 123, then 12.3.
  const double rounded = std::round(x * 10.0) / 10.0;
  // Catches negative zero too: -0.04 rounds to -0.0, which compares equal to 0.0.
  if (rounded == 0.0) return "0";
  // Point-decimal in every locale: SVG reads nothing else.
  char buffer[400];
  // A whole value drops its decimal, so 12.0 is written "12" and not "12.0".
  const int digits = rounded == std::round(rounded) ? 0 : 1;
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, digits).ptr;
  return std::string(buffer, end);
}

std::string number(double x) {
  if (std::isnan(x)) return "undefined";
  std::ostringstream text;
  // The global locale could bring a decimal comma or digit grouping.
  text.imbue(std::locale::classic());
  text << x;
  return text.str();
}

svg_writer::svg_writer(double width, double height, std::string_view title) {
  open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
               {"width", coord(width)},
               {"height", coord(height)},
               {"viewBox", "0 0 " + coord(width) + " " + coord(height)},
               {"role", "img"}});
  element("title", {}, title);
}

void svg_writer::write_attributes(const attributes& attrs) {
  for (const auto& [name, value] : attrs) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += escape(value);
    out_ += '"';
  }
}

void svg_writer::open(std::string_view tag, const attributes& attrs) {
  out_ += '<';
  out_ += tag;
  write_attributes(attrs);
  out_ += '>';
  // Keeps its own copy of the tag, since the caller's view may be gone by the time close() needs
  // it.
  open_.emplace_back(tag);
}

void svg_writer::close() {
  // A close() with nothing open does nothing.
  if (open_.empty()) return;
  out_ += "</" + open_.back() + ">";
  open_.pop_back();
}

void svg_writer::leaf(std::string_view tag, const attributes& attrs) {
  out_ += '<';
  out_ += tag;
  write_attributes(attrs);
  out_ += "/>";
}

void svg_writer::element(std::string_view tag, const attributes& attrs, std::string_view content) {
  open(tag, attrs);
  out_ += escape(content);
  close();
}

void svg_writer::line(double x1, double y1, double x2, double y2, const attributes& style) {
  attributes attrs{{"x1", coord(x1)}, {"y1", coord(y1)}, {"x2", coord(x2)}, {"y2", coord(y2)}};
  // The style follows the geometry, so it must not repeat x1, y1, x2 or y2: XML forbids the same
  // attribute twice in one element.
  attrs.insert(attrs.end(), style.begin(), style.end());
  leaf("line", attrs);
}

void svg_writer::rect(double x, double y, double w, double h, const attributes& style) {
  attributes attrs{{"x", coord(x)}, {"y", coord(y)}, {"width", coord(w)}, {"height", coord(h)}};
  attrs.insert(attrs.end(), style.begin(), style.end());
  leaf("rect", attrs);
}

void svg_writer::text(double x, double y, std::string_view content, const attributes& style) {
  attributes attrs{{"x", coord(x)}, {"y", coord(y)}};
  attrs.insert(attrs.end(), style.begin(), style.end());
  element("text", attrs, content);
}

std::string svg_writer::finish() {
  while (!open_.empty()) close();
  return std::move(out_);
}

}  // namespace symdyn::report
