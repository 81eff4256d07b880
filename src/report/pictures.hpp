// The three pictures the report page draws for one candidate: sampled series
// with the cut lines, the distance matrix as a heat map, and the 2-D embedding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace symdyn::report {

using series_list = std::vector<std::vector<double>>;
using distance_matrix = std::map<unsigned, std::map<unsigned, double>>;

// Bounds that keep a page of a large run small: what is drawn beyond them is
// sampled or averaged, and the legend says so.
constexpr std::size_t max_labels_drawn = 6;  // series panels
constexpr std::size_t series_per_label = 3;  // series per panel
// A longer series is drawn by the smallest and largest value of each of this
// many stretches, about one per pixel of the plot.
constexpr std::size_t max_series_stretches = 300;
constexpr std::size_t max_heat_cells = 64;  // heat-map cells per side
constexpr std::size_t max_embedded = 300;   // series placed by the embedding

// An SVG picture and the plain-text legend that says how to read it.
struct picture {
  std::string svg;
  std::string legend;
};

// A candidate's scoring sample: the dataset position and label of each
// matrix row.
struct sample_rows {
  std::vector<std::uint32_t> positions;
  std::vector<std::int32_t> labels;
};

// A few sampled series per label (panels of up to `series_per_label`, at most
// `max_labels_drawn` labels spread over those in the sample), taken from
// `prepared` (the whole dataset as prepared for the candidate), with a dashed
// line at every cut.
picture series_picture(const series_list& prepared, const sample_rows& sample, const std::vector<double>& cuts);

// The matrix of the sample, rows and columns ordered by label (sample order
// within a label), colour from dark (small) to yellow (large), lines between
// label groups; above `max_heat_cells` rows, blocks of rows are averaged.
picture heat_map_picture(const distance_matrix& matrix, const sample_rows& sample);

// The sampled series placed by the first two dimensions of Sippl_embed on the
// matrix (at most `max_embedded` of them, spread over the label order), one
// colour per label.
picture embedding_picture(const distance_matrix& matrix, const sample_rows& sample);

// Rows ordered by label, then by sample order: the order of the heat map.
std::vector<std::size_t> label_order(const std::vector<std::int32_t>& labels);

// `count` of the items 0 .. n - 1, spread evenly (all of them when n <= count).
std::vector<std::size_t> spread(std::size_t n, std::size_t count);

// The colour of the label at place `rank` among the sample's sorted labels.
std::string label_colour(std::size_t rank);

}  // namespace symdyn::report
