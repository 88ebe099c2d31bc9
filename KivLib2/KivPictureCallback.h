// The picture callback of the print dialog: TCallBackClass knows the show (through its
// locator) and the captured frame, and answers the slide's main picture or the frame as a
// DIB, or the main picture's file as stored in the show. Platform-neutral.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <functional>

class TFastDIB;
class TImage;
class TKivShowLocator;
class TStream;

enum : uint8_t {
    PictureMainIntoDib = 0,   // the slide's main picture into the DIB
    PictureFrameIntoDib = 1,  // the captured frame into the DIB
    PictureFileIntoStream = 2 // the main picture's file into the stream (JPEG as stored, else BMP)
};

// True when the DIB or the stream was filled. slideIndex is always set (-1: no slide); name
// is the picture's name in the show, changed to ".bmp" when a converted BMP is given.
using TPictureCallback = std::function<bool(uint8_t mode, int32_t& slideIndex, WideString& name,
                                            TStream* stream, TFastDIB* dib)>;

// Copies the image's DIB form with its pixels; true when the DIB then has pixels.
bool CopyDibForm(TImage& image, TFastDIB& dib);

class TCallBackClass : public TCommonObject {
public:
    // The locator is not owned.
    explicit TCallBackClass(TKivShowLocator* locator) : m_locator(locator) {}
    // The frame is not owned; nil for none.
    TImage* Frame = nullptr;
    int32_t SlideIndex = -1;

    bool GetPicture(uint8_t mode, int32_t& slideIndex, WideString& name, TStream* stream,
                    TFastDIB* dib);
    TPictureCallback Callback();

private:
    TKivShowLocator* m_locator;
};
