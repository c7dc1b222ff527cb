// velorin._velorin: libvelorin-scale for NumPy arrays, and the tool's
// one-file pipeline for files.
//
// The C entry takes pixels in plain memory: the samples of one pixel next
// to each other, pixels of one row next to each other, rows a positive
// stride apart.  NumPy views satisfy that more often than not (a crop, every other
// row), and those are handed over as they are; any other view (every third
// column, reversed channels, Fortran order, a transposition) is first copied
// into a compact buffer.
#include "in_process.h"

#include <velorin/scale.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Sets the Python error itself and then throws error_already_set, so pybind11 hands exactly this
// MemoryError and message to the caller instead of translating a C++ exception.
[[noreturn]] void RaiseMemoryError(const std::string &message)
{
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

// Renders the shape as Python prints a tuple. For (3, 4) the loop gives "(3, 4" and then ")". A
// 1-D shape (5,) gets ", " after its only axis, and the resize drops the space, giving "(5,)". A
// 0-D array gives "()".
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
    // Used for every size and extent. Zero or negative values fail first ("width must be at least
    // 1, not 0"). Then anything above INT32_MAX fails. Because IntArgument saturates, a Python int
    // such as 2**70 arrives here as INT64_MAX and takes the "larger than the library takes"
    // message.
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

// ---- Arguments, each checked with a one-line error naming it ------------

std::string TypeName(const py::handle &value)
{
    // The Python type's own name, used in error messages and in BoolArgument's test for
    // numpy.bool_.
    return Py_TYPE(value.ptr())->tp_name;
}

// An int, or anything NumPy-like that is one (operator.index); bool is
// refused, since True as a size is a slip, not a request.
int64_t IntArgument(const py::handle &value, const char *name)
{
    // bool is tested first because it is an int subclass and would otherwise pass PyIndex_Check.
    // PyNumber_Index returns a new reference, which reinterpret_steal owns; a null result means a
    // Python error is already set. Values beyond 64 bits saturate rather than raise, so each
    // caller's own range check produces the message. A result of -1 is an error only when one is
    // pending.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an int, not " + TypeName(value));
    }
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0) {
        return overflow > 0 ? std::numeric_limits<int64_t>::max()
                            : std::numeric_limits<int64_t>::min();
    }
    if (result == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return result;
}

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// One of the given words.
std::string ChoiceArgument(const py::handle &value, const char *name,
                           const std::vector<std::string> &choices)
{
    // Builds the allowed words as the messages show them: two choices give "exact" or "fixed256",
    // three give "straight", "premultiplied" or "weighted". A non-str raises TypeError, and an
    // unknown word raises ValueError.
    std::string list;
    for (size_t i = 0; i < choices.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + Quoted(choices[i]);
    }
    if (!py::isinstance<py::str>(value)) {
        throw py::type_error(std::string(name) + " must be " + list + ", not " + TypeName(value));
    }
    const auto text = value.cast<std::string>();
    if (std::find(choices.begin(), choices.end(), text) == choices.end()) {
        throw py::value_error(std::string(name) + " must be " + list + ", not " + Quoted(text));
    }
    return text;
}

bool BoolArgument(const py::handle &value, const char *name)
{
    // Only a Python bool or a numpy.bool_ is accepted. Ints such as 0 or 1, and None, raise
    // TypeError.
    if (PyBool_Check(value.ptr())) {
        return value.ptr() == Py_True;
    }
    // numpy.bool_ is not a subclass of bool.
    if (TypeName(value) == std::string("numpy.bool_")) {
        return PyObject_IsTrue(value.ptr()) == 1;
    }
    throw py::type_error(std::string(name) + " must be True or False, not " + TypeName(value));
}

// Whether the C entry can read the view where it lies: each pixel's
// samples adjacent, pixels adjacent within a row, rows a positive stride
// apart and not overlapping.  Strides along an axis of length 1 do not
// matter.
bool FitsPlainMemory(const py::array &image, int64_t width, int64_t height, int64_t sampleBytes,
                     int64_t pixelBytes)
{
    // PrepareImage has already ensured at least two axes, so strides(1) exists. A crop of a
    // 1000-pixel-wide uint8 RGB image, 200 wide, has strides (3000, 3, 1): it fits and is passed
    // with stride 3000. Every other row gives 6000, which still fits. Every other column gives a
    // pixel stride of 6 and is copied. A negative or too small row stride fails the last test, so
    // rows never overlap.
    const int64_t rowStride = image.strides(0), pixelStride = image.strides(1);
    if (image.ndim() == 3 && image.shape(2) > 1 && image.strides(2) != sampleBytes) {
        return false;
    }
    if (width > 1 && pixelStride != pixelBytes) {
        return false;
    }
    return height == 1 || rowStride >= width * pixelBytes;
}

const char *kScaleDoc =
    R"doc(scale(image, width, height, *, alpha="straight", linear=False, rounding="nearest", threads=0, fourth="average", precision="exact")

Scale a NumPy array by exact area averaging and return the result as a new
array of the same dtype.  (velorin.scale also takes Pillow images and calls
this for their pixels.)

Every destination pixel is the mean of the source pixels it covers, each
weighted by the area of its overlap.  By default (precision="exact") that
weight is the true area the two pixels share, in whole units of
1/(width * height) of a source pixel, so integers give the true area mean
divided once and rounded once: with rounding="nearest" the correctly
rounded mean (never more than 0.5 from it), with "down" its exact floor.
Floats are summed in double in a fixed order with those weights, divided
once and rounded to float once.  The result is bit for bit what the C
function vlrScale gives.

Parameters
----------
image : numpy.ndarray of uint8, uint16 or float32, shape (H, W) or (H, W, C)
    C = 1 (grey), 2 (grey, alpha), 3 (colour) or 4 (colour, alpha).  Views
    are accepted; one whose pixels are not laid out as compact rows is
    copied first.
width, height : int
    The size of the result in pixels, each at least 1.
alpha : {"straight", "premultiplied", "weighted"}, keyword only
    How the last channel of a 2- or 4-channel image takes part: averaged
    like the others ("straight", or "premultiplied" for colour already
    multiplied by alpha), or as alpha that weights the colour ("weighted":
    colour = sum(c * a * w) / sum(a * w), 0 where all alpha is 0, so
    transparent pixels lend no colour).  Only "straight" for 1 and 3
    channels.
linear : bool, keyword only
    True: the colour values are sRGB-encoded; they are decoded to linear
    light, averaged there and encoded again (alpha is never transformed).
    uint8 and uint16 only, and not with alpha="premultiplied".
rounding : {"nearest", "down"}, keyword only
    Integers: the nearest value, halves up (the default), or the largest
    value not above the mean ("down": the surface entries' rule, and the
    only one before this keyword came; pass it for their exact bytes).
    Does not apply to float32.
threads : int, keyword only
    Threads the call may use; 0 means as many as pay off.  The result is
    the same for every count.  The GIL is released while scaling.
fourth : {"average", "zero"}, keyword only
    For uint8 images of 4 channels: "zero" writes the fourth channel as 0
    (the surface library's pixels) instead of averaging it.  Checked for
    every image.
precision : {"exact", "fixed256"}, keyword only
    "exact" (the default): true area weights, as above.  With linear=True
    the mean is the exact mean of the tabled linear integers, encoded back
    through the boundary table.  "fixed256": overlaps measured in 1/256 of
    a destination pixel along each axis, the rule of the surface library
    and of vlrScaleImage, up to about a level off the true mean where the
    sizes' ratio is not whole (whole ratios give the same bytes either
    way); pass it, with rounding="down", for their exact bytes.

Returns
-------
numpy.ndarray of the image's dtype, shape (height, width) or (height, width, C)

Raises
------
TypeError
    image is not a numpy.ndarray, its dtype is not one of the three, or an
    argument has the wrong type.
ValueError
    a wrong shape or size, an unknown keyword value, or keywords that do
    not go together.
MemoryError
    the result or working memory cannot be allocated.
)doc";

// The library's channel-type code for a dtype, with its sample size in bytes and the dtype's name
// for messages.
struct ArrayFormat {
    int32_t channelType;
    int32_t sampleBytes;
    const char *dtypeName;
};

// Every layout with its channels, first in the order an array's channel
// count picks it.  What is sized by channels (pixel bytes, the result's
// shape) is read from the layout chosen, whatever the enumerators' values.
struct LayoutChannels {
    int32_t layout;
    int32_t channels;
    bool alpha;
};
// Order matters: VLR_RGBA comes before VLR_RGBX, so a 4-channel array defaults to RGBA. RGBX is
// reached only through LayoutEntry when fourth="zero".
constexpr LayoutChannels kLayouts[] = {
    {VLR_GREY, 1, false}, {VLR_GREY_ALPHA, 2, true}, {VLR_RGB, 3, false},
    {VLR_RGBA, 4, true},  {VLR_RGBX, 4, false},
};

// The layout an array of `channels` channels gets by default (the first in
// the table); the shape checks have kept channels within the table.
const LayoutChannels &LayoutOfChannels(int32_t channels)
{
    // Linear search that returns the first entry with this channel count.
    const auto *found =
        std::find_if(std::begin(kLayouts), std::end(kLayouts),
                     [&](const LayoutChannels &e) { return e.channels == channels; });
    if (found == std::end(kLayouts)) {
        throw std::logic_error("no layout of " + std::to_string(channels) + " channels");
    }
    return *found;
}

// Finds an entry by layout code. It is used to switch a 4-channel image to RGBX.
const LayoutChannels &LayoutEntry(int32_t layout)
{
    const auto *found = std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                     [&](const LayoutChannels &e) { return e.layout == layout; });
    if (found == std::end(kLayouts)) {
        throw std::logic_error("layout " + std::to_string(layout) + " is not in the table");
    }
    return *found;
}

ArrayFormat FormatOfDtype(const py::dtype &dtype)
{
    // Only kind and item size are compared, so a big-endian uint16 or float32 is accepted here and
    // converted to native order later in PrepareImage. Signed ints, bool, float16 and float64 all
    // raise TypeError.
    const char kind = dtype.kind();
    const auto size = int32_t(dtype.itemsize());
    if (kind == 'u' && size == 1) {
        return {VLR_UINT8, 1, "uint8"};
    }
    if (kind == 'u' && size == 2) {
        return {VLR_UINT16, 2, "uint16"};
    }
    if (kind == 'f' && size == 4) {
        return {VLR_FLOAT32, 4, "float32"};
    }
    throw py::type_error("image must have dtype uint8, uint16 or float32, not " +
                         py::str(static_cast<const py::handle &>(dtype)).cast<std::string>());
}

// An array checked and laid out for the C entry, with the options its
// keywords give: what vlrScale and vlrScaleRegion share.
struct PreparedImage {
    py::array image;  // native byte order, in plain memory
    ArrayFormat format;
    int32_t layout;
    int32_t channels;
    int32_t width;
    int32_t height;
    // Bytes from one row to the next, as the library is given them.
    py::ssize_t stride;
    vlrOptions options;

    // Channels come from the chosen layout, so for example RGB uint16 gives 3 × 2 = 6 bytes.
    int32_t PixelBytes() const { return channels * format.sampleBytes; }

    vlrImage Source() const
    {
        return {
            const_cast<void *>(image.data()), stride, width, height, format.channelType, layout};
    }
};

// The options every scaling call takes; precision alone also decides a
// region's source window.
vlrOptions OptionsOf(const std::string &alpha, bool linear, const std::string &rounding,
                     int32_t threads, const std::string &precision)
{
    // Starts from VLR_OPTIONS_INIT, so any field not set here keeps the library's initial value.
    // The words have already been checked, so each non-matching word takes the last branch.
    // linear=True selects the sRGB transfer; False leaves values averaged as they are.
    vlrOptions options = VLR_OPTIONS_INIT;
    options.alpha = alpha == "weighted"        ? VLR_ALPHA_WEIGHTED
                    : alpha == "premultiplied" ? VLR_ALPHA_PREMULTIPLIED
                                               : VLR_ALPHA_STRAIGHT;
    options.transfer = linear ? VLR_TRANSFER_SRGB : VLR_TRANSFER_LINEAR;
    options.rounding = rounding == "down" ? VLR_ROUND_DOWN : VLR_ROUND_NEAREST;
    options.threads = threads;
    options.precision = precision == "fixed256" ? VLR_PRECISION_FIXED256 : VLR_PRECISION_EXACT;
    return options;
}

// Shared by all three entries, so they accept the same precision words.
std::string PrecisionArgument(const py::handle &value)
{
    return ChoiceArgument(value, "precision", {"exact", "fixed256"});
}

PreparedImage PrepareImage(const py::object &object, const py::object &alphaArg,
                           const py::object &linearArg, const py::object &roundingArg,
                           const py::object &threadsArg, const py::object &fourthArg,
                           const py::object &precisionArg)
{
    // Checks run in a fixed order (type, dtype, shape, pixels, extents, each keyword, then
    // combinations), so the first fault found is the one reported. Pillow images are refused here,
    // since this entry takes arrays only.
    if (!py::isinstance<py::array>(object)) {
        throw py::type_error(
            "image must be a numpy.ndarray (uint8, uint16 or float32) or a Pillow image, not " +
            TypeName(object));
    }
    auto image = py::reinterpret_borrow<py::array>(object);
    const ArrayFormat format = FormatOfDtype(image.dtype());
    const py::ssize_t ndim = image.ndim();
    // A 3-D shape with 0 or 5 or more channels fails here, before any keyword is looked at.
    const bool shapeOk = ndim == 2 || (ndim == 3 && image.shape(2) >= 1 && image.shape(2) <= 4);
    if (!shapeOk) {
        throw py::value_error("image must have shape (H, W) or (H, W, C) with C from 1 to 4, not " +
                              ShapeText(image));
    }
    // Tested before CheckedExtent so the message shows the whole shape rather than "image height
    // must be at least 1".
    if (image.shape(0) == 0 || image.shape(1) == 0) {
        throw py::value_error("image has no pixels: shape " + ShapeText(image));
    }
    const int32_t srcHeight = CheckedExtent(image.shape(0), "image height");
    const int32_t srcWidth = CheckedExtent(image.shape(1), "image width");
    const std::string alpha =
        ChoiceArgument(alphaArg, "alpha", {"straight", "premultiplied", "weighted"});
    const bool linear = BoolArgument(linearArg, "linear");
    const std::string rounding = ChoiceArgument(roundingArg, "rounding", {"nearest", "down"});
    // Any int is accepted. It is clamped to the int32 range, and the library receives that value.
    const auto threadCount = static_cast<int32_t>(
        std::clamp<int64_t>(IntArgument(threadsArg, "threads"), std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max()));
    const std::string fourth = ChoiceArgument(fourthArg, "fourth", {"average", "zero"});
    const std::string precision = PrecisionArgument(precisionArg);

    // A 2-D array is treated as one grey channel; a 3-D array picks its layout by channel count.
    const LayoutChannels *chosen =
        &LayoutOfChannels(ndim == 2 ? 1 : static_cast<int32_t>(image.shape(2)));
    // fourth="zero" only changes 4-channel images. For 1 to 3 channels the word is checked but has
    // no effect.
    if (chosen->layout == VLR_RGBA && fourth == "zero") {
        if (format.channelType != VLR_UINT8) {
            throw py::value_error(std::string("fourth=\"zero\" is for uint8 images, not ") +
                                  format.dtypeName);
        }
        if (alpha != "straight") {
            throw py::value_error("alpha=" + Quoted(alpha) +
                                  " needs an alpha channel, and fourth=\"zero\" makes the "
                                  "fourth channel a zero byte");
        }
        chosen = &LayoutEntry(VLR_RGBX);
    }
    // Grey and RGB have no alpha entry in the table, so any alpha word other than "straight" fails
    // for them.
    if (alpha != "straight" && !chosen->alpha) {
        throw py::value_error("alpha=" + Quoted(alpha) +
                              " needs an alpha channel (shape (H, W, 2) or (H, W, 4)), not " +
                              ShapeText(image));
    }
    if (linear && format.channelType == VLR_FLOAT32) {
        throw py::value_error(
            "linear=True is for uint8 and uint16 images; float32 values are averaged as they are");
    }
    if (linear && alpha == "premultiplied") {
        throw py::value_error("linear=True does not go with alpha=\"premultiplied\"");
    }

    // Native byte order for what the library reads.
    if (format.sampleBytes > 1 && !image.dtype().attr("isnative").cast<bool>()) {
        image = image.attr("astype")(image.dtype().attr("newbyteorder")("="));
    }
    const int32_t pixelBytes = chosen->channels * format.sampleBytes;
    // py::array::ensure with c_style gives a compact C-ordered array, copying when needed. A null
    // result means NumPy has set an error.
    if (!FitsPlainMemory(image, srcWidth, srcHeight, format.sampleBytes, pixelBytes)) {
        image = py::array::ensure(image, py::array::c_style);  // a compact copy
        if (!image) {
            throw py::error_already_set();
        }
    }
    // With one row, FitsPlainMemory ignored the row stride, which may then be anything, even 0 or
    // negative. The compact row length is passed instead: 10 RGB uint8 pixels give 30.
    const py::ssize_t srcStride =
        srcHeight == 1 ? py::ssize_t(srcWidth) * pixelBytes : image.strides(0);
    // The returned struct holds its own reference to the array, so the pixels live as long as the
    // PreparedImage.
    return {image,          format,
            chosen->layout, chosen->channels,
            srcWidth,       srcHeight,
            srcStride,      OptionsOf(alpha, linear, rounding, threadCount, precision)};
}

// A new array of width x height pixels of the prepared image's kind.
py::array NewResult(const PreparedImage &prepared, int32_t width, int32_t height)
{
    // NumPy cannot allocate an array of more than PTRDIFF_MAX bytes and says
    // so with a ValueError; such a result is out of reach of any memory.
    const auto rowBytes = static_cast<uint64_t>(width) * uint64_t(prepared.PixelBytes());
    // Reported as MemoryError, the same type NumPy raises when an allocation fails, so callers see
    // one exception type for a result that cannot be had.
    if (rowBytes * uint64_t(height) > uint64_t(std::numeric_limits<py::ssize_t>::max())) {
        RaiseMemoryError("cannot allocate a result of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels of " +
                         std::to_string(prepared.PixelBytes()) +
                         " bytes: more than the address space holds");
    }
    // A 2-D image gives a 2-D result. A 3-D image keeps its channel count, including (H, W, 1).
    std::vector<py::ssize_t> shape{height, width};
    if (prepared.image.ndim() == 3) {
        shape.push_back(prepared.channels);
    }
    // Not filled here; the scaling call writes every cell.
    return py::array(prepared.image.dtype(), shape);  // MemoryError from NumPy on failure
}

vlrImage ResultImage(const PreparedImage &prepared, py::array &result)
{
    // The result is freshly allocated and C-ordered, so its row stride is width × pixel bytes with
    // no padding.
    return {result.mutable_data(),       py::ssize_t(result.shape(1)) * prepared.PixelBytes(),
            int32_t(result.shape(1)),    int32_t(result.shape(0)),
            prepared.format.channelType, prepared.layout};
}

void RaiseForStatus(vlrStatus status, const char *what)
{
    // Out of memory becomes MemoryError, prefixed with what was being done. Every other status
    // other than VLR_OK becomes ValueError carrying only the library's text.
    if (status == VLR_OUT_OF_MEMORY) {
        RaiseMemoryError(std::string(what) + ": " + vlrStatusText(status));
    }
    if (status != VLR_OK) {
        throw py::value_error(vlrStatusText(status));
    }
}

py::array Scale(const py::object &object, const py::object &widthArg, const py::object &heightArg,
                const py::object &alphaArg, const py::object &linearArg,
                const py::object &roundingArg, const py::object &threadsArg,
                const py::object &fourthArg, const py::object &precisionArg)
{
    // The image and keywords are checked before width and height, so a bad image is reported
    // before a bad size.
    const PreparedImage prepared =
        PrepareImage(object, alphaArg, linearArg, roundingArg, threadsArg, fourthArg, precisionArg);
    const int32_t dstWidth = CheckedExtent(IntArgument(widthArg, "width"), "width");
    const int32_t dstHeight = CheckedExtent(IntArgument(heightArg, "height"), "height");
    py::array result = NewResult(prepared, dstWidth, dstHeight);
    const vlrImage src = prepared.Source();
    const vlrImage dst = ResultImage(prepared, result);
    vlrStatus status;
    {
        // The arrays stay referenced by this frame, so they outlive the call.
        py::gil_scoped_release unlocked;
        status = vlrScale(&src, &dst, &prepared.options);
    }
    // Raised only after the GIL has been taken back, since setting a Python error needs it.
    RaiseForStatus(status, "scaling");
    return result;
}

// ---- Regions of a whole-image mapping ------------------------------------

// A sequence of `count` ints, such as (x, y) or (x, y, width, height).
std::vector<int64_t> IntsArgument(const py::handle &value, const char *name, size_t count,
                                  const char *form)
{
    // str is refused separately because a string is itself a sequence. The length is checked
    // before iterating. Each item goes through IntArgument under the sequence's name, so (True, 2)
    // raises a TypeError naming, for example, "origin".
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
        py::len(value) != count) {
        throw py::type_error(std::string(name) + " must be a sequence " + form + " of ints, not " +
                             py::repr(value).cast<std::string>());
    }
    std::vector<int64_t> ints;
    for (const auto &item : py::reinterpret_borrow<py::sequence>(value)) {
        ints.push_back(IntArgument(item, name));
    }
    return ints;
}

// A whole image's size as (width, height).
std::pair<int32_t, int32_t> SizeArgument(const py::handle &value, const char *name)
{
    // Error names are built from the argument's name, for example "source_size width must be at
    // least 1, not 0".
    const auto ints = IntsArgument(value, name, 2, "(width, height)");
    const std::string text(name);
    return {CheckedExtent(ints[0], (text + " width").c_str()),
            CheckedExtent(ints[1], (text + " height").c_str())};
}

// An offset within an image: 0 up to the library's largest extent.
int32_t CheckedOffset(int64_t value, const std::string &name)
{
    // Unlike an extent, 0 is allowed. Whether the offset lies inside an image is left to the
    // library's status.
    if (value < 0 || value > std::numeric_limits<int32_t>::max()) {
        throw py::value_error(name + " must be from 0 to 2**31 - 1, not " + std::to_string(value));
    }
    return static_cast<int32_t>(value);
}

vlrRect RectArgument(const py::handle &value, const char *name)
{
    const auto ints = IntsArgument(value, name, 4, "(x, y, width, height)");
    const std::string text(name);
    // x and y are offsets starting at 0; width and height are extents starting at 1.
    return {CheckedOffset(ints[0], text + " x"), CheckedOffset(ints[1], text + " y"),
            CheckedExtent(ints[2], (text + " width").c_str()),
            CheckedExtent(ints[3], (text + " height").c_str())};
}

py::tuple RectTuple(const vlrRect &rect)
{
    return py::make_tuple(rect.x, rect.y, rect.width, rect.height);
}

const char *kRegionSourceDoc =
    R"doc(region_source(source_size, size, region, *, precision="exact")

The window of the source that a region of the result needs: of the mapping
of a whole source of source_size = (width, height) onto a whole result of
size = (width, height), the smallest rectangle (x, y, width, height) of the
source holding every pixel that weighs in any cell of region = (x, y,
width, height).  Regions that tile the result have windows overlapping by
at most the one source pixel straddling each cut.  Only precision changes
the answer (the other options of scale do not).  This is vlrRegionSource.

Raises TypeError for a wrong type, ValueError for a size under 1 or a
region not inside the result.
)doc";

py::tuple RegionSource(const py::object &sourceSizeArg, const py::object &sizeArg,
                       const py::object &regionArg, const py::object &precisionArg)
{
    // Only precision comes from the caller. The other options are fixed at scale's defaults, since
    // they do not change the window.
    const auto [srcWidth, srcHeight] = SizeArgument(sourceSizeArg, "source_size");
    const auto [dstWidth, dstHeight] = SizeArgument(sizeArg, "size");
    const vlrRect region = RectArgument(regionArg, "region");
    const vlrOptions options =
        OptionsOf("straight", false, "nearest", 0, PrecisionArgument(precisionArg));
    // Zero-initialized; it is returned only after RaiseForStatus has passed, meaning the library
    // reported VLR_OK.
    vlrRect window{};
    RaiseForStatus(
        vlrRegionSource(srcWidth, srcHeight, dstWidth, dstHeight, &region, &options, &window),
        "finding the source window");
    return RectTuple(window);
}

const char *kScaleRegionDoc =
    R"doc(scale_region(image, origin, source_size, region, size, *, alpha="straight", linear=False, rounding="nearest", threads=0, fourth="average", precision="exact")

One region of a whole-image scaling, computed from a window of the source
alone: of scale(source, *size) for a whole source of source_size =
(width, height), returns the cells region = (x, y, width, height), as an
array of shape (region height, region width[, C]), byte for byte what the
same cells of the whole result hold.  The weights are the whole mapping's,
never the window's own, so regions that tile the result, scaled apart (on
other threads, processes or machines), make up the whole result exactly.

image : numpy.ndarray, as for scale
    The source pixels of the window whose top-left pixel is at origin =
    (x, y) of the whole source; its width and height are the window's.  It
    must cover region_source(source_size, size, region, precision=...);
    more pixels than that are allowed and do not change the result.
origin : (x, y)
    Where image lies within the whole source.
source_size, size : (width, height)
    The whole source's and the whole result's sizes.
region : (x, y, width, height)
    The cells of the whole result to compute.

The keywords are those of scale, with the same meaning and checks.  This is
vlrScaleRegion; the GIL is released while it works.

Raises TypeError for a wrong type, ValueError for a wrong shape, size or
keyword (as scale), a region not inside the result, or a window not inside
the source or not covering what the region needs, MemoryError when working
memory cannot be had.
)doc";

py::array ScaleRegion(const py::object &object, const py::object &originArg,
                      const py::object &sourceSizeArg, const py::object &regionArg,
                      const py::object &sizeArg, const py::object &alphaArg,
                      const py::object &linearArg, const py::object &roundingArg,
                      const py::object &threadsArg, const py::object &fourthArg,
                      const py::object &precisionArg)
{
    // The window's size is the image array's own, and origin places it within the whole source.
    // The result is sized by region, not by size.
    const PreparedImage prepared =
        PrepareImage(object, alphaArg, linearArg, roundingArg, threadsArg, fourthArg, precisionArg);
    const auto origin = IntsArgument(originArg, "origin", 2, "(x, y)");
    const vlrRect window{CheckedOffset(origin[0], "origin x"), CheckedOffset(origin[1], "origin y"),
                         prepared.width, prepared.height};
    const auto [srcWidth, srcHeight] = SizeArgument(sourceSizeArg, "source_size");
    const auto [dstWidth, dstHeight] = SizeArgument(sizeArg, "size");
    const vlrRect region = RectArgument(regionArg, "region");
    py::array result = NewResult(prepared, region.width, region.height);
    const vlrImage src = prepared.Source();
    const vlrImage dst = ResultImage(prepared, result);
    vlrStatus status;
    {
        py::gil_scoped_release unlocked;
        status = vlrScaleRegion(&src, &window, srcWidth, srcHeight, &dst, &region, dstWidth,
                                dstHeight, &prepared.options);
    }
    RaiseForStatus(status, "scaling a region");
    return result;
}

const char *kScaleFileDoc =
    R"doc(_scale_file(src, dst, arguments)

The tool's one-file pipeline on src, written to dst: arguments are the
tool's own options as it takes them on its command line ("--size=50%",
"--strip").  Returns True when written, False when skipped
(--skip-existing).  velorin.scale_file turns keywords into arguments.

Raises ValueError with the tool's message for options it refuses, OSError
with its line for the file ("<src>: <reason>") when the file fails.
)doc";

// A Written or Skipped status returns, BadOptions raises ValueError, and Failed, Cancelled or any
// other value falls through to OSError carrying the tool's line.
bool ScaleFile(const std::string &src, const std::string &dst,
               const std::vector<std::string> &arguments)
{
    // Never set: a call is not interrupted half-way; the output appears
    // whole or not at all either way.
    static const std::atomic<bool> kNoStop{false};
    velorin::cli::InProcessResult result;
    {
        py::gil_scoped_release unlocked;
        result = velorin::cli::ScaleFileInProcess(arguments, src, dst, kNoStop);
    }
    using velorin::cli::InProcessStatus;
    switch (result.status) {
    case InProcessStatus::Written:
        return true;
    case InProcessStatus::Skipped:
        return false;
    case InProcessStatus::BadOptions:
        throw py::value_error(result.message);
    case InProcessStatus::Failed:
    case InProcessStatus::Cancelled:
        break;
    }
    // Given a single string argument, the OSError has that text as its message and no errno.
    PyErr_SetString(PyExc_OSError, result.message.c_str());
    throw py::error_already_set();
}

}  // namespace

// Registers four functions. Each docstring opens with its own signature, and every argument
// arrives as an object for the checks above.
PYBIND11_MODULE(_velorin, module)
{
    // The docstring starts with its own signature; pybind11's would show the
    // image as `object`.
    py::options options;
    // Without this, pybind11 would put its generated signature ahead of the docstring's own first
    // line.
    options.disable_function_signatures();
    module.doc() = "Exact area-averaging image scaling for NumPy arrays (libvelorin-scale).";
    // Read from the library when the module is imported.
    module.attr("__version__") = vlrScaleVersion();
    // Every argument is taken as an object and checked here, so that a
    // wrong one gives a one-line error naming it (pybind11's own message
    // for a failed conversion repeats the whole array).
    module.def("scale", &Scale, py::arg("image"), py::arg("width"), py::arg("height"),
               py::kw_only(), py::arg("alpha") = "straight", py::arg("linear") = false,
               py::arg("rounding") = "nearest", py::arg("threads") = 0,
               py::arg("fourth") = "average", py::arg("precision") = "exact", kScaleDoc);
    // The keyword defaults repeat those of scale and go through the same checks in PrepareImage.
    module.def("scale_region", &ScaleRegion, py::arg("image"), py::arg("origin"),
               py::arg("source_size"), py::arg("region"), py::arg("size"), py::kw_only(),
               py::arg("alpha") = "straight", py::arg("linear") = false,
               py::arg("rounding") = "nearest", py::arg("threads") = 0,
               py::arg("fourth") = "average", py::arg("precision") = "exact", kScaleRegionDoc);
    // Only precision is a keyword here, since it alone changes the window.
    module.def("region_source", &RegionSource, py::arg("source_size"), py::arg("size"),
               py::arg("region"), py::kw_only(), py::arg("precision") = "exact", kRegionSourceDoc);
    // The leading underscore marks it for velorin.scale_file, which builds the argument list from
    // keywords.
    module.def("_scale_file", &ScaleFile, py::arg("src"), py::arg("dst"), py::arg("arguments"),
               kScaleFileDoc);
}
