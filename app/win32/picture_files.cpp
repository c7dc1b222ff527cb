/*
 * Loads a picture file into top-down 32-bit pixels through the Windows Imaging Component, and
 * writes such pixels out as a 24-bit bottom-up bitmap file. Loading chains a factory, a decoder,
 * the first frame and a format converter, each kept in a Held so that every early return releases
 * what was already made. The caller's thread must have COM set up, otherwise creating the factory
 * fails and nothing is loaded.
 */
#include "picture_files.h"

#include <windows.h>
// The imaging component's class and interface identifiers are defined here
// rather than taken from an import library.
#include <initguid.h>
#include <wincodec.h>

#include <cstdio>

namespace velorin::app::win32 {

namespace {

// Releases a COM interface at the end of a scope.
template <typename T>
struct Held {
    T *p = nullptr;
    ~Held()
    {
        if (p) {
            p->Release();
        }
    }
    // Gives the address of the held pointer, so that a Held can be passed straight to a call that
    // fills in an interface pointer.
    T **operator&() { return &p; }
    T *operator->() const { return p; }
};

}  // namespace

std::optional<Pixels> LoadPicture(const std::wstring &file)
{
    Held<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void **>(&factory)))) {
        return std::nullopt;
    }
    Held<IWICBitmapDecoder> decoder;
    Held<IWICBitmapFrameDecode> frame;
    Held<IWICFormatConverter> converter;
    if (FAILED(factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) ||
        FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    UINT width = 0;
    UINT height = 0;
    // The caps keep width * 4 and the buffer's byte count within UINT: 32767 * 32767 * 4 =
    // 4294705156, just under 2^32.
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 32767 ||
        height > 32767) {
        return std::nullopt;
    }
    Pixels picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.bgrx.resize(static_cast<size_t>(width) * height);
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(picture.bgrx.size() * 4),
                                     reinterpret_cast<BYTE *>(picture.bgrx.data())))) {
        return std::nullopt;
    }
    return picture;
}

bool SaveBitmapFile(const Pixels &picture, const std::wstring &file)
{
    const int width = picture.width;
    const int height = picture.height;
    // Each row of 3-byte pixels is padded to a multiple of 4 bytes: a width of 5 gives 15, then
    // (15 + 3) & ~3 = 16.
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD imageSize = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER fileHeader{};
    BITMAPINFOHEADER info{};
    fileHeader.bfType = 0x4D42;  // "BM"
    fileHeader.bfOffBits = sizeof fileHeader + sizeof info;
    fileHeader.bfSize = fileHeader.bfOffBits + imageSize;
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // rows from the bottom up, as every reader expects
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = imageSize;

    FILE *out = _wfopen(file.c_str(), L"wb");
    if (!out) {
        return false;
    }
    bool written = fwrite(&fileHeader, sizeof fileHeader, 1, out) == 1 &&
                   fwrite(&info, sizeof info, 1, out) == 1;
    // The row starts zeroed, so the padding bytes after the last pixel are written as zeros.
    std::vector<BYTE> row(stride, 0);
    // The last row is written first to match the positive biHeight.
    for (int y = height - 1; written && y >= 0; --y) {
        const uint32_t *source = picture.bgrx.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[x * 3 + 0] = static_cast<BYTE>(source[x]);
            row[x * 3 + 1] = static_cast<BYTE>(source[x] >> 8);
            row[x * 3 + 2] = static_cast<BYTE>(source[x] >> 16);
        }
        written = fwrite(row.data(), 1, stride, out) == stride;
    }
    // fclose is checked too, because buffered writes can still fail when the file is closed.
    return fclose(out) == 0 && written;
}

}  // namespace velorin::app::win32
