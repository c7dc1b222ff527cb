"""Exact area-averaging scaling of Dask arrays larger than one machine, and
OME-Zarr pyramids built from them.

velorin.dask.scale(array, width, height) scales a chunked 2-D (H, W) or
channels-last 3-D (H, W, C) dask.array.Array and returns one of the new
size whose every cell is the cell velorin.scale would give for the whole
image, byte for byte, whatever the chunking on either side.  Each output
chunk is one task that reads only the source chunks under its footprint
(the window velorin.region_source names), copies the parts of them inside
that window into one array, and calls velorin.scale_region on it: no task,
and not the client, ever holds the whole image.

velorin.dask.pyramid(source, store, levels) writes an OME-Zarr multiscale
group (NGFF 0.4, zarr 2) of a channels-last or 2-D array, every level
computed from full resolution.

velorin.dask.synthetic(height, width) is a seeded picture of any size,
generated chunk by chunk where it is used, and synthetic_window(...) any
window of it on its own: a check of a few tiles of a result that no
machine could hold needs only their source windows.

The graph is plain Dask: it runs on the local schedulers and, unchanged, on
a dask.distributed cluster once a Client for it exists (a LocalCluster or a
scheduler's address, tcp://host:8786).
"""

import math
import time
from fractions import Fraction
from numbers import Integral

import numpy as np

import dask.array as da
from dask.array.core import normalize_chunks
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import __version__, region_source, scale_region
from ._velorin import scale as _scale_array

__all__ = ["scale", "pyramid", "level_sizes", "default_chunks", "synthetic", "synthetic_window",
           "FOOTPRINT_BYTES"]

# The default budget of one output chunk: its source window, and the chunk
# itself, each hold at most this many bytes.  A task's memory is then about
# the window, its result and the source chunks the window cuts through.
FOOTPRINT_BYTES = 32 * 2**20

_DTYPES = (np.uint8, np.uint16, np.float32)


def _largest(fits, limit):
    """The largest n from 1 to limit with fits(n), fits being monotonic; 0
    when not even 1 fits."""
    if not fits(1):
        return 0
    low, high = 1, limit
    while low < high:
        middle = (low + high + 1) // 2
        if fits(middle):
            low = middle
        else:
            high = middle - 1
    return low


def default_chunks(source_size, size, pixel_bytes, footprint=FOOTPRINT_BYTES, largest=None):
    """The output chunk (height, width) used when none is given: as large as
    possible (and square until an edge of the result stops it) while both
    its source window and the chunk itself hold at most footprint bytes,
    and no side above largest (when given).  At a large factor one cell's
    window is many source pixels, so chunks get small there, and a window
    stays bounded however large the factor.

    Raises ValueError when a single cell's window is already over the
    budget: such a result needs a larger footprint.
    """
    (src_width, src_height), (width, height) = source_size, size
    across, down = src_width / width, src_height / height

    def fits(rows, columns):
        # A window spans at most ceil(n * factor) + 1 source pixels an axis.
        window = (math.ceil(rows * down) + 1) * (math.ceil(columns * across) + 1)
        return max(window, rows * columns) * pixel_bytes <= footprint

    cap_rows, cap_columns = height, width
    if largest is not None:
        cap_rows, cap_columns = min(height, largest), min(width, largest)
    side = _largest(lambda n: fits(min(n, cap_rows), min(n, cap_columns)), max(cap_rows, cap_columns))
    if side == 0:
        raise ValueError(
            f"one cell of a {width} x {height} result of a {src_width} x {src_height} source reads "
            f"more than footprint={footprint} bytes: give a larger footprint")
    rows, columns = min(side, cap_rows), min(side, cap_columns)
    # Where one side stopped at the result's edge, the other may grow.
    if rows < side:
        columns = _largest(lambda n: fits(rows, n), cap_columns)
    elif columns < side:
        rows = _largest(lambda n: fits(n, columns), cap_rows)
    return rows, columns


def _window_of_blocks(blocks, origins, window):
    """The source pixels of window (x, y, width, height), copied out of the
    blocks that overlap it, each given with its top-left pixel."""
    x, y, width, height = window
    if len(blocks) == 1:
        (by, bx), block = origins[0], blocks[0]
        return block[y - by:y - by + height, x - bx:x - bx + width]
    # The channels, if any, are one chunk: every block has them all.
    pixels = np.empty((height, width) + blocks[0].shape[2:], blocks[0].dtype)
    for (by, bx), block in zip(origins, blocks):
        top, left = max(y, by), max(x, bx)
        bottom = min(y + height, by + block.shape[0])
        right = min(x + width, bx + block.shape[1])
        pixels[top - y:bottom - y, left - x:right - x] = block[top - by:bottom - by,
                                                               left - bx:right - bx]
    return pixels


def _scale_chunk(blocks, origins, window, source_size, region, size, options):
    pixels = _window_of_blocks(blocks, origins, window)
    return scale_region(pixels, window[:2], source_size, region, size, **options)


def _edges(chunks):
    return np.concatenate([[0], np.cumsum(chunks)]).astype(np.int64)


def scale(array, width, height, *, alpha="straight", linear=False, rounding="nearest",
          precision="exact", fourth="average", threads=1, chunks=None, footprint=FOOTPRINT_BYTES):
    """Scale a chunked dask array by exact area averaging, lazily.

    array : dask.array.Array of uint8, uint16 or float32
        Shape (H, W) or (H, W, C), C from 1 to 4 (channels last), of any
        chunking; the channel axis is made one chunk if it is not.
    width, height : int
        The size of the result.
    alpha, linear, rounding, precision, fourth : as velorin.scale
        Checked here, before any task runs.
    threads : int
        Threads each task's call may use (velorin.scale's threads).  1 by
        default: the cluster's workers are the parallelism.
    chunks : None, int, (rows, columns) or Dask's chunk tuples
        The result's chunks.  None: default_chunks(), the largest square
        chunk whose source window and itself hold at most footprint bytes.
        Given chunks are used as they are, however much each reads.
    footprint : int
        The budget in bytes for the default chunks (FOOTPRINT_BYTES, 32 MiB).

    Returns a dask.array.Array of shape (height, width[, C]) and the array's
    dtype.  Each of its chunks is one task that depends on the source chunks
    overlapping that chunk's source window (velorin.region_source) and no
    others; it copies the window out of them and calls velorin.scale_region.
    The cells are those of velorin.scale on the whole image, byte for byte.
    """
    if not isinstance(array, da.Array):
        raise TypeError(f"array must be a dask.array.Array, not {type(array).__name__}")
    if array.ndim not in (2, 3) or (array.ndim == 3 and not 1 <= array.shape[2] <= 4):
        raise ValueError(f"array must have shape (H, W) or (H, W, C) with C from 1 to 4, not "
                         f"{array.shape}")
    if array.dtype not in _DTYPES:
        raise TypeError(f"array must have dtype uint8, uint16 or float32, not {array.dtype}")
    for name, value in (("width", width), ("height", height)):
        if isinstance(value, bool) or not isinstance(value, Integral):
            raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        if value < 1:
            raise ValueError(f"{name} must be at least 1, not {value}")
    width, height = int(width), int(height)
    channels = array.shape[2] if array.ndim == 3 else None
    options = dict(alpha=alpha, linear=linear, rounding=rounding, precision=precision,
                   fourth=fourth, threads=threads)
    # The keywords' own checks, on one pixel, here rather than in every task.
    probe_shape = (1, 1) if channels is None else (1, 1, channels)
    _scale_array(np.zeros(probe_shape, array.dtype), 1, 1, **options)
    if channels is not None and len(array.chunks[2]) > 1:
        array = array.rechunk({2: -1})

    src_height, src_width = array.shape[:2]
    source_size, size = (src_width, src_height), (width, height)
    if chunks is None:
        pixel_bytes = array.dtype.itemsize * (channels or 1)
        chunks = default_chunks(source_size, size, pixel_bytes, footprint)
    if channels is not None and isinstance(chunks, tuple) and len(chunks) == 2:
        chunks = chunks + (channels,)
    shape = (height, width) if channels is None else (height, width, channels)
    out_chunks = normalize_chunks(chunks, shape, dtype=array.dtype)
    if channels is not None and len(out_chunks[2]) != 1:
        raise ValueError("the result's channels must be one chunk")

    name = "velorin-scale-" + tokenize(array.name, size, options, out_chunks)
    row_edges, column_edges = _edges(array.chunks[0]), _edges(array.chunks[1])
    out_rows, out_columns = _edges(out_chunks[0]), _edges(out_chunks[1])
    tail = () if channels is None else (0,)
    layer = {}
    for i in range(len(out_chunks[0])):
        for j in range(len(out_chunks[1])):
            region = (int(out_columns[j]), int(out_rows[i]), int(out_chunks[1][j]),
                      int(out_chunks[0][i]))
            window = region_source(source_size, size, region, precision=precision)
            wx, wy, ww, wh = window
            # The source chunks holding the window's first and last rows
            # and columns, and every one between.
            first_row = int(np.searchsorted(row_edges, wy, "right")) - 1
            last_row = int(np.searchsorted(row_edges, wy + wh, "left")) - 1
            first_column = int(np.searchsorted(column_edges, wx, "right")) - 1
            last_column = int(np.searchsorted(column_edges, wx + ww, "left")) - 1
            keys, origins = [], []
            for bi in range(first_row, last_row + 1):
                for bj in range(first_column, last_column + 1):
                    keys.append((array.name, bi, bj) + tail)
                    origins.append((int(row_edges[bi]), int(column_edges[bj])))
            layer[(name, i, j) + tail] = (_scale_chunk, keys, origins, window, source_size,
                                          region, size, options)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[array])
    meta = np.empty((0,) * array.ndim, array.dtype)
    return da.Array(graph, name, out_chunks, meta=meta)


def level_sizes(width, height, levels, factor=2):
    """The (width, height) of each level of a pyramid: level k is the full
    size divided by factor**k and rounded up, so every level keeps at least
    one pixel and the last partial block of source pixels still gets a cell.
    The rounding is of each level against full resolution, never against
    the level above, so sizes do not drift (30000 at factor 2: 15000, 7500,
    3750, 1875, 938, 469, 235)."""
    factor = Fraction(factor)
    if factor <= 1:
        raise ValueError(f"factor must be more than 1, not {float(factor)}")
    if isinstance(levels, bool) or not isinstance(levels, Integral) or levels < 1:
        raise ValueError(f"levels must be an int of at least 1, not {levels!r}")
    return [(max(1, math.ceil(width / factor**k)), max(1, math.ceil(height / factor**k)))
            for k in range(levels)]


def _multiscales(name, axes, sizes, full_size, metadata):
    """The NGFF 0.4 `multiscales` entry: for each level, its true scale
    against full resolution (full size over level size, per axis: once sizes
    are rounded they are not powers of the factor) and the translation that
    puts its pixel centres where the area mapping puts them (a cell of
    scale s covers source pixels [i*s, (i+1)*s), so its centre is at
    i*s + (s - 1)/2 in full-resolution pixel centres)."""
    full_width, full_height = full_size
    datasets = []
    for level, (width, height) in enumerate(sizes):
        scale_y, scale_x = full_height / height, full_width / width
        leading = [1.0] * (len(axes) - 2)
        datasets.append({
            "path": str(level),
            "coordinateTransformations": [
                {"type": "scale", "scale": leading + [scale_y, scale_x]},
                {"type": "translation",
                 "translation": [0.0] * len(leading) + [(scale_y - 1) / 2, (scale_x - 1) / 2]},
            ],
        })
    return {"version": "0.4", "name": name, "axes": axes, "datasets": datasets,
            "type": "area mean", "metadata": metadata}


def pyramid(source, store, levels, factor=2, *, alpha="straight", linear=False,
            rounding="nearest", precision="exact", chunk=1024, footprint=FOOTPRINT_BYTES,
            name="image", compressor="default", on_level=None):
    """Write an OME-Zarr multiscale pyramid (NGFF 0.4, zarr 2) of a dask
    array, every level exact, and return the zarr group.

    source : dask.array.Array (H, W) or channels-last (H, W, C)
        As velorin.dask.scale takes it.
    store : str, os.PathLike or a zarr store
        A path becomes a zarr DirectoryStore whose chunk files are nested
        with "/" (NGFF 0.4's dimension separator); what it held is replaced.
    levels : int
        How many levels, full resolution (path "0") included.
    factor : int, float or fractions.Fraction, more than 1
        Each level is the full size divided by factor**k, rounded up
        (level_sizes); the factor need not be whole.
    alpha, linear, rounding, precision : as velorin.scale
    chunk : int
        The largest side of a stored chunk.  A level's chunks are its
        default_chunks() under footprint (smaller at deep levels, whose
        cells read many source pixels), at most chunk a side; each task
        writes whole stored chunks, so no two tasks write one.
    name : str
        The multiscale's name in the metadata.
    compressor : "default", a numcodecs codec or None
        The arrays' compressor: "default" leaves zarr's own (Blosc, LZ4).
    on_level : callable(level, (width, height), seconds) or None
        Called after each level is written.

    Every level is computed from full resolution, never from the level
    above: the level above is already rounded to the dtype, and averaging
    rounded values rounds again, so errors would compound level by level
    and a cell could differ from the whole image's one-shot scale.  From
    full resolution, any tile of any level equals the same cells of
    velorin.scale(whole image, *level size), byte for byte.  The price is
    reading the source once per level.

    Arrays are stored (c, y, x) for channels-last input and (y, x) for 2-D
    input: NGFF orders axes time, channel, space.  Each dataset's
    coordinateTransformations hold its true scale (full size over level
    size per axis, not a power of the factor once sizes are rounded) and
    the translation of its pixel centres; see _multiscales.
    """
    import zarr

    if not isinstance(source, da.Array):
        raise TypeError(f"source must be a dask.array.Array, not {type(source).__name__}")
    height, width = source.shape[:2]
    sizes = level_sizes(width, height, levels, factor)
    channels = source.shape[2] if source.ndim == 3 else None
    pixel_bytes = source.dtype.itemsize * (channels or 1)
    if not isinstance(store, (str, bytes)) and not hasattr(store, "__fspath__"):
        target = store
    else:
        target = zarr.storage.DirectoryStore(str(store), dimension_separator="/")
    group = zarr.group(store=target, overwrite=True)
    axes = [{"name": "y", "type": "space"}, {"name": "x", "type": "space"}]
    if channels is not None:
        axes.insert(0, {"name": "c", "type": "channel"})
    metadata = {"method": "velorin.dask.scale", "version": __version__, "precision": precision,
                "rounding": rounding, "linear": bool(linear), "alpha": alpha,
                "levels from": "full resolution", "factor": str(Fraction(factor))}
    group.attrs["multiscales"] = [_multiscales(name, axes, sizes, (width, height), metadata)]

    keywords = {} if compressor == "default" else {"compressor": compressor}
    for level, size in enumerate(sizes):
        started = time.perf_counter()
        rows, columns = default_chunks((width, height), size, pixel_bytes, footprint, chunk)
        scaled = scale(source, size[0], size[1], alpha=alpha, linear=linear, rounding=rounding,
                       precision=precision, chunks=(rows, columns))
        if channels is not None:
            scaled = scaled.transpose(2, 0, 1)
        # Stored chunks are the tasks' own, so no two tasks write one.
        array = group.create_dataset(str(level), shape=scaled.shape, chunks=scaled.chunksize,
                                     dtype=scaled.dtype, dimension_separator="/", **keywords)
        da.store(scaled, array, lock=False, compute=True)
        if on_level is not None:
            on_level(level, size, time.perf_counter() - started)
    return group


# ---- A seeded picture of any size, generated where it is used -------------

# Coprime periods of the noise's row and column tables: a pattern repeats
# only every 4093 rows or 4091 columns, never on a chunk grid of powers of 2.
_NOISE_PERIODS = (4093, 4091)


def _bands(height, width, top, left, rows, columns, channel):
    """A channel's smooth part as a row term and a column term, each from 0
    to 3/8: broad gradients, rings and waves, separable so that a window
    costs one addition a pixel."""
    y = (np.arange(top, top + rows, dtype=np.float64) + 0.5) / height
    x = (np.arange(left, left + columns, dtype=np.float64) + 0.5) / width
    terms = [(y, x), (0.5 + 0.5 * np.cos(40 * y * y), 0.5 + 0.5 * np.cos(60 * x * x)),
             (0.5 + 0.5 * np.cos(5 * y), 0.5 - 0.5 * np.sin(6 * x))][channel % 3]
    return terms[0] * 0.375, terms[1] * 0.375


def synthetic_window(height, width, top, left, rows, columns, *, channels=3, seed=0,
                     dtype=np.uint16):
    """The pixels (rows, columns[, channels]) at (top, left) of the seeded
    picture synthetic(height, width, ...) makes: a function of each pixel's
    place in the whole picture, so a window is the same whatever chunks
    made it.  Broad bands and rings (3/4 of the range) under noise (1/4):
    the XOR of a seeded random value of the row and one of the column, each
    from a table of a prime period, so that neighbours differ everywhere."""
    dtype = np.dtype(dtype)
    levels = 65536 if dtype.kind == "f" else int(np.iinfo(dtype).max) + 1
    shape = (rows, columns) if channels == 1 else (rows, columns, channels)
    pixels = np.empty(shape, dtype)
    row_places = np.arange(top, top + rows) % _NOISE_PERIODS[0]
    column_places = np.arange(left, left + columns) % _NOISE_PERIODS[1]
    for c in range(channels):
        tables = np.random.default_rng([seed, c])
        row_noise = tables.integers(0, levels // 4, _NOISE_PERIODS[0], dtype=np.uint32)
        column_noise = tables.integers(0, levels // 4, _NOISE_PERIODS[1], dtype=np.uint32)
        row_band, column_band = _bands(height, width, top, left, rows, columns, c)
        row_part = (row_band * (levels - 1)).astype(np.uint32)[:, None]
        column_part = (column_band * (levels - 1)).astype(np.uint32)[None, :]
        value = row_part + column_part
        value += row_noise[row_places][:, None] ^ column_noise[column_places][None, :]
        if dtype.kind == "f":
            value = value.astype(np.float32) / np.float32(levels - 1)
        if channels == 1:
            pixels[...] = value
        else:
            pixels[..., c] = value
    return pixels


def synthetic(height, width, *, channels=3, chunks=2048, seed=0, dtype=np.uint16):
    """A lazily generated seeded picture of height x width pixels (2-D when
    channels is 1, else channels-last), each chunk made by its own task from
    synthetic_window: nothing is held until a chunk is needed, and any
    window can be made on its own to check a result."""
    dtype = np.dtype(dtype)
    shape = (height, width) if channels == 1 else (height, width, channels)
    if isinstance(chunks, int):
        chunks = (chunks, chunks)
    if channels != 1 and len(chunks) == 2:
        chunks = tuple(chunks) + (channels,)
    chunks = normalize_chunks(chunks, shape, dtype=dtype)
    name = "velorin-synthetic-" + tokenize(shape, chunks, seed, dtype.str)
    rows, columns = _edges(chunks[0]), _edges(chunks[1])
    tail = () if channels == 1 else (0,)
    layer = {}
    for i, block_rows in enumerate(chunks[0]):
        for j, block_columns in enumerate(chunks[1]):
            layer[(name, i, j) + tail] = (
                _synthetic_block, height, width, int(rows[i]), int(columns[j]), block_rows,
                block_columns, channels, seed, dtype.str)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[])
    return da.Array(graph, name, chunks, meta=np.empty((0,) * len(shape), dtype))


def _synthetic_block(height, width, top, left, rows, columns, channels, seed, dtype):
    return synthetic_window(height, width, top, left, rows, columns, channels=channels, seed=seed,
                            dtype=dtype)
