// velorin._velorin: libvelorin-scale for NumPy arrays.
//
// The C entry takes pixels in plain memory: the bytes of one pixel next to
// each other, pixels of one row next to each other, rows a positive stride
// apart.  NumPy views satisfy that more often than not (a crop, every other
// row), and those are handed over as they are; any other view (every third
// column, reversed channels, Fortran order, a transposition) is first copied
// into a compact buffer.
#include <velorin/scale.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

[[noreturn]] void RaiseMemoryError(const std::string &message)
{
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

std::string ShapeText(const py::array &image)
{
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < image.ndim(); ++axis) {
        text += std::to_string(image.shape(axis));
        text += image.ndim() == 1 || axis + 1 < image.ndim() ? ", " : "";
    }
    if (image.ndim() == 1) {
        text.resize(text.size() - 1);
    }
    return text + ")";
}

// The C entry's extents are 32-bit; a larger request cannot be met.
int32_t CheckedExtent(int64_t value, const char *name)
{
    if (value <= 0) {
        throw py::value_error(std::string(name) + " must be at least 1, not " +
                              std::to_string(value));
    }
    if (value > std::numeric_limits<int32_t>::max()) {
        throw py::value_error(std::string(name) + " " + std::to_string(value) +
                              " is larger than the library takes (2**31 - 1)");
    }
    return static_cast<int32_t>(value);
}

vlrFourthByte FourthRule(const std::string &fourth)
{
    if (fourth == "average") {
        return VLR_FOURTH_AVERAGE;
    }
    if (fourth == "zero") {
        return VLR_FOURTH_ZERO;
    }
    throw py::value_error("fourth must be \"average\" or \"zero\", not \"" + fourth + "\"");
}

// Whether the C entry can read the view where it lies: each pixel's bytes
// adjacent, pixels adjacent within a row, rows a positive stride apart and
// not overlapping.  Strides along an axis of length 1 do not matter.
bool FitsPlainMemory(const py::array &image, int64_t width, int64_t height, int64_t bytesPerPixel)
{
    const int64_t rowStride = image.strides(0), pixelStride = image.strides(1);
    if (image.ndim() == 3 && image.strides(2) != 1) {
        return false;
    }
    if (width > 1 && pixelStride != bytesPerPixel) {
        return false;
    }
    return height == 1 || rowStride >= width * bytesPerPixel;
}

const char *kScaleDoc = R"doc(scale(image, width, height, *, fourth="average", threads=0)

Scale an image by exact area averaging and return the result as a new array.

Every destination pixel is the mean of the source pixels it covers, each
weighted by the area of its overlap (in 1/256 of a destination pixel along
each axis, rounded down).  Each 8-bit channel is averaged on its own; the
result is bit for bit what the C function vlrScaleImage gives.

Parameters
----------
image : numpy.ndarray of uint8, shape (H, W), (H, W, 3) or (H, W, 4)
    The source.  Views (slices, reversed channels, Fortran order,
    transpositions) are accepted; a view whose pixels are not laid out as
    compact rows is copied first.
width, height : int
    The size of the result in pixels, each at least 1.
fourth : {"average", "zero"}, keyword only
    For (H, W, 4) images, what the fourth channel gets: the same area
    average as the others, or 0 (as the surface library writes it).  Checked
    for every shape.
threads : int, keyword only
    Threads the call may use; 0 means as many as pay off.  The result is
    the same for every count.  The GIL is released while scaling, so other
    Python threads run (and may scale) meanwhile.

Returns
-------
numpy.ndarray of uint8, shape (height, width) or (height, width, C)

Raises
------
TypeError
    image is not a numpy.ndarray, or its dtype is not uint8.
ValueError
    image's shape is not one of the three, it has no pixels, width or
    height is below 1 or above 2**31 - 1, or fourth is not one of the two.
MemoryError
    the result or working memory cannot be allocated.
)doc";

py::array Scale(const py::object &object, int64_t width, int64_t height, const std::string &fourth,
                int64_t threads)
{
    if (!py::isinstance<py::array>(object)) {
        throw py::type_error("image must be a numpy.ndarray of uint8, not " +
                             std::string(Py_TYPE(object.ptr())->tp_name));
    }
    auto image = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = image.dtype();
    if (dtype.kind() != 'u' || dtype.itemsize() != 1) {
        throw py::type_error("image must have dtype uint8, not " +
                             py::str(static_cast<const py::handle &>(dtype)).cast<std::string>());
    }
    const py::ssize_t ndim = image.ndim();
    const bool shapeOk = ndim == 2 || (ndim == 3 && (image.shape(2) == 3 || image.shape(2) == 4));
    if (!shapeOk) {
        throw py::value_error("image must have shape (H, W), (H, W, 3) or (H, W, 4), not " +
                              ShapeText(image));
    }
    if (image.shape(0) == 0 || image.shape(1) == 0) {
        throw py::value_error("image has no pixels: shape " + ShapeText(image));
    }
    const int32_t srcHeight = CheckedExtent(image.shape(0), "image height");
    const int32_t srcWidth = CheckedExtent(image.shape(1), "image width");
    const int32_t dstWidth = CheckedExtent(width, "width");
    const int32_t dstHeight = CheckedExtent(height, "height");
    const vlrFourthByte rule = FourthRule(fourth);
    const int32_t bytesPerPixel = ndim == 2 ? 1 : static_cast<int32_t>(image.shape(2));
    const auto threadCount = static_cast<int32_t>(std::clamp<int64_t>(
        threads, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));

    if (!FitsPlainMemory(image, srcWidth, srcHeight, bytesPerPixel)) {
        image = py::array::ensure(image, py::array::c_style);  // a compact copy
        if (!image) {
            throw py::error_already_set();
        }
    }
    const py::ssize_t srcStride =
        srcHeight == 1 ? py::ssize_t(srcWidth) * bytesPerPixel : image.strides(0);

    // NumPy cannot allocate an array of more than PTRDIFF_MAX bytes and says
    // so with a ValueError; such a result is out of reach of any memory.
    const auto rowBytes = static_cast<uint64_t>(dstWidth) * uint64_t(bytesPerPixel);
    if (rowBytes * uint64_t(dstHeight) > uint64_t(std::numeric_limits<py::ssize_t>::max())) {
        RaiseMemoryError("cannot allocate a result of " + std::to_string(dstWidth) + " x " +
                         std::to_string(dstHeight) + " pixels of " + std::to_string(bytesPerPixel) +
                         " bytes: more than the address space holds");
    }
    std::vector<py::ssize_t> shape{dstHeight, dstWidth};
    if (ndim == 3) {
        shape.push_back(bytesPerPixel);
    }
    py::array_t<uint8_t, py::array::c_style> result(shape);  // MemoryError from NumPy on failure

    const void *src = image.data();
    void *dst = result.mutable_data();
    vlrStatus status;
    {
        // The arrays stay referenced by this frame, so they outlive the call.
        py::gil_scoped_release unlocked;
        status = vlrScaleImage(src, srcStride, srcWidth, srcHeight, dst, py::ssize_t(rowBytes),
                               dstWidth, dstHeight, bytesPerPixel, rule, threadCount);
    }
    if (status == VLR_OUT_OF_MEMORY) {
        RaiseMemoryError(std::string("scaling: ") + vlrStatusText(status));
    }
    if (status != VLR_OK) {
        throw py::value_error(vlrStatusText(status));
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(_velorin, module)
{
    // The docstring starts with its own signature; pybind11's would show the
    // image as `object`.
    py::options options;
    options.disable_function_signatures();
    module.doc() = "Exact area-averaging image scaling for NumPy arrays (libvelorin-scale).";
    module.attr("__version__") = vlrScaleVersion();
    module.def("scale", &Scale, py::arg("image"), py::arg("width"), py::arg("height"),
               py::kw_only(), py::arg("fourth") = "average", py::arg("threads") = 0, kScaleDoc);
}
