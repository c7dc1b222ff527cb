// The window's layout: where each control stands, kept in twips as the
// layout stores it, and the arithmetic that places the result label and
// the result box for a transfer.
//
// A front end supplies the density it draws at (dots per inch; 96 gives
// the pixels the program has always used) and places its controls at
// ToPixels(...) of the places below.  Pictures stay in device pixels.
#ifndef VELORIN_APP_CORE_LAYOUT_H
#define VELORIN_APP_CORE_LAYOUT_H

#include <cstdint>
#include <string_view>

namespace velorin::app {

inline constexpr int kTwipsPerInch = 1440;
inline constexpr int kStandardDpi = 96;

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect &a, const Rect &b)
    {
        return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
    }
};

// A length in twips as pixels at dpi, to the nearest pixel (a half to the
// even neighbour).  At 96 every length of the layout is a whole number of
// pixels (15 twips each).
int TwipsToPixels(int twips, int dpi);
Rect ToPixels(const Rect &twips, int dpi);

// The window: its caption, and its inner area on the screen (the frame and
// caption bar lie around it).
inline constexpr std::string_view kWindowCaption = "vlrStretchBltによる拡大縮小";
inline constexpr Rect kWindowInnerArea{1200, 1530, 9435, 5985};

// The file dialog is stored among the controls but has no place on the
// window, no tab index and no caption.
enum class ControlKind {
    kPushButton,
    kPictureBox,
    kLabel,
    kFileDialog
};

struct ControlLayout {
    std::string_view name;
    ControlKind kind;
    // UTF-8; "&" marks the access key.  Empty for the picture boxes.
    std::string_view caption;
    Rect twips;
    // The place in the tab order; the labels hold one but never take the
    // focus.  -1 for the file dialog.
    int tabIndex;
};

// The controls in the order the layout stores them and the window creates
// them (later ones lie on top where two overlap).
inline constexpr ControlLayout kControls[] = {
    {"cmdBltOld", ControlKind::kPushButton, "前の方法", {2760, 120, 1215, 375}, 7},
    {"cmdBlt", ControlKind::kPushButton, "転送", {1440, 120, 1215, 375}, 6},
    {"picDest", ControlKind::kPictureBox, "", {1440, 960, 1215, 975}, 0},
    {"picSrc", ControlKind::kPictureBox, "", {120, 960, 1215, 975}, 3},
    {"cmdSave", ControlKind::kPushButton, "保存", {4080, 120, 1215, 375}, 2},
    {"cmdOpen", ControlKind::kPushButton, "開く(&O)", {120, 120, 1215, 375}, 1},
    {"dlgFile", ControlKind::kFileDialog, "", {}, -1},
    {"lblDest", ControlKind::kLabel, "変更後", {1440, 600, 1095, 255}, 4},
    {"lblSrc", ControlKind::kLabel, "元画像", {120, 600, 1215, 255}, 5},
};
// The file dialog's one filter and the extension a name without one gets.
// The filter names bitmap files only; a front end may open other picture
// formats when the user types or picks such a file all the same.
inline constexpr std::string_view kFileFilterCaption = "ビットマップ(*.bmp)";
inline constexpr std::string_view kFileFilterPattern = "*.bmp";
inline constexpr std::string_view kDefaultExtension = "bmp";

// The button Enter presses when the focus is not on a push button.
inline constexpr std::string_view kDefaultButton = "cmdBlt";

// The control of that name; throws std::out_of_range for another name.
const ControlLayout &Control(std::string_view name);

// The outer and inner sizes of a picture box, in pixels; the difference is
// what its frame takes.
struct BoxSizes {
    int outerWidth = 0;
    int outerHeight = 0;
    int innerWidth = 0;
    int innerHeight = 0;
};

// The result label's left edge for a transfer: beside the source box, or at
// half the window's inner width once the source reaches that far.  Both in
// single precision, as the layout has always computed them (half an odd
// width ends in .5 and rounds to the even pixel).  Widths in pixels.
int ResultLabelLeft(int sourceOuterWidth, int windowInnerWidth, int dpi);

// The result box's new outer place: left at the label's left edge, its top
// where the layout first put it, its inner area w x h whatever its frame
// takes (now: its sizes before the move).
Rect ResultBoxPlace(int labelLeft, int16_t w, int16_t h, const BoxSizes &now, int dpi);

}  // namespace velorin::app

#endif
