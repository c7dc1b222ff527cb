// Pictures in and out of files, as 32-bit pixels (blue, green, red, unused)
// from the top row down.
#ifndef VELORIN_APP_WIN32_PICTURE_FILES_H
#define VELORIN_APP_WIN32_PICTURE_FILES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velorin::app::win32 {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> bgrx;  // width * height, rows from the top
};

// Loads a picture through the Windows Imaging Component: bitmap files, and
// also JPEG, GIF (its first frame) and PNG, whatever the file's name says.
// The file dialog's filter lists only *.bmp; a picture of another format is
// opened by typing its name (or "*.*") into the dialog's name field.  An
// alpha channel is dropped.  Nothing for a file that is not a picture.
std::optional<Pixels> LoadPicture(const std::wstring &file);

// Writes a 24-bit bitmap file; false when it cannot be written.
bool SaveBitmapFile(const Pixels &picture, const std::wstring &file);

}  // namespace velorin::app::win32

#endif
