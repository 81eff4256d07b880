// The HTML of the report page.
#include "report/page.hpp"

#include <algorithm>
#include <cmath>

#include "report/svg.hpp"

namespace symdyn::report {

namespace {

// The style sheet holds no '<', '>' or '&', so the page stays well-formed XML.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 24px; color: #222222; max-width: 1500px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 18px; margin-top: 28px; border-bottom: 1px solid #dddddd; }
h3 { font-size: 16px; margin-bottom: 4px; }
table { border-collapse: collapse; font-size: 13px; }
th, td { padding: 3px 8px; text-align: left; border-bottom: 1px solid #eeeeee; vertical-align: top; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
table.ranked tr.written td { background: #eef5ea; }
table.ranked tr.dropped td { color: #777777; font-style: italic; }
td.name, td.cuts { font-family: monospace; overflow-wrap: anywhere; }
.pictures { display: flex; flex-wrap: wrap; gap: 18px; align-items: flex-start; }
figure { margin: 0; width: min-content; }
figcaption { font-size: 12px; color: #444444; margin-top: 4px; }
svg { font-family: sans-serif; font-size: 11px; display: block; }
svg text { fill: #333333; }
p.note { font-size: 13px; color: #444444; }
)";

// Joins the first max_cuts_listed cuts with single spaces and gives the full count when some are
// left out: 15 cuts become twelve numbers followed by " ... (15 in all)". An empty list gives an
// empty string.
std::string cut_list(const std::vector<double>& cuts) {
  std::string text;
  for (std::size_t k = 0; k < cuts.size() && k < max_cuts_listed; ++k) {
    if (k > 0) text += ' ';
    text += number(cuts[k]);
  }
  if (cuts.size() > max_cuts_listed) text += " ... (" + std::to_string(cuts.size()) + " in all)";
  return text;
}

// The text is escaped here, so callers pass it plain. cls goes into the attribute as it is and
// must be a bare class name; null leaves the attribute out.
void cell(std::ostream& out, const std::string& text, const char* cls = nullptr) {
  out << "<td" << (cls ? std::string(" class=\"") + cls + "\"" : std::string()) << ">" << escape(text) << "</td>";
}

void write_facts(std::ostream& out, const report_data& data) {
  out << "<h2>Run</h2>\n<table class=\"facts\">\n";
  // Escapes both the name and the value, so dataset paths and option values can be handed over
  // unescaped.
  const auto fact = [&](const std::string& name, const std::string& value) {
    out << "<tr><th>" << escape(name) << "</th><td>" << escape(value) << "</td></tr>\n";
  };
  fact("dataset", data.dataset);
  fact("kind", data.kind);
  fact("series", std::to_string(data.series_count));
  fact("labels", std::to_string(data.label_count));
  for (const auto& [option, value] : data.options) fact(option, value);
  fact("seed", data.seed);
  // Rounds to hundredths of a second: 12.3456 becomes 1234.56, then 1235, then 12.35.
  fact("run time", number(std::round(data.seconds * 100.0) / 100.0) + " s");
  out << "</table>\n";
}

// Relies on data.rows being ranked best first: row 0 is taken as the best and row 1 as the
// runner-up, without a search.
void write_summary(std::ostream& out, const report_data& data) {
  if (data.rows.empty()) {
    out << "<p>No valid partition was found: every candidate missed a symbol in some series.</p>\n";
    return;
  }
  const candidate_row& best = data.rows.front();
  out << "<p>Best partition: <code>" << escape(best.name)
      << "</code>, ratio sae / discr = " << escape(number(best.ratio)) << ".";
  if (data.rows.size() > 1) {
    const double next = data.rows[1].ratio;
    out << " The runner-up has ratio " << escape(number(next));
    // The percentage divides by the best ratio, so it is left out when that is zero or negative,
    // or when either ratio is infinite or NaN. The runner-up's ratio itself is still printed.
    if (std::isfinite(next) && std::isfinite(best.ratio) && best.ratio > 0) {
      // Scaling by 1000 and dividing by 10 after rounding keeps one decimal: a best of 0.8 and a
      // next of 0.9 give 125, printed as 12.5%.
      out << ", " << escape(number(std::round(1000.0 * (next - best.ratio) / best.ratio) / 10.0)) << "% above the best";
    }
    out << ".";
  }
  out << " The smaller the ratio, the closer series of one label are to each other compared with series of "
         "different labels.</p>\n";
}

void write_table(std::ostream& out, const report_data& data) {
  std::size_t written = 0, dropped = 0;
  bool estimated = false;
  // A pass over all rows comes first, because the note above the table needs the totals before any
  // row is written. The totals also cover rows beyond max_table_rows. A single estimated row is
  // enough to switch the note to the wording for an estimated ranking.
  for (const auto& row : data.rows) {
    written += row.written ? 1 : 0;
    dropped += row.basis.dropped ? 1 : 0;
    estimated = estimated || row.basis.estimated;
  }
  out << "<h2>Candidates</h2>\n<p class=\"note\">" << data.rows.size()
      << " valid candidates, smallest ratio first; the " << written
      << " written to valid_parameter are marked and shaded.";
  if (estimated) {
    out << " The ranking is estimated: each ratio from pairs of series drawn at random, with the interval it "
           "lies in at the run's confidence";
    if (dropped > 0) out << "; the " << dropped << " ruled out of the best are listed after the others in italics";
    out << ".";
  } else if (dropped > 0) {
    out << " The race dropped " << dropped
        << " of them once a confidence bound ruled them out of the best: listed after the others in italics, "
           "their numbers are estimates from the rows scored (the ratio with its bounds).";
  }
  out << "</p>\n";
  out << "<table class=\"ranked\">\n<thead><tr><th>rank</th><th>id</th><th>name</th><th>preparation</th>"
         "<th>alphabet</th><th>cut points</th><th>sae</th><th>discr</th><th>ratio</th><th>written</th></tr>"
         "</thead>\n<tbody>\n";
  const std::size_t listed = std::min(data.rows.size(), max_table_rows);
  for (std::size_t r = 0; r < listed; ++r) {
    const candidate_row& row = data.rows[r];
    // A row that is both written and dropped gets the "written" style, since that test comes
    // first.
    out << (row.written ? "<tr class=\"written\">" : row.basis.dropped ? "<tr class=\"dropped\">" : "<tr>");
    cell(out, std::to_string(r + 1), "num");
    cell(out, std::to_string(row.id), "num");
    cell(out, row.name, "name");
    cell(out, row.preparation);
    // The cuts split the value range into one more piece than there are cuts: 3 cuts make an
    // alphabet of 4 symbols.
    cell(out, std::to_string(row.cuts.size() + 1), "num");
    cell(out, cut_list(row.cuts), "cuts");
    cell(out, number(row.sae), "num");
    cell(out, number(row.discr), "num");
    // Three forms of the last two cells: estimated rows show the ratio with its interval and the
    // pairs scored, dropped rows of an exact run show their bounds and how far they got, and the
    // rest show the plain ratio. The estimated test must come first, because an estimated row can
    // be dropped too and then needs the pair wording.
    if (row.basis.estimated) {
      cell(out, "~" + number(row.ratio) + " [" + number(row.basis.low) + ", " + number(row.basis.high) + "]", "num");
      const std::string pairs = std::to_string(row.basis.pairs_scored) + " of " + std::to_string(row.basis.pairs_all) + " pairs";
      cell(out, row.written ? "\xE2\x9C\x93 (" + pairs + ")" : row.basis.dropped ? "out of the best after " + pairs : pairs);
    } else if (row.basis.dropped) {
      cell(out, "~" + number(row.ratio) + " [" + number(row.basis.low) + ", " + number(row.basis.high) + "]", "num");
      cell(out,
           row.basis.rows_scored == 0 && row.basis.pairs_all > 0
               ? "dropped after " + std::to_string(row.basis.pairs_scored) + " of " + std::to_string(row.basis.pairs_all) + " pairs"
               : "dropped after " + std::to_string(row.basis.rows_scored) + " of " + std::to_string(row.basis.rows) + " rows");
    } else {
      cell(out, number(row.ratio), "num");
      cell(out, row.written ? "\xE2\x9C\x93" : "");
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table>\n";
  if (listed < data.rows.size()) {
    out << "<p class=\"note\">The " << data.rows.size() - listed
        << " candidates ranked below these are not listed here.</p>\n";
  }
}

// The SVG is markup and goes in unescaped, so p.svg must already be well formed; the legend is
// plain text and is escaped. cls is written as it is, as in cell.
void write_figure(std::ostream& out, const picture& p, const char* cls) {
  out << "<figure class=\"" << cls << "\">" << p.svg << "<figcaption>" << escape(p.legend)
      << "</figcaption></figure>\n";
}

void write_candidate(std::ostream& out, const report_data& data, const shown_candidate& shown) {
  // shown.rank counts from 0 and indexes data.rows, while the page prints it plus one, so rank 0
  // gets the id "rank-1". A rank beyond the rows makes at() throw std::out_of_range, after part of
  // the page may already have been written.
  const candidate_row& row = data.rows.at(shown.rank);
  out << "<section class=\"candidate\" id=\"rank-" << shown.rank + 1 << "\">\n<h3>" << shown.rank + 1 << ". <code>"
      << escape(row.name) << "</code></h3>\n<p class=\"note\">" << escape(row.preparation) << "; "
      << row.cuts.size() + 1 << " symbols; sae " << escape(number(row.sae)) << ", discr " << escape(number(row.discr))
      << ", ratio " << escape(number(row.ratio));
  if (row.basis.estimated) {
    // An estimated ranking scores sampled pairs only: there is no matrix to draw.
    out << " in [" << escape(number(row.basis.low)) << ", " << escape(number(row.basis.high)) << "] (estimated from "
        << row.basis.pairs_scored << " of " << row.basis.pairs_all << " pairs; no distance matrix)";
  }
  out << ".</p>\n<div class=\"pictures\">\n";
  // Gives the reference below something to bind to when shown.prepared is out of range, without
  // copying a dataset. With this empty list series_picture draws its "no series in the sample"
  // text.
  static const series_list none;
  const series_list& prepared = shown.prepared < data.prepared.size() ? data.prepared[shown.prepared] : none;
  write_figure(out, series_picture(prepared, shown.sample, row.cuts), "series");
  // Both pictures read shown.matrix, which an estimated ranking does not fill; the series picture
  // needs just the sample and the cuts.
  if (!row.basis.estimated) {
    write_figure(out, heat_map_picture(shown.matrix, shown.sample), "heat-map");
    write_figure(out, embedding_picture(shown.matrix, shown.sample), "embedding");
  }
  out << "</div>\n</section>\n";
}

}  // namespace

// The text is a string literal with static lifetime, so callers keep the pointer freely and must
// not release it.
const char* page_style() { return kStyle; }

// Writes straight to the stream in page order: summary, run facts, drawn candidates, full table.
// The policy in the head blocks every load but permits inline styles, which the embedded style
// sheet needs; moving the styles to a linked file would leave the page unstyled. kStyle is written
// unescaped, which its lack of markup characters allows.
void write_report(std::ostream& out, const report_data& data) {
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\"/>\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      << "<title>symdyn-quantize report: " << escape(data.dataset) << "</title>\n<style>" << kStyle
      << "</style>\n</head>\n<body>\n<h1>symdyn-quantize report</h1>\n";
  write_summary(out, data);
  write_facts(out, data);
  // Without drawn candidates the whole section goes, heading included, and the table follows the
  // run facts.
  if (!data.shown.empty()) {
    out << "<h2>The best "
        << (data.shown.size() == 1 ? std::string("candidate") : std::to_string(data.shown.size()) + " candidates")
        << "</h2>\n";
    for (const auto& shown : data.shown) write_candidate(out, data, shown);
  }
  write_table(out, data);
  out << "</body>\n</html>\n";
}

}  // namespace symdyn::report
