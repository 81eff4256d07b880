// symdyn.Monitor: the condition monitor of the library over numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/channels.hpp"
#include "monitor/fit.hpp"
#include "monitor/monitor_file.hpp"
#include "monitor/settings_check.hpp"

#include "conversions.hpp"

namespace symdyn_python {

namespace {

// One completed window as numpy sees it: fields end, score, alarm, the
// combined score's standardized terms and the term that set the score.
struct window_record {
  // The order of these fields is the order records() fills them in, by position, so a field added
  // or moved here must be moved there and in the dtype registration of register_monitor as well.
  std::int64_t end;
  double score;
  bool alarm;
  double dynamics;
  double lags;
  double level;
  double spread;
  // An index into the four terms above, counted from 0 for dynamics to 3 for spread. A negative
  // number means that no single term set the score, which explanation_dict turns into None.
  std::int8_t fired;
};

// The object behind Python's Monitor: the running monitor plus one count kept on this side. The
// library is not handed the skipped values, so it cannot count them, and reset has to clear both
// members together.
struct monitor_handle {
  symdyn::monitor live;
  std::uint64_t skipped = 0;  // values update passed over with on_bad="skip"
};

// A 1-D array of reals from a numeric array-like (NaN and infinities are
// passed on: the monitor names them).
doubles values_argument(const py::handle& obj, const std::string& argument) {
  // The argument's name travels with the value so that a refusal names what the caller wrote, be
  // it "values", "scores" or "series[2]".
  doubles a = real_array(obj, argument);
  // Only the number of dimensions is checked. A 1-D array of length 0 passes, so an empty chunk is
  // a valid update, and a caller that needs at least one value has to ask for it itself, as
  // calibrate_threshold does.
  if (a.ndim() != 1) bad_value(argument, "expected a 1-D array, got " + std::to_string(a.ndim()) + " dimensions");
  return a;
}

// Copies the library's results into a numpy structured array that owns its memory. With no
// completed window the result has length 0 but the same fields, so w["alarm"] works on it without
// a special case. The dtype must have been registered by register_monitor before the first call.
py::array_t<window_record> records(const std::vector<symdyn::window_result>& windows) {
  py::array_t<window_record> out(static_cast<py::ssize_t>(windows.size()));
  auto* p = out.mutable_data();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    // terms is read by position: 0 dynamics, 1 lags, 2 level, 3 spread. The casts are written out
    // because braces refuse a narrowing conversion, such as one from an unsigned size to a signed
    // 64-bit integer.
    p[i] = window_record{static_cast<std::int64_t>(w.end), w.score, w.alarm,     w.terms[0],
                         w.terms[1],                       w.terms[2], w.terms[3], static_cast<std::int8_t>(w.fired)};
  }
  return out;
}

// One series (a 1-D array) or several (a 2-D array, one per row, or a
// sequence of 1-D arrays).
std::vector<std::vector<double>> series_argument(const py::object& series) {
  std::vector<std::vector<double>> out;
  // Each series is copied out of numpy into a plain vector. This lets fit give up the interpreter
  // lock while the library works, since no Python object is touched during that time.
  auto one = [&](const py::handle& item, const std::string& name) {
    const doubles a = values_argument(item, name);
    out.emplace_back(a.data(), a.data() + a.size());
  };
  // Arrays are settled before the sequence test below, because there the number of dimensions
  // alone decides. Two dimensions mean one series per row; any other shape goes to
  // values_argument, which accepts one dimension and refuses the rest in the name of "series".
  if (py::isinstance<py::array>(series)) {
    const py::array a = series.cast<py::array>();
    if (a.ndim() == 2) {
      // Rows are taken by Python indexing, so an array with unusual strides needs no care here.
      // The third row is reported as "series[2]" if it is refused, and a table without rows gives
      // an empty list of series.
      for (py::ssize_t r = 0; r < a.shape(0); ++r) one(series[py::int_(r)], "series[" + std::to_string(r) + "]");
      return out;
    }
    one(series, "series");
    return out;
  }
  // A str is a sequence to Python as well and would otherwise be taken apart into characters, so
  // it is refused by name together with things that are not sequences, such as a set or a
  // generator.
  if (py::isinstance<py::str>(series) || !py::isinstance<py::sequence>(series)) {
    throw py::type_error("series: expected a 1-D array (one series), a 2-D array or a sequence of 1-D arrays");
  }
  const py::sequence seq = series.cast<py::sequence>();
  // The first item alone decides between one series and several: [1.0, 2.0] is one series of two
  // values, [[1.0, 2.0], [3.0]] is two series. The length is tested first because seq[0] fails on
  // an empty sequence; an empty list therefore counts as one series without values.
  const bool nested = py::len(seq) > 0 && (py::isinstance<py::array>(seq[0]) ||
                                           (py::isinstance<py::sequence>(seq[0]) && !py::isinstance<py::str>(seq[0])));
  if (!nested) {
    one(series, "series");
    return out;
  }
  std::size_t i = 0;
  // Each item goes through the same conversion under its own index, so series of different lengths
  // are fine and an unsuitable item is refused by its position.
  for (const auto& item : seq) one(item, "series[" + std::to_string(i++) + "]");
  return out;
}

// Turns what the caller gave as partition into a recipe: a Partition is taken as it is, a name is
// parsed, and any other object is asked for its own partition attribute. None is not accepted
// here; fit tests for it before calling.
symdyn::partition_recipe recipe_argument(const py::object& partition) {
  if (py::isinstance<symdyn::partition_recipe>(partition)) return partition.cast<symdyn::partition_recipe>();
  // This test must stay ahead of the attribute test below, because every Python str has a method
  // called partition and would be mistaken for an object that carries one.
  if (py::isinstance<py::str>(partition)) {
    try {
      return symdyn::partition_recipe::parse(partition.cast<std::string>());
    } catch (const symdyn::recipe_parse_error& e) {
      bad_value("partition", e.what());
    }
  }
  // Recursion lets a caller pass an object that holds a partition. A Monitor is one of these,
  // since register_monitor gives it a partition property, so a new fit can take over the partition
  // of an earlier one.
  if (py::hasattr(partition, "partition")) return recipe_argument(partition.attr("partition"));
  throw py::type_error("partition: expected None, a symdyn.Partition or a candidate name");
}

// The warning category of the monitor's notes (symdyn.MonitorWarning) and the
// error of a chunk whose bad value ends the reading (symdyn.MonitorValueError).
py::object monitor_warning;
// Both objects are empty until register_monitor creates the classes and stores them here. The
// functions below use them without a test, so registration has to come before any call to fit or
// update.
py::object monitor_value_error;

// Joins the library's refusal to the Python side: the error knows which setting it is about, and
// that becomes the argument name in the message. Being noreturn, it lets the callers' catch blocks
// end without a return value.
[[noreturn]] void bad_setting(const symdyn::setting_error& e) { bad_value(symdyn::setting_name(e.which), e.what()); }

// The value as Python prints it. The checks get this text next to the converted number, so a
// message can show what the caller wrote even where the number had to be clamped.
std::string text_of(const py::handle& v) { return py::str(v).cast<std::string>(); }

// A whole-number setting from any integer (numpy's too); bool and other types
// are a TypeError, a value out of range the library's refusal.
long long whole_setting(const py::handle& v, symdyn::monitor_setting which) {
  const std::string name = symdyn::setting_name(which);
  // bool is a subclass of int in Python and would pass the index test, so True is turned away
  // first. PyIndex_Check holds for objects with __index__, such as numpy integers, and not for
  // floats, so 200.0 is a TypeError and is not silently converted.
  if (py::isinstance<py::bool_>(v) || !PyIndex_Check(v.ptr())) {
    bad_type(name, "expected an integer, got " + std::string(Py_TYPE(v.ptr())->tp_name));
  }
  // PyNumber_Index hands over a new reference, which steal takes without counting it twice. A null
  // result means that the object's own __index__ raised, and that Python error is passed on
  // unchanged.
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // On overflow the call returns -1 and sets the flag to +1 or -1 without raising. Clamping puts
  // the number back on the right side for the range check: 10**30 becomes LLONG_MAX and is judged
  // as too large, where the bare -1 would be judged as negative. The message still has the
  // original digits from text_of.
  if (overflow != 0) x = overflow > 0 ? LLONG_MAX : LLONG_MIN;
  try {
    symdyn::check_whole_setting(which, x, text_of(v));
  } catch (const symdyn::setting_error& e) {
    bad_setting(e);
  }
  // The range check has to come before this return, because the callers cast the result to
  // unsigned types, where a negative number would turn into a huge one.
  return x;
}

double real_setting(const py::handle& v, symdyn::monitor_setting which) {
  const std::string name = symdyn::setting_name(which);
  // Integers and numpy scalars pass, since they convert to float. A complex number also counts as
  // a number to PyNumber_Check, so it needs a test of its own to be refused as a wrong type here.
  if (py::isinstance<py::bool_>(v) || py::isinstance<py::str>(v) || !PyNumber_Check(v.ptr()) ||
      PyComplex_Check(v.ptr())) {
    bad_type(name, "expected a real number, got " + std::string(Py_TYPE(v.ptr())->tp_name));
  }
  const double x = PyFloat_AsDouble(v.ptr());
  // -1.0 is both a legal result and the error mark of PyFloat_AsDouble, so only the pending
  // exception tells them apart. A setting given as -1 passes this line and is left to the range
  // check below.
  if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  try {
    symdyn::check_real_setting(which, x, text_of(v));
  } catch (const symdyn::setting_error& e) {
    bad_setting(e);
  }
  return x;
}

// Maps the score's name to the library's value. A wrong type is a TypeError and an unknown name a
// ValueError, in line with the two functions above.
symdyn::window_score score_setting(const py::handle& v) {
  if (!py::isinstance<py::str>(v)) bad_type("score", "expected a str, got " + std::string(Py_TYPE(v.ptr())->tp_name));
  const std::string text = v.cast<std::string>();
  const auto kind = symdyn::parse_window_score(text);
  // The setting_error is built only for its text and is not thrown, so that an unknown score is
  // reported in the library's own words.
  if (!kind) bad_value("score", symdyn::setting_error(symdyn::monitor_setting::score, text).what());
  return *kind;
}

// The settings of Monitor.fit, checked once by the library's check: the same
// words as the tool and the estimator.
symdyn::fit_settings fit_settings_of(const py::object& alphabet_size, const py::object& window, const py::object& step,
                                     const py::object& false_alarm_rate, const py::object& score,
                                     const py::object& floor, bool with_partition) {
  using symdyn::monitor_setting;
  // The settings are checked one after the other in this order, so with several bad ones the
  // caller hears about the first. What is not assigned below keeps the default of fit_settings.
  symdyn::fit_settings s;
  // With a partition given the alphabet size is not even looked at, so a value that would be
  // refused on its own goes unnoticed next to a partition.
  if (!with_partition) s.alphabet_size = static_cast<unsigned>(whole_setting(alphabet_size, monitor_setting::alphabet_size));
  s.window = static_cast<std::size_t>(whole_setting(window, monitor_setting::window));
  // None leaves the field at its default and is not translated here.
  if (!step.is_none()) s.step = static_cast<std::size_t>(whole_setting(step, monitor_setting::step));
  s.false_alarm_rate = real_setting(false_alarm_rate, monitor_setting::false_alarm_rate);
  s.score = score_setting(score);
  s.floor = real_setting(floor, monitor_setting::floor);
  return s;
}

// Several channels: a monitor per column of a table, one alarm across them.
struct channels_handle {
  // The counterpart of monitor_handle for tables. The count below goes up by one for a row,
  // however many of its values are bad.
  symdyn::channels_monitor live;
  std::uint64_t skipped = 0;  // rows update passed over with on_bad="skip"
};

// A table: rows = time, columns = channels (C-contiguous doubles).
doubles table_argument(const py::handle& obj, const std::string& argument, std::size_t columns) {
  // The callers step through the result as data[r * columns + c], so they depend on rows lying one
  // after another in memory without gaps.
  doubles a = real_array(obj, argument);
  if (a.ndim() != 2) {
    bad_value(argument, "expected a 2-D array (rows = time, columns = channels), got " + std::to_string(a.ndim()) +
                            " dimension" + (a.ndim() == 1 ? "" : "s"));
  }
  // A column count of 0 means that no particular number is expected, which is how fit_table calls
  // this before the channels are known. A table with no rows but the right number of columns
  // passes, so an empty chunk is allowed here too.
  if (columns && static_cast<std::size_t>(a.shape(1)) != columns) {
    bad_value(argument, "expected " + std::to_string(columns) + " columns (one per channel), got " +
                            std::to_string(a.shape(1)));
  }
  return a;
}

// The windows of several channels as a structured array: end, alarm (the
// combined one), scores and above (one per channel).
py::object channel_records(const std::vector<symdyn::channels_window>& windows, std::size_t C) {
  // The record cannot be a C++ struct like window_record, because the width of two of its fields
  // is the number of channels, known only at run time. The dtype is therefore put together in
  // Python terms.
  const py::module_ np = py::module_::import("numpy");
  py::list fields;
  fields.append(py::make_tuple("end", "<i8"));
  fields.append(py::make_tuple("alarm", "?"));
  // The shape is given as a tuple even for a single channel. With C = 1 the field then has shape
  // (1,), so out["scores"] is still a table of n rows and one column and callers can index it by
  // channel without a special case.
  fields.append(py::make_tuple("scores", "<f8", py::make_tuple(C)));
  fields.append(py::make_tuple("above", "?", py::make_tuple(C)));
  const std::size_t n = windows.size();
  py::object out = np.attr("zeros")(n, np.attr("dtype")(fields));
  // Each field is first filled as a plain array of its own. The record is packed, so the one-byte
  // alarm after the eight-byte end puts scores at offset 9, where doubles are not aligned; numpy's
  // own field assignment below takes care of that.
  py::array_t<std::int64_t> end(static_cast<py::ssize_t>(n));
  py::array_t<bool> alarm(static_cast<py::ssize_t>(n));
  py::array_t<double> scores({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(C)});
  py::array_t<bool> above({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(C)});
  for (std::size_t k = 0; k < n; ++k) {
    end.mutable_data()[k] = static_cast<std::int64_t>(windows[k].end);
    alarm.mutable_data()[k] = windows[k].alarm;
    for (std::size_t c = 0; c < C; ++c) {
      // Both tables are stored row by row, one row per window. With C = 3, channel 1 of window 2
      // lands at 2 * 3 + 1 = 7.
      scores.mutable_data()[k * C + c] = windows[k].channels[c].score;
      above.mutable_data()[k * C + c] = windows[k].channels[c].alarm;
    }
  }
  // Assigning under a field name copies the whole column into the records, so the four helper
  // arrays can go when the function returns.
  out.attr("__setitem__")("end", end);
  out.attr("__setitem__")("alarm", alarm);
  out.attr("__setitem__")("scores", scores);
  out.attr("__setitem__")("above", above);
  return out;
}

// The path of fit for a table: it settles the channels' names, splits the table into columns, fits
// outside the interpreter lock and then warns channel by channel. The settings arrive already
// checked from fit.
channels_handle fit_table(const py::object& table, const py::object& channels, const symdyn::fit_settings& s) {
  const doubles a = table_argument(table, "series", 0);
  const std::size_t R = static_cast<std::size_t>(a.shape(0)), C = static_cast<std::size_t>(a.shape(1));
  // A table with rows but no columns has two dimensions and gets through table_argument, so it is
  // stopped here. The window and step properties of ChannelMonitor read channel 0 and rely on
  // there being one.
  if (C == 0) bad_value("series", "expected at least one column");
  std::vector<std::string> names;
  // False is refused and not taken for None, so that channels=False cannot be misread as a request
  // for a plain Monitor.
  if (py::isinstance<py::bool_>(channels)) {
    if (!channels.cast<bool>()) bad_value("channels", "expected True, a sequence of names or None, got False");
    // A table's own column names (a pandas DataFrame), else the numbers from
    // 1, as symdyn-monitor numbers a table's columns.
    if (py::hasattr(table, "columns")) {
      // Labels are passed through str(), so integer column labels become names such as "0" and
      // "1". Any object with a columns attribute is treated this way, and the count is compared
      // with the table's width below.
      for (const auto& c : table.attr("columns")) names.push_back(py::str(c).cast<std::string>());
    } else {
      for (std::size_t c = 0; c < C; ++c) names.push_back(std::to_string(c + 1));
    }
  } else if (py::isinstance<py::sequence>(channels) && !py::isinstance<py::str>(channels)) {
    for (const auto& c : channels) {
      // Names given by the caller must already be str, unlike a table's own labels, which are
      // converted. A list such as [1, 2] is thus a TypeError.
      if (!py::isinstance<py::str>(c)) bad_type("channels", "expected names as str");
      names.push_back(c.cast<std::string>());
    }
  } else {
    bad_type("channels", "expected True or a sequence of names, got " + std::string(Py_TYPE(channels.ptr())->tp_name));
  }
  // Names and columns are matched by position from here on, so the counts must agree before
  // anything is indexed by channel.
  if (names.size() != C) {
    bad_value("channels", std::to_string(names.size()) + " names for " + std::to_string(C) + " columns");
  }
  // Turns the row-by-row table into one vector per channel. With C = 2, the value of row 2 in
  // column 1 is read from 2 * 2 + 1 = 5 and stored as columns[1][2]. The copy also frees the fit
  // from any Python memory.
  std::vector<std::vector<double>> columns(C, std::vector<double>(R));
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t c = 0; c < C; ++c) columns[c][r] = a.data()[r * C + c];
  std::vector<std::size_t> numbers(C);
  // Column numbers count from 1, matching the default names above.
  for (std::size_t c = 0; c < C; ++c) numbers[c] = c + 1;
  // Declared outside the block below so that the model is still there once the interpreter lock
  // has been taken back.
  symdyn::channels_model m;
  {
    // Fitting can take long, and other Python threads may run meanwhile. Everything used inside
    // the try is plain C++ data; a Python object must not be touched here without taking the lock
    // again.
    py::gil_scoped_release release;
    try {
      m = symdyn::fit_channels(columns, names, numbers, s);
    } catch (const symdyn::setting_error& e) {
      // Raising a Python error needs the lock, so the handler takes it back for its own scope. As
      // the exception leaves the block, the outer release object restores the lock for the code
      // that follows.
      py::gil_scoped_acquire acquire;
      bad_setting(e);
    } catch (const symdyn::monitor_error& e) {
      py::gil_scoped_acquire acquire;
      bad_value(names.size() == C ? "series" : "channels", e.what());
    }
  }
  for (std::size_t c = 0; c < C; ++c) {
    const std::string note = symdyn::uncertified_rate_note(m.channels[c]);
    // An empty note means that there is nothing to report for this channel. Each of the other
    // channels gets a warning of its own with its name in front.
    if (note.empty()) continue;
    const std::string text = "channel " + m.names[c] + ": " + note;
    // A negative result means that the caller's warning filter turns this category into an error.
    // The exception is then passed on and the fitted model is dropped. The call needs the
    // interpreter lock, hence its place after the block.
    if (PyErr_WarnEx(monitor_warning.ptr(), text.c_str(), 1) < 0) throw py::error_already_set();
  }
  // The model is moved, not copied, so this must stay the last use of m.
  return channels_handle{symdyn::channels_monitor(std::move(m))};
}

// Reads a chunk of rows into the running monitor and returns the windows it completes. It follows
// the same scheme as update for single values, with a whole row as the unit that is read, reported
// or skipped.
py::object update_table(channels_handle& h, const py::object& values, const std::string& on_bad) {
  // A misspelt mode is refused before the values are looked at, so the monitor's state stays as it
  // was.
  if (on_bad != "reject" && on_bad != "raise" && on_bad != "skip") {
    bad_value("on_bad", "expected 'reject', 'raise' or 'skip', got '" + on_bad + "'");
  }
  const std::size_t C = h.live.channels();
  const doubles a = table_argument(values, "values", C);
  // The pointer looks into the array a, which therefore has to live until the function returns.
  const double* p = a.data();
  const std::size_t R = static_cast<std::size_t>(a.shape(0));
  std::vector<symdyn::channels_window> out;
  // One bad value spoils its row for every channel. Passing over just that channel's value would
  // leave the channels at different rows.
  auto finite_row = [&](std::size_t r) {
    for (std::size_t c = 0; c < C; ++c)
      if (!std::isfinite(p[r * C + c])) return false;
    return true;
  };
  if (on_bad == "reject") {
    try {
      // Here the library itself meets the bad value and throws, and its words become the
      // ValueError. Windows are returned only when the whole chunk went through.
      h.live.update(p, R, out);
    } catch (const symdyn::monitor_error& e) {
      bad_value("values", e.what());
    }
    return channel_records(out, C);
  }
  // The finite rows are read in order; a row with a bad value ends the
  // reading ("raise") or is passed over ("skip").
  std::size_t i = 0;
  // With six rows of which 2 and 3 are bad, "skip" reads rows 0 and 1, skips 2, makes an update of
  // zero rows, skips 3 and reads rows 4 and 5. The loop counts on update adding to out, since the
  // windows of all runs are returned together.
  while (i < R) {
    std::size_t j = i;
    while (j < R && finite_row(j)) ++j;
    h.live.update(p + i * C, j - i, out);
    // The run reached the end of the chunk, so row j does not exist. Going on would count a
    // skipped row that was not there.
    if (j == R) break;
    if (on_bad == "raise") {
      const std::string what = "values: row " + std::to_string(j) +
                               " of the chunk holds a value that is not a finite number; the rows before it were read";
      // The exception is built as an instance first, so that it can carry the row's index and the
      // finished windows. Rows before the index are already part of the monitor's state; a caller
      // who goes on should resume after the bad row and not send the chunk again.
      py::object error = monitor_value_error(what);
      error.attr("index") = j;
      error.attr("windows") = channel_records(out, C);
      PyErr_SetObject(monitor_value_error.ptr(), error.ptr());
      throw py::error_already_set();
    }
    ++h.skipped;
    i = j + 1;
  }
  return channel_records(out, C);
}

// Only the settings are written, not what has been read so far or the skip count. As pickling uses
// this text as well, a ChannelMonitor restored from it starts with nothing read.
std::string channels_text(const channels_handle& h) {
  std::ostringstream out;
  symdyn::write_channels(out, h.live.settings());
  return out.str();
}

// A monitor of either kind from the text of its file: Monitor for a single
// monitor file, ChannelMonitor for a channels file.
py::object any_from_text(const std::string& text, const std::string& name) {
  // The text is parsed once by the reader for channels files, which takes both kinds and marks a
  // single monitor with the flag single. Returning py::object lets one function give either Python
  // class; name is the argument that errors are reported under.
  std::istringstream in(text);
  try {
    symdyn::channels_model m = symdyn::read_channels(in);
    if (m.single) return py::cast(monitor_handle{symdyn::monitor(std::move(m.channels[0]))});
    return py::cast(channels_handle{symdyn::channels_monitor(std::move(m))});
  } catch (const symdyn::monitor_file_error& e) {
    bad_value(name, e.what());
  } catch (const symdyn::monitor_error& e) {
    bad_value(name, e.what());
  }
}

// Checks the settings, then the partition, and converts the data last, so a mistyped setting is
// reported without first copying a long series.
py::object fit(const py::object& series, const py::object& partition, const py::object& alphabet_size,
               const py::object& window, const py::object& step, const py::object& false_alarm_rate,
               const py::object& score, const py::object& floor, double cusum_allowance,
               std::optional<std::uint64_t> seed, const py::object& channels) {
  // The last argument tells the check whether a partition was given, in which case alphabet_size
  // is ignored.
  symdyn::fit_settings s =
      fit_settings_of(alphabet_size, window, step, false_alarm_rate, score, floor, !partition.is_none());
  // Only NaN and the infinities are refused. A negative allowance is a valid choice, as the
  // docstring of fit explains.
  if (!std::isfinite(cusum_allowance)) bad_value("cusum_allowance", "must be a finite number");
  s.cusum_allowance = cusum_allowance;
  // The recipe is set only when one was given; otherwise the field keeps its default and
  // alphabet_size decides.
  if (!partition.is_none()) s.recipe = recipe_argument(partition);
  s.seed = seed;
  // The branch comes before series_argument because the same 2-D array means different things:
  // with channels its columns are parallel signals, without them each row is a series of its own.
  if (!channels.is_none()) return py::cast(fit_table(series, channels, s));
  std::vector<std::vector<double>> data = series_argument(series);
  symdyn::monitor_model m;
  {
    // As in fit_table, the lock is given up only around the library call, whose inputs are plain
    // C++ data, and the handlers take it back before they raise.
    py::gil_scoped_release release;
    try {
      m = symdyn::fit_monitor(data, s);
    } catch (const symdyn::setting_error& e) {
      py::gil_scoped_acquire acquire;
      bad_setting(e);
    } catch (const symdyn::monitor_error& e) {
      py::gil_scoped_acquire acquire;
      bad_value("series", e.what());
    }
  }
  // Where the tool prints a note, Python warns in the package's category.
  const std::string note = symdyn::uncertified_rate_note(m);
  // The warning is issued before the monitor is handed out. If the caller's filter makes it an
  // error, fit raises and no Monitor is returned.
  if (!note.empty() && PyErr_WarnEx(monitor_warning.ptr(), note.c_str(), 1) < 0) throw py::error_already_set();
  return py::cast(monitor_handle{symdyn::monitor(std::move(m))});
}

// Advances the monitor by one chunk and returns the windows that chunk completes. State carries
// over from call to call, so the result can be empty although values were read, when no window was
// filled yet.
py::array_t<window_record> update(monitor_handle& h, const py::object& values, const std::string& on_bad) {
  if (on_bad != "reject" && on_bad != "raise" && on_bad != "skip") {
    bad_value("on_bad", "expected 'reject', 'raise' or 'skip', got '" + on_bad + "'");
  }
  const doubles a = values_argument(values, "values");
  const double* p = a.data();
  const std::size_t n = static_cast<std::size_t>(a.size());
  std::vector<symdyn::window_result> out;
  if (on_bad == "reject") {
    try {
      // The chunk is passed on whole and the library decides on bad values, so no scan for them is
      // made on this side.
      h.live.update(p, n, out);
    } catch (const symdyn::monitor_error& e) {
      bad_value("values", e.what());
    }
    return records(out);
  }
  // The finite runs are read in order; a bad value ends the reading
  // ("raise", the tool's contract) or is passed over ("skip").
  std::size_t i = 0;
  // For the chunk 1, 2, NaN, 3 the first pass reads two values up to j = 2. With "raise" the error
  // then has index 2; with "skip" the count goes up, i becomes 3 and the second pass reads the
  // last value as if it followed the 2. The windows of both passes collect in out.
  while (i < n) {
    std::size_t j = i;
    while (j < n && std::isfinite(p[j])) ++j;
    h.live.update(p + i, j - i, out);
    // Without this exit a chunk that ends in a finite value would be treated as having a bad value
    // at position n.
    if (j == n) break;
    if (on_bad == "raise") {
      const std::string what = "values: value " + std::to_string(j) +
                               " of the chunk is not a finite number; the values before it were read";
      // The windows finished before the bad value are attached to the error, because the call
      // cannot also return them and they cannot be had again: those values are already in the
      // monitor's state.
      py::object error = monitor_value_error(what);
      error.attr("index") = j;
      error.attr("windows") = records(out);
      PyErr_SetObject(monitor_value_error.ptr(), error.ptr());
      throw py::error_already_set();
    }
    // Counted only for "skip". A value that ends the reading under "raise" is reported to the
    // caller but does not show up in values_skipped.
    ++h.skipped;
    i = j + 1;
  }
  return records(out);
}

// Feeds ready-made symbols to the running monitor, going around the partition. The same state is
// advanced as by update.
py::array_t<window_record> update_symbols(monitor_handle& h, const py::object& symbols) {
  py::array raw = py::array::ensure(symbols);
  // The kind is tested on the array as given, because the forced cast below would cut 1.7 down to
  // 1 without a word. Signed and unsigned integers pass, and so do booleans, which become 0 and 1.
  if (!raw || (raw.dtype().kind() != 'i' && raw.dtype().kind() != 'u' && raw.dtype().kind() != 'b')) {
    throw py::type_error("symbols: expected an integer array");
  }
  const auto a = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(raw);
  if (a.ndim() != 1) bad_value("symbols", "expected a 1-D array");
  // The whole chunk is checked and copied before the monitor sees any of it, so one symbol out of
  // range leaves the state untouched.
  std::vector<symbol> s(static_cast<std::size_t>(a.size()));
  const unsigned K = h.live.scorer().symbols();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::int64_t v = a.data()[i];
    // With K = 3 the symbols 0, 1 and 2 pass and 3 is refused. The comparison is made on the
    // signed 64-bit value, before the cast to 32 bits could fold a large number into the valid
    // range.
    if (v < 0 || v >= static_cast<std::int64_t>(K)) {
      bad_value("symbols", "symbol " + std::to_string(v) + " at index " + std::to_string(i) + " lies outside 0.." +
                               std::to_string(K - 1));
    }
    s[i] = symbol(static_cast<std::uint32_t>(v));
  }
  std::vector<symdyn::window_result> out;
  h.live.update_symbols(s.data(), s.size(), out);
  return records(out);
}

// The settings alone make up the text, so values read, a half-filled window and the skip count are
// not kept. to_text and pickling both use it.
std::string file_text(const monitor_handle& h) {
  std::ostringstream out;
  symdyn::write_monitor(out, h.live.settings());
  return out.str();
}

// The reader for unpickling a Monitor. It accepts a single monitor only, since the result must be
// a monitor_handle; any_from_text is the one that takes either kind.
monitor_handle from_text(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  try {
    return monitor_handle{symdyn::monitor(symdyn::read_monitor(in))};
  } catch (const symdyn::monitor_file_error& e) {
    bad_value(name, e.what());
  }
}

// One window's explanation as a dict: its end, score, terms, the term that
// fired, and its first `top` cells and states.
py::dict explanation_dict(const symdyn::window_explanation& e, std::size_t top) {
  py::dict d;
  d["end"] = e.window.end;
  d["score"] = e.window.score;
  py::dict terms;
  // The keys come from the library's names for the terms, so the loop index has to agree with the
  // numbering of score_term.
  for (std::size_t t = 0; t < symdyn::score_term_count; ++t) {
    terms[symdyn::to_string(static_cast<symdyn::score_term>(t))] = e.window.terms[t];
  }
  d["terms"] = terms;
  // Both branches are wrapped as py::object because the two sides of a conditional must have a
  // common type, and None and a str have none here.
  d["fired"] = e.window.fired < 0 ? py::object(py::none())
                                  : py::object(py::str(symdyn::to_string(static_cast<symdyn::score_term>(e.window.fired))));
  py::list cells, states;
  // The lists are cut off at top entries in the order the library gives them; nothing is sorted
  // here. With top = 0 both lists are empty, and fewer entries than top are no error.
  for (std::size_t i = 0; i < e.cells.size() && i < top; ++i) {
    const auto& c = e.cells[i];
    cells.append(py::dict(py::arg("state") = c.state, py::arg("symbol") = c.symbol, py::arg("observed") = c.observed,
                          py::arg("expected") = c.expected, py::arg("contribution") = c.contribution));
  }
  for (std::size_t i = 0; i < e.states.size() && i < top; ++i) {
    const auto& q = e.states[i];
    states.append(py::dict(py::arg("state") = q.state, py::arg("observed") = q.observed,
                           py::arg("expected") = q.expected));
  }
  d["cells"] = cells;
  d["states"] = states;
  return d;
}

// The explanations of the alarmed windows of `values` read as a series of
// its own, as dicts.
py::list explain(const monitor_handle& h, const py::object& values, std::size_t top) {
  const doubles a = values_argument(values, "values");
  // A second monitor with the same settings does the reading, so the running one keeps its state
  // and the values are judged as a series that begins here.
  symdyn::monitor fresh(h.live.settings());
  // Must be switched on before the values are read, since the explanations are collected during
  // update and fetched afterwards.
  fresh.explain_alarms(true);
  std::vector<symdyn::window_result> out;
  try {
    // The windows in out are not used; update requires a place to put them, and the explanations
    // come from take_explanations.
    fresh.update(a.data(), static_cast<std::size_t>(a.size()), out);
  } catch (const symdyn::monitor_error& e) {
    bad_value("values", e.what());
  }
  std::vector<symdyn::window_explanation> found;
  fresh.take_explanations(found);
  py::list result;
  for (const auto& e : found) result.append(explanation_dict(e, top));
  return result;
}

// The explanations of every channel's windows above its threshold in the
// table `values` read as a series of its own: by window end, then channel,
// each dict with the channel's name under "channel".
py::list explain_channels(const channels_handle& h, const py::object& values, std::size_t top) {
  const std::size_t C = h.live.channels();
  const doubles a = table_argument(values, "values", C);
  // As in explain, a fresh monitor reads the table. The column count was checked against the
  // running one above, so both agree on how the rows are laid out.
  symdyn::channels_monitor fresh(h.live.settings());
  fresh.explain_alarms(true);
  std::vector<symdyn::channels_window> out;
  try {
    fresh.update(a.data(), static_cast<std::size_t>(a.shape(0)), out);
  } catch (const symdyn::monitor_error& e) {
    bad_value("values", e.what());
  }
  // The pointers look into the vectors of found, which spares copying the explanations for
  // sorting. They stay valid because found has its full size from the start and each inner vector
  // is filled before its addresses are taken and not changed later.
  std::vector<std::pair<const symdyn::window_explanation*, std::size_t>> all;
  std::vector<std::vector<symdyn::window_explanation>> found(C);
  for (std::size_t c = 0; c < C; ++c) {
    fresh.take_explanations(c, found[c]);
    for (const auto& e : found[c]) all.emplace_back(&e, c);
  }
  // The list was built channel by channel, so a stable sort by end alone keeps the channels in
  // order within one end. Ends 400 and 600 on channel 0 and 400 on channel 1 come out as 400 on 0,
  // 400 on 1, 600 on 0.
  std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first->window.end < y.first->window.end; });
  py::list result;
  for (const auto& [e, c] : all) {
    py::dict d = explanation_dict(*e, top);
    d["channel"] = h.live.settings().names[c];
    result.append(d);
  }
  return result;
}

// The monitor's model as a PFSA object of its own (the same tables; no walk drawn).
model_handle model_of(const monitor_handle& h) {
  const PFSA& model = h.live.settings().model;
  return model_handle{PFSA(model.pit, model.aut, 0, 0)};
}

}  // namespace

// Called with the module to add everything here to it. The dtype and the two exception classes
// come first, because the functions bound afterwards depend on them when they are called.
void register_monitor(py::module_& m) {
  // Tells pybind11 the layout of the struct. Without it, making an array of window_record fails at
  // run time. The names listed here are the field names that Python code indexes by.
  PYBIND11_NUMPY_DTYPE(window_record, end, score, alarm, dynamics, lags, level, spread, fired);
  // The call returns a new reference, which the global takes over, and the attribute set on the
  // module below holds a second one. UserWarning as the base means that filters for UserWarning
  // catch it too.
  monitor_warning = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "symdyn.MonitorWarning",
      "A note on a fitted monitor: where symdyn-monitor fit prints \"note: ...\", Monitor.fit warns.",
      PyExc_UserWarning, nullptr));
  m.attr("MonitorWarning") = monitor_warning;
  // Derived from ValueError, so code that catches ValueError around update works for each of the
  // modes, and only code that wants index and windows needs the special class.
  monitor_value_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "symdyn.MonitorValueError",
      "A value that is not finite ended Monitor.update(on_bad=\"raise\"); the values before it were read.\n\n"
      "Attributes: index (the bad value's index in the chunk) and windows (the windows the values before it "
      "completed, as update returns them).",
      PyExc_ValueError, nullptr));
  m.attr("MonitorValueError") = monitor_value_error;
  // Lets Python code check settings without any data. The arguments are plain objects so that the
  // checks above see them before pybind11 can convert or refuse them. The defaults repeat those of
  // Monitor.fit and must be changed together with them.
  m.def(
      "_check_monitor_settings",
      [](const py::object& alphabet_size, const py::object& window, const py::object& step,
         const py::object& false_alarm_rate, const py::object& score, const py::object& floor, bool with_partition) {
        // Run only for its errors; the settings it returns are dropped.
        fit_settings_of(alphabet_size, window, step, false_alarm_rate, score, floor, with_partition);
      },
      py::kw_only(), py::arg("alphabet_size") = 3, py::arg("window") = 200, py::arg("step") = py::none(),
      py::arg("false_alarm_rate") = 1e-3, py::arg("score") = "combined", py::arg("floor") = 1e-4,
      py::arg("with_partition") = false,
      "Checks Monitor.fit's settings as Monitor.fit does (ValueError or TypeError naming the setting).");
  // No constructor is bound, so in Python these objects come out of calibrate_threshold and can
  // only be read. The properties with functions of their own gather values the struct keeps in
  // separate or nested fields.
  py::class_<symdyn::threshold_fit>(m, "ThresholdFit", "The threshold from held-out nominal scores (calibrate_threshold).")
      .def_readonly("threshold", &symdyn::threshold_fit::threshold, "float: A score above it alarms.")
      .def_readonly("asked_rate", &symdyn::threshold_fit::asked_rate, "float: The false-alarm rate asked.")
      .def_readonly("windows", &symdyn::threshold_fit::windows, "int: Held-out scores.")
      .def_readonly("alarms", &symdyn::threshold_fit::alarms, "int: Held-out scores above the threshold.")
      .def_property_readonly(
          "rate_interval", [](const symdyn::threshold_fit& f) { return py::make_tuple(f.rate_low, f.rate_high); },
          "(float, float): The 90 % interval of the rate the threshold gives on fresh nominal windows.")
      .def_readonly("certified", &symdyn::threshold_fit::certified,
                    "bool: The interval lies within [asked / 2, 2 * asked].")
      .def_property_readonly(
          "tail_exceedances", [](const symdyn::threshold_fit& f) { return f.tail.exceedances; },
          "int: Scores the generalized Pareto tail was fitted to; 0 for an empirical quantile.")
      .def_property_readonly(
          "tail_shape", [](const symdyn::threshold_fit& f) { return f.tail.shape; }, "float: The tail's shape.");
  m.def(
      "calibrate_threshold",
      [](const py::object& scores, double rate) {
        const doubles a = values_argument(scores, "scores");
        // values_argument lets an empty array through, so the empty case is caught here before the
        // fit.
        if (a.size() == 0) bad_value("scores", "expected at least one score");
        for (py::ssize_t i = 0; i < a.size(); ++i)
          if (!std::isfinite(a.data()[i])) bad_value("scores", "score " + std::to_string(i) + " is not finite");
        // Written as a negated condition so that NaN is refused as well: both comparisons with NaN
        // are false, and the negation makes that a refusal.
        if (!(rate > 0 && rate < 1)) bad_value("rate", "must lie strictly between 0 and 1");
        // The scores are handed over as a copy, so the caller's array is left as it was.
        return symdyn::fit_threshold(std::vector<double>(a.data(), a.data() + a.size()), rate);
      },
      py::arg("scores"), py::arg("rate"), R"doc(The monitor's threshold rule on any held-out nominal scores.

With at least 10 of the scores above it at the asked rate, the empirical
quantile; otherwise a generalized Pareto tail fitted to the largest scores.

Parameters
----------
scores : array_like of float, 1-D
    Window scores of held-out nominal data; larger is less normal.
rate : float
    False alarms per window asked, strictly between 0 and 1.

Returns
-------
ThresholdFit
)doc");
  // No constructor is bound, so Monitor() is a TypeError in Python and an instance cannot exist
  // without a fitted or loaded model. That is why the methods below need no test for an unfitted
  // monitor.
  py::class_<monitor_handle>(m, "Monitor", R"doc(A condition monitor.

A partition, a model of normal behaviour (a PFSA), a window of W symbols, a
step and a threshold; build one with Monitor.fit, Monitor.load or
Monitor.from_text.

Values go in through update() in chunks of any size; the partition's
preparation (band, differencing, the normalization fixed at fitting) and its
bins carry their state across calls, so any chunking gives the windows of one
call. Each window completed by a chunk comes back as a record of a numpy
structured array with fields end (values read when the window's last symbol
was made), score, alarm (score > threshold), the combined score's
standardized terms dynamics, lags, level and spread, and fired (the term
that set the score, -1 under the other scores).

Scores ('combined' by default): the largest CUSUM of the standardized terms;
'glr', the generalized likelihood ratio between the window's own emission
frequencies in each model state and the model's probabilities;
'excess-cross-entropy' and 'state-distance' for comparison.

A monitor pickles as the text of its monitor file.

Examples
--------
Nominal data are an AR(1) process; the new values change its coefficient
halfway.

>>> def ar1(n, a, rng):
...     x = np.zeros(n)
...     for t in range(1, n):
...         x[t] = a * x[t - 1] + rng.normal()
...     return x
>>> rng = np.random.default_rng(0)
>>> mon = symdyn.Monitor.fit(ar1(20000, 0.9, rng), window=200, seed=1)
>>> new_values = np.concatenate([ar1(2000, 0.9, rng), ar1(2000, -0.9, rng)])
>>> w = mon.update(new_values)
>>> w[w["alarm"]]["end"]
array([2200, 2400, 2600, 2800, 3000, 3200, 3400, 3600, 3800, 4000])
)doc")
      .def_static("fit", &fit, py::arg("series"), py::kw_only(), py::arg("partition") = py::none(),
                  py::arg("alphabet_size") = 3, py::arg("window") = 200, py::arg("step") = py::none(),
                  py::arg("false_alarm_rate") = 1e-3, py::arg("score") = "combined", py::arg("floor") = 1e-4,
                  py::arg("cusum_allowance") = symdyn::default_cusum_allowance, py::arg("seed") = py::none(),
                  py::arg("channels") = py::none(),
                  R"doc(Fit a monitor to nominal data.

The threshold leaves at most floor(false_alarm_rate * N) of the N held-out
window scores above it (calibration_alarms / calibration_windows is the
realized rate). The fit reports no notices.

Parameters
----------
series : array_like of float, 1-D or 2-D, or sequence of 1-D array_like
    One series (1-D) or several (2-D, one per row, or a list of 1-D arrays).
    One series: its first half fits, its second half calibrates; several:
    the first ceil(n/2) fit, the rest calibrate.
partition : Partition, str or None, default None
    A Partition or candidate name; None: alphabet_size equal-frequency bins
    of the normalized fitting values (keyword only, as all that follow).
alphabet_size : int, default 3
    Symbols of the equal-frequency partition, 2..256.
window : int, default 200
    Symbols per window, at least 1.
step : int or None, default None
    Symbols between window ends, at least 1; None: the window.
false_alarm_rate : float, default 1e-3
    Strictly between 0 and 1.
score : str, default "combined"
    'combined' (the largest of the standardized dynamics, lags, level and
    spread terms), 'glr', 'excess-cross-entropy' or 'state-distance'.
floor : float, default 1e-4
    Strictly between 0 and 1: the smallest symbol probability the scores
    count, so a symbol the model forbids costs ln(floor), not infinity.
cusum_allowance : float, default 0.5
    The combined score's CUSUM allowance in standardized units: each term
    accumulates across windows as C = max(0, C + z - allowance). Below 0,
    each window is scored alone.
seed : int or None, default None
    Seeds the inference; None for fresh random numbers.
channels : True, sequence of str or None, default None
    With a value, series is a table, a 2-D array with one row per time and
    one column per channel, and the result a ChannelMonitor: one monitor per
    column, each threshold at false_alarm_rate / columns (Bonferroni), so
    the combined alarm (some channel above its threshold) stays at or below
    false_alarm_rate per window whatever the dependence between channels.
    The names of the channels: True takes a pandas DataFrame's column names,
    or else the numbers from 1 (as symdyn-monitor numbers a table's
    columns); a sequence gives one name per column.

Returns
-------
Monitor or ChannelMonitor
    A ChannelMonitor when channels is given.

Raises
------
ValueError
    For a setting out of range (the message names it, in the words of
    symdyn-monitor fit), a malformed candidate name, or data it cannot fit
    (the message names series), among them held-out data that give fewer
    than 10 windows.
TypeError
    When series, partition or a setting has the wrong type.

Warns
-----
MonitorWarning
    Where symdyn-monitor fit prints a note: the 90 % interval of the rate
    the threshold gives on fresh nominal windows is not within a factor of 2
    of false_alarm_rate (rate_interval has it).
)doc")
      .def("update", &update, py::arg("values"), py::kw_only(), py::arg("on_bad") = "reject",
           R"doc(Read values.

A value that is not finite (NaN, an infinity) is handled as on_bad says:
"reject" (the default) refuses the chunk as a whole, reading none of it;
"raise" reads the values before it and raises MonitorValueError carrying
their windows (the contract of symdyn-monitor watch: every window completed
before a bad value is out, then the error); "skip" passes over it and goes
on as if the values around it were neighbours (values_skipped counts them;
the windows' ends count the values read, not those skipped).

Parameters
----------
values : array_like of float, 1-D
    The next values of the series, a chunk of any size.
on_bad : {"reject", "raise", "skip"}, default "reject"
    What a value that is not finite does (keyword only).

Returns
-------
numpy.ndarray, structured
    The windows they complete, fields end, score and alarm.

Raises
------
MonitorValueError
    With on_bad="raise", at the first value that is not finite; its
    attributes index and windows say where and what was read before it.
ValueError
    When the monitor cannot read the values (the message names values).
TypeError
    When values is not a real numeric array.
)doc")
      .def("update_symbols", &update_symbols, py::arg("symbols"),
           R"doc(Read symbols directly, without the partition.

Parameters
----------
symbols : array_like of int, 1-D
    Symbols below the partition's alphabet size.

Returns
-------
numpy.ndarray, structured
    The windows they complete, fields end, score and alarm; ends count
    symbols.

Raises
------
ValueError
    When a symbol lies outside the alphabet.
TypeError
    When symbols is not an integer array.
)doc")
      .def(
          "score_series",
          [](const monitor_handle& h, const py::object& values) {
            const doubles a = values_argument(values, "values");
            // The copy is made from the settings and takes nothing of the running state, so
            // calling this between updates does not disturb them and equal values give equal
            // windows.
            symdyn::monitor fresh(h.live.settings());
            std::vector<symdyn::window_result> out;
            try {
              fresh.update(a.data(), static_cast<std::size_t>(a.size()), out);
            } catch (const symdyn::monitor_error& e) {
              bad_value("values", e.what());
            }
            return records(out);
          },
          py::arg("values"), R"doc(The windows of values read as a series of its own.

The monitor's state is untouched.

Parameters
----------
values : array_like of float, 1-D

Returns
-------
numpy.ndarray, structured
    Fields end, score and alarm, as update gives them.

Raises
------
ValueError
    When the monitor cannot read the values.
)doc")
      .def(
          "reset",
          [](monitor_handle& h) {
            h.live.reset();
            // Cleared together with the monitor, so that values_read and values_skipped refer to
            // the same stretch of data.
            h.skipped = 0;
          }, "Forget what was read: the next value starts anew.")
      .def(
          "save",
          [](const monitor_handle& h, const std::string& path) {
            try {
              // Writes the settings only, as to_text does; what was read since fitting is not
              // saved.
              symdyn::save_monitor(path, h.live.settings());
            } catch (const symdyn::monitor_file_error& e) {
              throw py::value_error(std::string("path: ") + e.what());
            }
          },
          py::arg("path"), R"doc(Write the monitor file.

Parameters
----------
path : str

Raises
------
ValueError
    When the file cannot be written.
)doc")
      .def_static(
          "load",
          [](const std::string& path) {
            try {
              // Reads either kind of file, in the same way as any_from_text, and gives the
              // matching class. Here errors start with the path itself and not with an argument
              // name.
              symdyn::channels_model m = symdyn::load_channels(path);
              if (m.single) return py::cast(monitor_handle{symdyn::monitor(std::move(m.channels[0]))});
              return py::cast(channels_handle{symdyn::channels_monitor(std::move(m))});
            } catch (const symdyn::monitor_file_error& e) {
              throw py::value_error(path + ": " + e.what());
            } catch (const symdyn::monitor_error& e) {
              throw py::value_error(path + ": " + e.what());
            }
          },
          py::arg("path"), R"doc(Read a monitor file.

Parameters
----------
path : str

Returns
-------
Monitor or ChannelMonitor
    A ChannelMonitor for a file of several channels.

Raises
------
ValueError
    When the file cannot be read, or says where a malformed one goes wrong.
)doc")
      .def_static(
          "from_text", [](const std::string& text) { return any_from_text(text, "text"); }, py::arg("text"),
          R"doc(A monitor from the text of a monitor file.

Parameters
----------
text : str
    As to_text gives it.

Returns
-------
Monitor or ChannelMonitor
    A ChannelMonitor for the text of a file of several channels.
Monitor

Raises
------
ValueError
    When the text is malformed.
)doc")
      .def("to_text", &file_text, R"doc(The text of the monitor file.

Returns
-------
str
    What save writes and from_text reads.
)doc")
      .def("explain", &explain, py::arg("values"), py::arg("top") = 5,
           R"doc(Why each alarmed window of values (read as a series of its own) alarmed.

Parameters
----------
values : array_like of float, 1-D
top : int, default 5
    Cells and states listed per window.

Returns
-------
list of dict
    One per alarmed window: end, score, terms (each term's standardized
    value), fired (the term that set the score, or None), cells (state,
    symbol, observed and expected counts in the window, contribution to the
    dynamics term; largest contribution first) and states (state, observed
    and expected visits; largest difference first).
)doc")
      .def_property_readonly("threshold", [](const monitor_handle& h) { return h.live.settings().threshold; },
                             "float: A window scoring above it alarms.")
      .def_property_readonly(
          "rate_interval",
          [](const monitor_handle& h) { return py::make_tuple(h.live.settings().rate_low, h.live.settings().rate_high); },
          "(float, float): 90 % interval of the false-alarm rate on fresh nominal windows ((0, 1) when unknown).")
      .def_property_readonly(
          "lags", [](const monitor_handle& h) { return h.live.settings().terms.lags; },
          "list of int: The lags of the combined score's symbol pairs.")
      .def_property_readonly("window", [](const monitor_handle& h) { return h.live.settings().window; },
                             "int: Symbols per window.")
      .def_property_readonly("step", [](const monitor_handle& h) { return h.live.settings().step; },
                             "int: Symbols between window ends.")
      .def_property_readonly("score",
                             [](const monitor_handle& h) { return symdyn::to_string(h.live.settings().score); },
                             "str: The window score, 'combined', 'glr', 'excess-cross-entropy' or 'state-distance'.")
      .def_property_readonly("floor", [](const monitor_handle& h) { return h.live.settings().floor; },
                             "float: The smallest symbol probability the scores count "
                             "(a forbidden symbol costs ln(floor)).")
      .def_property_readonly("partition", [](const monitor_handle& h) { return h.live.settings().recipe; },
                             "Partition: The partition values are read with.")
      .def_property_readonly("mean", [](const monitor_handle& h) { return h.live.settings().mean; },
                             "float: Mean of the prepared fitting values; a normalized partition subtracts it.")
      .def_property_readonly("deviation", [](const monitor_handle& h) { return h.live.settings().deviation; },
                             "float: Sample deviation of the prepared fitting values; a normalized "
                             "partition divides by it.")
      .def_property_readonly("model", &model_of, "PFSA: The model of normal behaviour.")
      .def_property_readonly("false_alarm_rate",
                             [](const monitor_handle& h) { return h.live.settings().false_alarm_rate; },
                             "float: The false alarm rate the threshold was calibrated for.")
      .def_property_readonly("calibration_windows",
                             [](const monitor_handle& h) { return h.live.settings().calibration_windows; },
                             "int: Held-out nominal windows scored in calibration.")
      .def_property_readonly("calibration_alarms",
                             [](const monitor_handle& h) { return h.live.settings().calibration_alarms; },
                             "int: Of those, the windows scoring above the threshold.")
      .def_property_readonly("values_read", [](const monitor_handle& h) { return h.live.values_read(); },
                             "int: Values read since fitting or the last reset.")
      .def_property_readonly("values_skipped", [](const monitor_handle& h) { return h.skipped; },
                             "int: Values update(on_bad=\"skip\") passed over since fitting or the last reset.")
      .def_property_readonly("symbols_read", [](const monitor_handle& h) { return h.live.symbols_read(); },
                             "int: Symbols read since fitting or the last reset.")
      .def(py::pickle([](const monitor_handle& h) { return file_text(h); },
                      [](const std::string& text) { return from_text(text, "state"); }))
      .def("__repr__", [](const monitor_handle& h) {
        // The stream prints six significant digits by default, so the threshold shown is rounded.
        // Code that needs the exact number should use the threshold property.
        const auto& s = h.live.settings();
        std::ostringstream out;
        out << "Monitor(partition='" << s.recipe.name() << "', states=" << s.model.aut.size() << ", window=" << s.window
            << ", step=" << s.step << ", threshold=" << s.threshold << ")";
        return out.str();
      });
  // Has no constructor in Python either: instances come from the static methods of Monitor or from
  // unpickling.
  py::class_<channels_handle>(m, "ChannelMonitor", R"doc(A monitor of several channels watched together.

One monitor per column of a table (rows = time, columns = channels), all
with the same window and step, and one alarm across them: a window alarms
when some channel scores above its own threshold. Each threshold is
calibrated at false_alarm_rate / channels (Bonferroni), so the combined
alarm's rate per window stays at or below false_alarm_rate whatever the
dependence between the channels. Build one with
Monitor.fit(table, channels=...), Monitor.load or Monitor.from_text.

Rows go in through update() in chunks of any size, as values do for a
Monitor; each window completed comes back as a record with fields end (rows
read), alarm (the combined alarm), scores and above (one per channel).

Examples
--------
Two sensors; in the new rows the second one's AR coefficient flips.

>>> rng = np.random.default_rng(3)
>>> def ar1(n, a):
...     x = np.zeros(n)
...     for t in range(1, n):
...         x[t] = a * x[t - 1] + rng.normal()
...     return x
>>> nominal = np.column_stack([ar1(20000, 0.5), ar1(20000, 0.9)])
>>> mon = symdyn.Monitor.fit(nominal, channels=["temp", "flow"], window=200, seed=1)
>>> mon.channels
['temp', 'flow']
>>> new = np.column_stack([ar1(2000, 0.5), np.concatenate([ar1(1000, 0.9), ar1(1000, -0.9)])])
>>> w = mon.update(new)
>>> w["end"][w["alarm"]]
array([1200, 1400, 1600, 1800, 2000])
>>> [mon.channels[c] for c in np.flatnonzero(w["above"][-1])]
['flow']
)doc")
      .def("update", &update_table, py::arg("values"), py::kw_only(), py::arg("on_bad") = "reject",
           R"doc(Read rows.

A row with a value that is not finite is handled as on_bad says, as
Monitor.update does with a value: "reject" refuses the chunk, "raise" reads
the rows before it and raises MonitorValueError (index: the row), "skip"
passes over the row.

Parameters
----------
values : array_like of float, 2-D
    The next rows, one column per channel.
on_bad : {"reject", "raise", "skip"}, default "reject"

Returns
-------
numpy.ndarray, structured
    The windows they complete: end, alarm, scores and above (per channel).
)doc")
      .def(
          "score_series",
          [](const channels_handle& h, const py::object& values) {
            const std::size_t C = h.live.channels();
            const doubles a = table_argument(values, "values", C);
            // Built from the settings alone, as in Monitor.score_series, so the rows read so far
            // have no influence on the result.
            symdyn::channels_monitor fresh(h.live.settings());
            std::vector<symdyn::channels_window> out;
            try {
              fresh.update(a.data(), static_cast<std::size_t>(a.shape(0)), out);
            } catch (const symdyn::monitor_error& e) {
              bad_value("values", e.what());
            }
            return channel_records(out, C);
          },
          py::arg("values"), "The windows of a table read as a series of its own; the monitor's state is untouched.")
      .def(
          "channel",
          [](const channels_handle& h, const py::object& which) {
            const auto& m = h.live.settings();
            // Starts at the number of channels, which stands for "not found". A name that is
            // missing gives the same number through std::find, and a negative index or another
            // type leaves it as it is, so one test below covers all these cases. With two
            // channels, 1 is the last valid index and -1 is refused, not counted from the end.
            std::size_t c = m.names.size();
            if (py::isinstance<py::str>(which)) {
              // If two channels share a name, the first one is found; the other can still be had
              // by its index.
              const auto at = std::find(m.names.begin(), m.names.end(), which.cast<std::string>());
              c = static_cast<std::size_t>(at - m.names.begin());
            } else if (PyIndex_Check(which.ptr()) && !py::isinstance<py::bool_>(which)) {
              const long long i = which.cast<long long>();
              if (i >= 0) c = static_cast<std::size_t>(i);
            }
            if (c >= m.names.size()) bad_value("channel", "no channel " + text_of(which));
            // The channel's model is copied into a new monitor, so the two go on independently and
            // updates to one do not show in the other.
            return monitor_handle{symdyn::monitor(m.channels[c])};
          },
          py::arg("channel"), "The Monitor of one channel (by name or index), fresh, with its own threshold.")
      .def(
          "reset",
          [](channels_handle& h) {
            // Starts the channels anew and clears the count of skipped rows with them.
            h.live.reset();
            h.skipped = 0;
          },
          "Forget what was read: the next row starts anew.")
      .def(
          "save",
          [](const channels_handle& h, const std::string& path) {
            // Binary mode keeps the line ends as they are written on every platform, so the file
            // holds the same text as to_text. An existing file is emptied on opening.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (out) symdyn::write_channels(out, h.live.settings());
            // Flushed before the test because a failed write, for example on a full disk, may show
            // only when the buffer is emptied. The single test below then covers opening, writing
            // and flushing.
            out.flush();
            if (!out) throw py::value_error("path: cannot write '" + path + "'");
          },
          py::arg("path"), "Write the channels file (Monitor.load reads it).")
      .def("explain", &explain_channels, py::arg("values"), py::arg("top") = 5,
           R"doc(Why each channel's windows above its threshold in values (read as a table of its own) alarmed.

Parameters
----------
values : array_like of float, 2-D
    Rows of the channels, one column per channel.
top : int, default 5
    Cells and states listed per window.

Returns
-------
list of dict
    One per window and channel above that channel's threshold, by window
    end and then channel: channel (its name), and the fields of
    Monitor.explain (end, score, terms, fired, cells, states).
)doc")
      .def("to_text", &channels_text, "str: The text of the channels file (Monitor.from_text reads it).")
      .def_property_readonly("channels", [](const channels_handle& h) { return h.live.settings().names; },
                             "list of str: The channels' names, in the order of the table's columns.")
      .def_property_readonly(
          "thresholds",
          [](const channels_handle& h) {
            std::vector<double> t;
            for (const auto& c : h.live.settings().channels) t.push_back(c.threshold);
            // With no owner given, array_t copies the numbers, so the local vector may go out of
            // scope.
            return py::array_t<double>(static_cast<py::ssize_t>(t.size()), t.data());
          },
          "numpy.ndarray: Each channel's threshold.")
      .def_property_readonly("false_alarm_rate", [](const channels_handle& h) { return h.live.settings().false_alarm_rate; },
                             "float: The combined alarm's asked false-alarm rate per window.")
      .def_property_readonly(
          "channel_false_alarm_rate",
          [](const channels_handle& h) {
            // Computed on request and not stored. By the rule in the docstring, a rate of 0.001
            // over two channels gives 0.0005 for each.
            return symdyn::channel_false_alarm_rate(h.live.settings().false_alarm_rate, h.live.channels());
          },
          "float: The rate each channel's threshold was calibrated at: false_alarm_rate / channels.")
      .def_property_readonly("calibration_windows",
                             [](const channels_handle& h) { return h.live.settings().calibration_windows; },
                             "int: Held-out windows scored on every channel.")
      .def_property_readonly("calibration_alarms",
                             [](const channels_handle& h) { return h.live.settings().calibration_alarms; },
                             "int: Of those, the windows with some channel above its threshold.")
      .def_property_readonly("window", [](const channels_handle& h) { return h.live.settings().channels[0].window; },
                             "int: Symbols per window (every channel's).")
      .def_property_readonly("step", [](const channels_handle& h) { return h.live.settings().channels[0].step; },
                             "int: Symbols between window ends.")
      .def_property_readonly("rows_read", [](const channels_handle& h) { return h.live.rows_read(); },
                             "int: Rows read since fitting or the last reset.")
      .def_property_readonly("rows_skipped", [](const channels_handle& h) { return h.skipped; },
                             "int: Rows update(on_bad=\"skip\") passed over.")
      .def(py::pickle([](const channels_handle& h) { return channels_text(h); },
                      [](const std::string& text) {
                        std::istringstream in(text);
                        try {
                          symdyn::channels_model m = symdyn::read_channels(in);
                          // The reader also takes the text of a single monitor, but unpickling has
                          // to produce a channels_handle, so that kind is refused here.
                          if (m.single) bad_value("state", "not the text of a channels file");
                          return channels_handle{symdyn::channels_monitor(std::move(m))};
                        } catch (const symdyn::monitor_file_error& e) {
                          bad_value("state", e.what());
                        }
                      }))
      .def("__repr__", [](const channels_handle& h) {
        const auto& s = h.live.settings();
        std::string names;
        // The first name gets only an opening quote and later ones a comma before it, so temp and
        // flow give 'temp', 'flow'.
        for (const auto& n : s.names) names += (names.empty() ? "'" : ", '") + n + "'";
        // The rate is printed through Python's own float, which gives 0.001 or 1e-07, where
        // std::to_string has six fixed decimals and would show the second as 0.000000. The window
        // is read from channel 0, as one window length holds for all channels.
        return "ChannelMonitor(channels=[" + names + "], window=" + std::to_string(s.channels[0].window) +
               ", false_alarm_rate=" + py::str(py::float_(s.false_alarm_rate)).cast<std::string>() + ")";
      });
}

}  // namespace symdyn_python
