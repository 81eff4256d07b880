"""Loading a user's own series: a dataset directory or a CSV / text file.

Both loaders return a ``Dataset``: ``series`` (a list of 1-D float arrays,
one per series, lengths may differ), ``labels`` (an int array, one per
series) and ``label_names`` (the label texts, ``label_names[k]`` being the
text of label ``k``). A ``Dataset`` unpacks as ``series, labels, names``.
Every problem with the input raises ``ValueError`` naming the file, the line
and what is wrong.
"""

import csv
import io
import math
import os
from typing import List, NamedTuple, Optional, Sequence, Union

import numpy as np

from ._core import _read_dataset

__all__ = ["Dataset", "load_dataset", "load_csv"]


class Dataset(NamedTuple):
    """Series with their labels, as the loaders return them.

    Attributes
    ----------
    series : list of numpy.ndarray
        One 1-D float array per series.
    labels : numpy.ndarray
        One int label per series: an index into ``label_names``.
    label_names : list of str
        The text of each label, in order of first appearance (for a dataset
        directory, the labels of its ``library_list`` as written).
    """

    series: List[np.ndarray]
    labels: np.ndarray
    label_names: List[str]


def load_dataset(directory: Union[str, os.PathLike], kind: Optional[int] = None) -> Dataset:
    """Read a dataset directory as ``symdyn-quantize -t KIND -D DIRECTORY`` does.

    Parameters
    ----------
    directory : str or path
        A directory holding a ``library_list`` and the data files it names
        (kinds 1 and 2), or a file ``dataset`` (kind 0): one series per line,
        numbers separated by white space.
    kind : {None, 0, 1, 2}
        The dataset kind of the tool's ``-t``. None takes 2 when the directory
        holds a ``library_list`` (the labels of the list) and 0 otherwise
        (every series its own label); 1 gives every series of a list its own
        label.

    Returns
    -------
    Dataset
        ``series``, ``labels`` and ``label_names``. For kind 2 the labels are
        those of the list (``label_names`` their texts); for kinds 0 and 1
        every series is its own label ``0, 1, ...``.

    Raises
    ------
    ValueError
        With the reader's own messages, ``<file>:<line>: <what>``, when a file
        is missing, a line of the list is malformed, a data file holds another
        number of lines than its count, or a value is not a number; and when
        the directory holds no series.

    Examples
    --------
    >>> series, labels, names = symdyn.load_dataset("examples/labelled")
    >>> len(series), len(series[0]), names
    (24, 200, ['0', '1', '2'])
    >>> symdyn.load_dataset("examples/unlabelled").labels[:4]
    array([0, 1, 2, 3])
    """
    directory = os.fspath(directory)
    if not os.path.isdir(directory):
        raise ValueError(f"directory: {directory!r} is not a directory")
    if kind is None:
        kind = 2 if os.path.exists(os.path.join(directory, "library_list")) else 0
    if kind not in (0, 1, 2):
        raise ValueError(f"kind: expected 0, 1 or 2, got {kind!r}")
    series, labels, problems, _notices = _read_dataset(directory, kind)
    if problems:
        more = f" (and {len(problems) - 1} more)" if len(problems) > 1 else ""
        raise ValueError(problems[0] + more)
    if not series:
        raise ValueError(f"{directory}: the dataset holds no series")
    labels = np.asarray(labels, dtype=np.int64)
    if kind == 2:
        # Labels of a list are any integers; the names keep them as written.
        distinct = sorted(set(labels.tolist()))
        names = [str(v) for v in distinct]
        if distinct != list(range(len(distinct))):
            index = {v: i for i, v in enumerate(distinct)}
            labels = np.array([index[v] for v in labels.tolist()], dtype=np.int64)
    else:
        names = [str(i) for i in range(len(series))]
    return Dataset(list(series), labels, names)


Column = Union[str, int]


def _column_index(header: Optional[Sequence[str]], column: Column, what: str, where: str) -> int:
    if isinstance(column, (int, np.integer)) and not isinstance(column, bool):
        return int(column)
    if header is None:
        raise ValueError(f"{what}: {column!r} names a column, but {where} is read without a header; "
                         "give the column's number (from 0) instead")
    names = [h.strip() for h in header]
    if column not in names:
        raise ValueError(f"{what}: no column {column!r} in the header of {where} (columns: {', '.join(names)})")
    return names.index(column)


def _number(text: str, where: str, line: int, column: str) -> float:
    try:
        value = float(text)
    except ValueError:
        hint = " (a decimal comma? values need a decimal point)" if "," in text else ""
        raise ValueError(f"{where}:{line}: {column}: expected a number, found {text!r}{hint}") from None
    if not math.isfinite(value):
        raise ValueError(f"{where}:{line}: {column}: {text!r} is not a finite number")
    return value


def load_csv(path, *, label_column: Optional[Column] = "label", id_column: Optional[Column] = None,
             value_column: Optional[Column] = None, ignore_columns: Sequence[Column] = (),
             delimiter: Optional[str] = ",", header: bool = True) -> Dataset:
    """Read series with labels from a CSV or text file.

    Two layouts are read:

    - wide (``id_column`` None): one series per row; the label in
      ``label_column`` and the values in every other column (except
      ``ignore_columns``), left to right. Rows may differ in length: empty
      cells at the end of a row are no values.
    - long (``id_column`` given): one value per row; the rows of one id form
      a series, in file order, its values in ``value_column``; ``label_column``
      must be the same on every row of an id. Other columns (a time stamp, say)
      are skipped.

    Parameters
    ----------
    path : str, path or text file
        The file, or an open text file (``io.StringIO`` too).
    label_column : str, int or None, default "label"
        The column of the labels, by header name or number (from 0). None:
        unlabelled, every series its own label.
    id_column : str, int or None
        The column naming the series of a long file.
    value_column : str, int or None
        The column of the values of a long file.
    ignore_columns : sequence of str or int
        Columns of a wide file that hold no values (a name, a date).
    delimiter : str or None, default ","
        The field separator; None splits at runs of white space (a text file
        of series, ``label v1 v2 ...`` per line).
    header : bool, default True
        Whether the first row names the columns.

    Returns
    -------
    Dataset
        ``series``, ``labels`` (the index of each series' label text in
        ``label_names``) and ``label_names`` (the label texts in order of
        first appearance).

    Raises
    ------
    ValueError
        Naming the file, the line and the column: a column that is not there,
        a value that is not a finite number (a decimal comma included), an
        empty cell between values, a row without a label, an id with two
        labels, a file without series.

    Examples
    --------
    >>> data = symdyn.load_csv("examples/sensors.csv")
    >>> len(data.series), data.label_names
    (24, ['smooth', 'alternating', 'raised'])
    >>> import io
    >>> text = io.StringIO("id,t,value,label\\na,0,0.5,ok\\na,1,0.7,ok\\nb,0,3.0,bad\\n")
    >>> long = symdyn.load_csv(text, id_column="id", value_column="value")
    >>> long.series, long.labels
    ([array([0.5, 0.7]), array([3.])], array([0, 1]))
    """
    if isinstance(path, (str, bytes, os.PathLike)):
        where = os.fspath(path)
        if isinstance(where, bytes):
            where = where.decode()
        with open(where, newline="", encoding="utf-8-sig") as f:
            text = f.read()
    elif hasattr(path, "read"):
        where = getattr(path, "name", "<text>")
        text = path.read()
    else:
        raise TypeError(f"path: expected a file name or an open text file, got {type(path).__name__}")
    if delimiter is None:
        rows = [line.split() for line in io.StringIO(text)]
    else:
        rows = list(csv.reader(io.StringIO(text), delimiter=delimiter))
    numbered = [(i + 1, row) for i, row in enumerate(rows) if any(cell.strip() for cell in row)]
    head = None
    if header:
        if not numbered:
            raise ValueError(f"{where}: the file is empty")
        head = numbered[0][1]
        numbered = numbered[1:]
    if id_column is not None and value_column is None:
        raise ValueError("value_column: a long file (id_column given) needs the column of its values")
    label_at = None if label_column is None else _column_index(head, label_column, "label_column", where)

    def column_name(i):
        return repr(head[i].strip()) if head is not None and i < len(head) else f"column {i}"

    def label_of(line, row):
        if label_at is None:
            return None
        if label_at >= len(row) or not row[label_at].strip():
            raise ValueError(f"{where}:{line}: no label in {column_name(label_at)}")
        return row[label_at].strip()

    series, label_texts = [], []
    if id_column is None:
        skip = {_column_index(head, c, "ignore_columns", where) for c in ignore_columns}
        if label_at is not None:
            skip.add(label_at)
        for line, row in numbered:
            cells = [(i, cell.strip()) for i, cell in enumerate(row) if i not in skip]
            while cells and not cells[-1][1]:
                cells.pop()
            for i, cell in cells:
                if not cell:
                    raise ValueError(f"{where}:{line}: {column_name(i)}: an empty cell between values")
            series.append(np.array([_number(cell, where, line, column_name(i)) for i, cell in cells], dtype=float))
            label_texts.append(label_of(line, row))
    else:
        id_at = _column_index(head, id_column, "id_column", where)
        value_at = _column_index(head, value_column, "value_column", where)
        values, labels_by_id, order = {}, {}, []
        for line, row in numbered:
            if id_at >= len(row) or not row[id_at].strip():
                raise ValueError(f"{where}:{line}: no series id in {column_name(id_at)}")
            key = row[id_at].strip()
            if value_at >= len(row):
                raise ValueError(f"{where}:{line}: no value in {column_name(value_at)}")
            value = _number(row[value_at].strip(), where, line, column_name(value_at))
            label = label_of(line, row)
            if key not in values:
                values[key], labels_by_id[key] = [], (label, line)
                order.append(key)
            elif labels_by_id[key][0] != label:
                raise ValueError(f"{where}:{line}: series {key!r} has label {label!r} here and "
                                 f"{labels_by_id[key][0]!r} on line {labels_by_id[key][1]}")
            values[key].append(value)
        for key in order:
            series.append(np.array(values[key], dtype=float))
            label_texts.append(labels_by_id[key][0])
    if not series:
        raise ValueError(f"{where}: no series in the file")
    if label_at is None:
        names = [str(i) for i in range(len(series))]
        labels = np.arange(len(series), dtype=np.int64)
    else:
        names = []
        for t in label_texts:
            if t not in names:
                names.append(t)
        index = {t: i for i, t in enumerate(names)}
        labels = np.array([index[t] for t in label_texts], dtype=np.int64)
    return Dataset(series, labels, names)
